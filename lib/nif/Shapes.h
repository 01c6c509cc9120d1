// Packed-vertex shapes: BSTriShape and its subclasses, the 64-bit vertex descriptor and
// the packed vertex record that the shapes and the Special Edition skin partition share.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "geometry/Strips.h"
#include "nif/Packing.h"
#include "nif/Shape.h"

namespace kelvane {

/// Attribute flags of a vertex descriptor, as masks on its 11-bit flag field (bit 44 up).
namespace VertexFlags {
inline constexpr uint16_t kVertex = 1u << 0;
inline constexpr uint16_t kUVs = 1u << 1;
inline constexpr uint16_t kSecondUVs = 1u << 2;
inline constexpr uint16_t kNormals = 1u << 3;
inline constexpr uint16_t kTangents = 1u << 4;
inline constexpr uint16_t kVertexColors = 1u << 5;
inline constexpr uint16_t kSkinned = 1u << 6;
inline constexpr uint16_t kLandData = 1u << 7;
inline constexpr uint16_t kEyeData = 1u << 8;
inline constexpr uint16_t kInstance = 1u << 9;
inline constexpr uint16_t kFullPrecision = 1u << 10;
}  // namespace VertexFlags

/// The 64-bit description of a packed vertex record: record size, dynamic size and the
/// attribute offsets in 4-byte nibbles (bits 0..39), attribute flags in bits 44..54.
class VertexDesc {
public:
    static constexpr size_t kMinFileSize = 8;
    static constexpr bool kNoRefs = true;
    static constexpr int kFlagShift = 44;

    uint64_t desc = 0;

    VertexDesc() = default;
    explicit VertexDesc(uint64_t d) : desc(d) {}

    uint16_t Flags() const { return static_cast<uint16_t>((desc >> kFlagShift) & 0x7FF); }
    void SetFlags(uint16_t flags) {
        desc = (desc & ~(uint64_t{0x7FF} << kFlagShift)) | (uint64_t{flags & 0x7FFu} << kFlagShift);
    }
    bool HasFlag(uint16_t flag) const { return (Flags() & flag) != 0; }
    void SetFlag(uint16_t flag, bool on) { SetFlags(on ? (Flags() | flag) : (Flags() & ~flag)); }

    /// Nibble `i` (bits 4i..4i+3), i in 0..9.
    uint32_t Nibble(int i) const { return static_cast<uint32_t>((desc >> (4 * i)) & 0xF); }
    void SetNibble(int i, uint32_t value) {
        desc = (desc & ~(uint64_t{0xF} << (4 * i))) | (uint64_t{value & 0xFu} << (4 * i));
    }
    /// Record size in bytes as the descriptor states it.
    uint32_t VertexSize() const { return Nibble(0) * 4; }

    /// Bytes one record takes for the attribute flags: the position is 16 bytes when
    /// `fullPosition`, else 8; tangents count only together with normals; the second UV
    /// set takes 4 bytes and landscape data none.
    uint32_t RecordSize(bool fullPosition) const;
    /// Rewrites the record size and the attribute offsets (bits 0..3 and 8..39) from the
    /// flags. The flags and the dynamic size (bits 4..7) are kept.
    void UpdateLayout(bool fullPosition);

    friend bool operator==(const VertexDesc&, const VertexDesc&) = default;

    template <class Io>
    void Sync(Io& io) {
        io(desc);
    }
};

/// One vertex in memory. Every attribute is present whatever the flags say; the file
/// holds only those the flags name.
struct PackedVertex {
    Vector3 position;
    float bitangentX = 0.0f;
    Vector2 uv;
    std::array<uint8_t, 3> normal{};
    uint8_t bitangentY = 0;
    std::array<uint8_t, 3> tangent{};
    uint8_t bitangentZ = 0;
    ByteColor4 color;
    std::array<float, 4> boneWeights{};
    std::array<uint8_t, 4> boneIndices{};
    float eyeData = 0.0f;
    /// The second UV set is not interpreted; its bytes are kept so they go back unchanged.
    std::array<uint8_t, 4> secondUVs{};

    friend bool operator==(const PackedVertex&, const PackedVertex&) = default;
};

/// Reads `count` records laid out by `desc` (position full precision when
/// `fullPosition`). Fails the stream, reading nothing, when the descriptor's record size
/// disagrees with its flags or the records cannot be in the remaining bytes. The common
/// layouts are decoded by copies of the one record description made for their flags;
/// `generic` decodes every layout through the description testing each flag as it goes
/// (the reference the copies must agree with).
void ReadPackedVertices(NiInStream& s, const VertexDesc& desc, bool fullPosition, size_t count,
                        std::vector<PackedVertex>& out, bool generic = false);
/// Writes every record of `vertices` by the flags of `desc` (`generic` as above).
void WritePackedVertices(NiOutStream& s, const VertexDesc& desc, bool fullPosition,
                         std::span<const PackedVertex> vertices, bool generic = false);

/// The renumbering after a set of vertices is removed: a removed vertex maps to none,
/// every other one moves down by the number of removed vertices before it. Indices
/// above every removed one move down by the total.
class VertexRemoval {
public:
    /// `indices` need not be sorted or unique; those not below `vertexLimit` are ignored.
    explicit VertexRemoval(const std::vector<uint16_t>& indices, uint32_t vertexLimit = 0x10000);
    bool Empty() const { return count_ == 0; }
    uint32_t Count() const { return count_; }
    bool IsRemoved(uint32_t i) const { return i < shift_.size() && shift_[i] < 0; }
    /// The new index of a vertex that stays.
    uint16_t NewIndex(uint32_t i) const {
        const uint32_t down = i < shift_.size() ? static_cast<uint32_t>(shift_[i]) : count_;
        return static_cast<uint16_t>(i - down);
    }
    /// Remaps a triangle; false when a corner is removed.
    bool Remap(Triangle& t) const {
        if (IsRemoved(t.p1) || IsRemoved(t.p2) || IsRemoved(t.p3)) return false;
        t = {NewIndex(t.p1), NewIndex(t.p2), NewIndex(t.p3)};
        return true;
    }
    /// Erases the entries of removed indices from a per-vertex array (entries past the
    /// array's end are ignored).
    template <class T>
    void EraseFrom(std::vector<T>& v) const {
        if (Empty() || v.empty()) return;
        size_t out = 0;
        for (size_t i = 0; i < v.size(); ++i)
            if (!IsRemoved(static_cast<uint32_t>(i))) {
                if (out != i) v[out] = std::move(v[i]);
                ++out;
            }
        v.resize(out);
    }

private:
    std::vector<int32_t> shift_;  ///< -1 removed, else removed vertices before it
    uint32_t count_ = 0;
};

/// The shape of the newer format: one block holding its packed vertex buffer and its
/// triangles. At the Special Edition form a skinned shape keeps its vertices in the skin
/// partition instead (the document moves them in after loading and back before saving).
class BSTriShape : public NiShape {
    NI_BLOCK(BSTriShape, "BSTriShape")
public:
    BoundingSphere bounds;
    BlockRef skinInstanceRef;
    BlockRef shaderPropertyRef;
    BlockRef alphaPropertyRef;
    VertexDesc vertexDesc;
    uint32_t numTriangles = 0;
    uint16_t numVertices = 0;
    uint32_t dataSize = 0;
    std::vector<PackedVertex> vertexData;
    std::vector<Triangle> triangles;
    uint32_t particleDataSize = 0;
    std::vector<Vector3> particleVertices;
    std::vector<Vector3> particleNormals;
    std::vector<Triangle> particleTriangles;

    /// Triangle indices erased by the last vertex removal, highest first.
    std::vector<uint32_t> deletedTriangles;

    BSTriShape();

    template <class Io>
    void Sync(Io& io) {
        NiObjectNET::Sync(io);
        // This block writes its own variant of the placed-object head: flags always as
        // 4 bytes, the collision reference always, and no property list.
        io(flags);
        io(transform);
        io(collisionRef);
        io(bounds);
        io(skinInstanceRef);
        io(shaderPropertyRef);
        io(alphaPropertyRef);
        // The vertex buffer's layout depends on the flags, the version and (for a
        // skinned shape) on where the vertices live, so it is read and written by hand.
        if constexpr (Io::kReading) {
            ReadGeometry(io.stream());
        } else if constexpr (Io::kWriting) {
            WriteGeometry(io.stream());
        }
    }

    // NiShape
    int32_t GetSkinInstanceRef() const override { return skinInstanceRef.index; }
    void SetSkinInstanceRef(int32_t r) override { skinInstanceRef.index = r; }
    int32_t GetShaderPropertyRef() const override { return shaderPropertyRef.index; }
    void SetShaderPropertyRef(int32_t r) override { shaderPropertyRef.index = r; }
    int32_t GetAlphaPropertyRef() const override { return alphaPropertyRef.index; }
    void SetAlphaPropertyRef(int32_t r) override { alphaPropertyRef.index = r; }
    uint32_t GetNumVertices() const override { return numVertices; }
    void SetVertices(bool enable) override;
    bool HasVertices() const override { return vertexDesc.HasFlag(VertexFlags::kVertex); }
    void SetUVs(bool enable) override { vertexDesc.SetFlag(VertexFlags::kUVs, enable); }
    bool HasUVs() const override { return vertexDesc.HasFlag(VertexFlags::kUVs); }
    void SetNormals(bool enable) override { vertexDesc.SetFlag(VertexFlags::kNormals, enable); }
    bool HasNormals() const override { return vertexDesc.HasFlag(VertexFlags::kNormals); }
    void SetTangents(bool enable) override { vertexDesc.SetFlag(VertexFlags::kTangents, enable); }
    bool HasTangents() const override { return vertexDesc.HasFlag(VertexFlags::kTangents); }
    void SetVertexColors(bool enable) override;
    bool HasVertexColors() const override { return vertexDesc.HasFlag(VertexFlags::kVertexColors); }
    void SetSkinned(bool enable) override { vertexDesc.SetFlag(VertexFlags::kSkinned, enable); }
    bool IsSkinned() const override { return vertexDesc.HasFlag(VertexFlags::kSkinned); }
    uint32_t GetNumTriangles() const override { return numTriangles; }
    bool GetTriangles(std::vector<Triangle>& out) const override {
        out = triangles;
        return true;
    }
    void SetTriangles(const std::vector<Triangle>& list) override;
    void SetBounds(const BoundingSphere& b) override { bounds = b; }
    BoundingSphere GetBounds() const override { return bounds; }
    void UpdateBounds() override;
    void Create(const std::vector<Vector3>* positions, const std::vector<Triangle>* triangles,
                const std::vector<Vector2>* uvs, const std::vector<Vector3>* normals,
                ShapeCreateExtras extras = {}) override;

    void RemoveVertices(const std::vector<uint16_t>& sortedIndices) override;

    bool HasEyeData() const { return vertexDesc.HasFlag(VertexFlags::kEyeData); }
    bool IsFullPrecision() const { return vertexDesc.HasFlag(VertexFlags::kFullPrecision); }

    /// The positions of every vertex (refilled on each call).
    const std::vector<Vector3>& GetPositions();
    /// The unpacked normals, or null without the Normals flag.
    const std::vector<Vector3>* GetNormals();
    /// The texture coordinates, or null without the UVs flag.
    const std::vector<Vector2>* GetUVs();
    /// The vertex colours as 0..1 floats, or null without the VertexColors flag.
    const std::vector<Color4>* GetColors();
    /// Switches normals on, keeps `list` as the normal cache and packs it into the
    /// records (entries past the vertex count are ignored).
    void SetNormals(const std::vector<Vector3>& list);
    /// Recomputes the normals from the triangles (switching normals on), with the
    /// positions mapped to (-0.1 x, 0.1 z, 0.1 y) for the seam search; `smooth` merges the
    /// normals of vertices that share a position when they are less than
    /// `smoothThreshold` degrees apart. A vertex no triangle gives a direction keeps the
    /// normal its record had (zero when the shape had none).
    void RecalcNormals(bool smooth, float smoothThreshold);
    /// Tangent frames from positions, normals and UVs (needs both flags): sets the
    /// Tangents flag and packs the tangent and bitangent into every record.
    void CalcTangents();
    /// Recomputes record size, offsets and `dataSize` from the flags for `version`.
    void UpdateVertexDescriptor(const NiFileVersion& version);

    /// Whether the records are stored with full-precision positions at `version`.
    bool FullPositionsAt(const NiFileVersion& v) const { return IsFullPrecision() || PositionsAlwaysFullPrecision(v); }

    /// Caches filled by the accessors; never written.
    std::vector<Vector3> rawPositions;
    std::vector<Vector3> rawNormals;
    std::vector<Vector2> rawUVs;
    std::vector<Color4> rawColors;
    std::vector<Vector3> rawTangents;
    std::vector<Vector3> rawBitangents;

protected:
    /// The counts as the file states them for `v` when this block is written.
    struct FileCounts {
        uint32_t numTriangles = 0;
        uint16_t numVertices = 0;
        uint32_t dataSize = 0;
        bool writeVertices = false;
        bool writeTriangles = false;
    };
    FileCounts CountsForWrite(const NiFileVersion& v) const;
    static bool WideTriangleCount(const NiFileVersion& v) { return v.User() < 12 || v.Stream() >= 130; }
    /// True for the shape with a dynamic position array: it keeps its vertex count in the
    /// file even when the vertices live in the skin partition.
    virtual bool HasDynamicVertices() const { return false; }

private:
    void ReadGeometry(NiInStream& s);
    void WriteGeometry(NiOutStream& s);
};

/// 100-form segment: a run of triangles (start counted in triangle indices, 3 per triangle).
struct BSGeometrySegment {
    static constexpr size_t kMinFileSize = 9;
    static constexpr bool kNoRefs = true;
    uint8_t flags = 0;
    uint32_t startIndex = 0;
    uint32_t numPrimitives = 0;
    friend bool operator==(const BSGeometrySegment&, const BSGeometrySegment&) = default;
    template <class Io>
    void Sync(Io& io) {
        io(flags);
        io(startIndex);
        io(numPrimitives);
    }
};

struct BSSubIndexSubSegment {
    static constexpr size_t kMinFileSize = 16;
    static constexpr bool kNoRefs = true;
    uint32_t startIndex = 0;
    uint32_t numPrimitives = 0;
    uint32_t arrayIndex = 0;
    uint32_t unused = 0;
    friend bool operator==(const BSSubIndexSubSegment&, const BSSubIndexSubSegment&) = default;
    template <class Io>
    void Sync(Io& io) {
        io(startIndex);
        io(numPrimitives);
        io(arrayIndex);
        io(unused);
    }
};

/// 130-form segment with its sub-segments.
struct BSSubIndexSegment {
    static constexpr size_t kMinFileSize = 16;
    static constexpr bool kNoRefs = true;
    uint32_t startIndex = 0;
    uint32_t numPrimitives = 0;
    uint32_t parentArrayIndex = 0;
    uint32_t numSubSegments = 0;
    std::vector<BSSubIndexSubSegment> subSegments;
    friend bool operator==(const BSSubIndexSegment&, const BSSubIndexSegment&) = default;
    template <class Io>
    void Sync(Io& io) {
        io(startIndex);
        io(numPrimitives);
        io(parentArrayIndex);
        io.Counted(numSubSegments, subSegments);
    }
};

struct BSSubIndexSegmentRecord {
    static constexpr size_t kMinFileSize = 12;
    static constexpr bool kNoRefs = true;
    uint32_t userIndex = 0;
    uint32_t boneId = 0;
    uint32_t numCutOffsets = 0;
    std::vector<float> cutOffsets;
    friend bool operator==(const BSSubIndexSegmentRecord&, const BSSubIndexSegmentRecord&) = default;
    template <class Io>
    void Sync(Io& io) {
        io(userIndex);
        io(boneId);
        io.Counted(numCutOffsets, cutOffsets);
    }
};

/// The per-segment data that follows the 130 form when not every segment is listed.
struct BSSubIndexSegmentData {
    static constexpr bool kNoRefs = true;
    uint32_t numSegments = 0;
    uint32_t totalSegments = 0;
    std::vector<uint32_t> arrayIndices;
    std::vector<BSSubIndexSegmentRecord> records;
    std::string ssfFile;
    friend bool operator==(const BSSubIndexSegmentData&, const BSSubIndexSegmentData&) = default;
    template <class Io>
    void Sync(Io& io) {
        // Each count is written as the length of the list it counts.
        if constexpr (Io::kWriting) {
            numSegments = static_cast<uint32_t>(arrayIndices.size());
            totalSegments = static_cast<uint32_t>(records.size());
        }
        io(numSegments);
        io(totalSegments);
        io.Array(numSegments, arrayIndices);
        io.Array(totalSegments, records);
        // Kept whole whatever its length (the uint16 length bounds it).
        io.String16(ssfFile);
    }
};

/// A shape split into segments: the 130 form with sub-segments and segment data, the
/// Special Edition form with a flat segment list.
class BSSubIndexTriShape : public BSTriShape {
    NI_BLOCK(BSSubIndexTriShape, "BSSubIndexTriShape")
public:
    // 130 form
    uint32_t numPrimitives = 0;
    uint32_t numSegments = 0;
    uint32_t totalSegments = 0;
    std::vector<BSSubIndexSegment> segments;
    BSSubIndexSegmentData segmentData;
    // Special Edition form
    uint32_t numSegmentsSSE = 0;
    std::vector<BSGeometrySegment> segmentsSSE;

    template <class Io>
    void Sync(Io& io) {
        BSTriShape::Sync(io);
        const NiFileVersion& v = io.version();
        if (v.Stream() >= 130) {
            uint32_t storedDataSize = dataSize;
            if constexpr (Io::kWriting) storedDataSize = CountsForWrite(v).dataSize;
            if (storedDataSize == 0) return;
            // The segment count is written as the length of the segment list.
            if constexpr (Io::kWriting) numSegments = static_cast<uint32_t>(segments.size());
            io(numPrimitives);
            io(numSegments);
            io(totalSegments);
            io.Array(numSegments, segments);
            if (numSegments < totalSegments) io(segmentData);
        } else if (v.Stream() == 100) {
            io.Counted(numSegmentsSSE, segmentsSSE);
        }
    }

    void RemoveVertices(const std::vector<uint16_t>& sortedIndices) override;
    void Create(const std::vector<Vector3>* positions, const std::vector<Triangle>* triangles,
                const std::vector<Vector2>* uvs, const std::vector<Vector3>* normals,
                ShapeCreateExtras extras = {}) override;
};

class BSMeshLODTriShape : public BSTriShape {
    NI_BLOCK(BSMeshLODTriShape, "BSMeshLODTriShape")
public:
    uint32_t lodSize0 = 0;
    uint32_t lodSize1 = 0;
    uint32_t lodSize2 = 0;

    template <class Io>
    void Sync(Io& io) {
        BSTriShape::Sync(io);
        io(lodSize0);
        io(lodSize1);
        io(lodSize2);
    }

    void RemoveVertices(const std::vector<uint16_t>& sortedIndices) override;
};

/// A shape with a second, full-precision position array (head parts, morphing).
class BSDynamicTriShape : public BSTriShape {
    NI_BLOCK(BSDynamicTriShape, "BSDynamicTriShape")
public:
    uint32_t dynamicDataSize = 0;
    std::vector<Vector4> dynamicData;

    BSDynamicTriShape();

    template <class Io>
    void Sync(Io& io) {
        BSTriShape::Sync(io);
        if constexpr (Io::kWriting) {
            // One entry per vertex the base wrote: the size always agrees with the array.
            const uint16_t n = CountsForWrite(io.version()).numVertices;
            dynamicDataSize = 16u * n;
            io(dynamicDataSize);
            io.Array(n, dynamicData);
        } else if constexpr (Io::kReading) {
            // The size is not trusted: the array has one entry per vertex.
            io(dynamicDataSize);
            io.Array(numVertices, dynamicData);
        }
    }

    void RemoveVertices(const std::vector<uint16_t>& sortedIndices) override;
    void Create(const std::vector<Vector3>* positions, const std::vector<Triangle>* triangles,
                const std::vector<Vector2>* uvs, const std::vector<Vector3>* normals,
                ShapeCreateExtras extras = {}) override;
    /// The dynamic array from the records: position with bitangentX as w; each vertex's
    /// eye data becomes 1 when that x is above 0, else 0.
    void CalcDynamicData();

protected:
    bool HasDynamicVertices() const override { return true; }
};

}  // namespace kelvane
