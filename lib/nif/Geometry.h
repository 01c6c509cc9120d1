// Legacy geometry: shape blocks that carry only references (NiTriShape, NiTriStrips, ...)
// and the separate data blocks that hold their vertex arrays and triangles or strips.
#pragma once

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "nif/Shape.h"

namespace kelvane {

class AdditionalGeomData;

/// Bits of `NiGeometryData::vectorFlags`.
namespace VectorFlags {
inline constexpr uint16_t kUV = 0x0001;
/// Bit 12 is what this program sets; any of bits 12..15 makes a file carry tangents.
inline constexpr uint16_t kTangent = 0x1000;
inline constexpr uint16_t kTangentMask = 0xF000;
/// Before stream version 34 the low six bits count the UV sets; from 34 on only bit 0 does.
inline constexpr uint16_t kUVCountMask = 0x003F;
}  // namespace VectorFlags

/// The vertex arrays of a legacy shape. Every per-vertex array holds `numVertices`
/// entries when present; `numVertices` is the count the file stores for all of them.
///
/// A subclass that keeps only the flags and none of the per-vertex arrays (some particle
/// data) passes `suppressArrays` = true from its constructor, through the constructors of
/// its own bases:  `NiPSysData() : NiRotatingParticlesData(true) {}` with
/// `NiRotatingParticlesData(bool s) : NiParticlesData(s)` and so on down to this class.
/// Such a block reads and writes every flag and count but no vertices, normals, tangents,
/// colours or UV sets.
class NiGeometryData : public NiObject {
public:
    int32_t groupId = 0;
    uint16_t numVertices = 0;
    uint8_t keepFlags = 0;
    uint8_t compressFlags = 0;
    uint8_t hasVertices = 1;
    std::vector<Vector3> vertices;
    uint16_t vectorFlags = 0;
    uint32_t materialCrc = 0;
    uint8_t hasNormals = 0;
    std::vector<Vector3> normals;
    std::vector<Vector3> tangents;
    std::vector<Vector3> bitangents;
    BoundingSphere bounds;
    uint8_t hasVertexColors = 0;
    std::vector<Color4> vertexColors;
    std::vector<std::vector<Vector2>> uvSets;
    uint16_t consistencyFlags = 0;
    BlockRef additionalDataRef;

    NiGeometryData() = default;

    bool ArraysSuppressed() const { return arraysSuppressed_; }

    /// Number of UV sets the flags announce under `version`.
    size_t NumUVSets(const NiFileVersion& version) const {
        return version.Stream() < 34 ? (vectorFlags & VectorFlags::kUVCountMask) : (vectorFlags & VectorFlags::kUV);
    }

    template <class Io>
    void Sync(Io& io) {
        NiObject::Sync(io);
        const bool arrays = !arraysSuppressed_;
        io(groupId);
        io(numVertices);
        io(keepFlags);
        io(compressFlags);
        io(hasVertices);
        if (hasVertices && arrays) io.Array(numVertices, vertices);
        io(vectorFlags);
        // One condition for both directions, so a file read at one version is written
        // back with the same bytes.
        if (io.version().Stream() > 34) io(materialCrc);
        io(hasNormals);
        if (hasNormals && arrays) {
            io.Array(numVertices, normals);
            if (vectorFlags & VectorFlags::kTangentMask) {
                io.Array(numVertices, tangents);
                io.Array(numVertices, bitangents);
            }
        }
        io(bounds);
        io(hasVertexColors);
        if (hasVertexColors && arrays) io.Array(numVertices, vertexColors);
        if constexpr (!Io::kCollecting) {
            if (arrays) {
                const size_t sets = NumUVSets(io.version());
                // The flags decide how many sets the file holds; a set missing in memory is
                // written as zeros so the bytes always agree with the flags.
                if constexpr (Io::kReading) uvSets.assign(sets, {});
                for (size_t i = 0; i < sets && io.ok(); ++i) {
                    std::vector<Vector2> none;
                    io.Array(numVertices, i < uvSets.size() ? uvSets[i] : none);
                }
            }
        }
        io(consistencyFlags);
        io(additionalDataRef);
    }

    // Data slots.
    virtual uint32_t GetNumTriangles() const { return 0; }
    /// Fills `out`; false when the block holds no triangle list.
    virtual bool GetTriangles(std::vector<Triangle>& out) const {
        out.clear();
        return false;
    }
    virtual void SetTriangles(const std::vector<Triangle>&) {}
    /// Rebuilds the block from vertices and triangles; `uvs` and `normals` may be null.
    /// 65,536 or more vertices leave the block empty. With normals of matching length the
    /// tangents are computed from the triangles just stored.
    virtual void Create(const std::vector<Vector3>* verts, const std::vector<Triangle>* tris,
                        const std::vector<Vector2>* uvs, const std::vector<Vector3>* norms);
    /// Base form: switches normals on and sizes them. The triangle and strip data
    /// recompute them from their triangles instead; `smooth` merges the normals of
    /// vertices that share a position when they are less than `smoothThreshold` degrees
    /// apart.
    virtual void RecalcNormals(bool smooth, float smoothThreshold);
    /// Base form: sets the tangent flag and sizes the tangent lists.
    virtual void CalcTangentSpace();

    /// Drops the given vertices (sorted ascending) from every per-vertex array. Indices not
    /// below `numVertices` and repeated indices are ignored.
    void RemoveVertices(const std::vector<uint16_t>& sortedIndices) override;

    /// `SetVertices(false)` empties every per-vertex array and clears the UV and tangent
    /// flags; `true` sizes the vertices to `numVertices`.
    void SetVertices(bool on);
    void SetUVs(bool on);
    bool HasUVs() const { return (vectorFlags & VectorFlags::kUV) != 0; }
    void SetNormals(bool on);
    void SetTangents(bool on);
    bool HasTangents() const { return (vectorFlags & VectorFlags::kTangent) != 0; }
    void SetVertexColors(bool on);

protected:
    explicit NiGeometryData(bool suppressArrays) : arraysSuppressed_(suppressArrays) {}

    /// The shared vertex step of removal. Answers the map over the old vertices: -1 for a
    /// removed vertex, else how many removed vertices precede it. Empty when nothing was
    /// removed.
    std::vector<int32_t> RemoveVertexEntries(const std::vector<uint16_t>& sortedIndices);
    /// Creation's triangle step, run after the vertices are in place and before tangents.
    virtual void StoreCreatedTriangles(const std::vector<Triangle>*) {}
    /// The tangent computation over `tris`, shared by the triangle and strip data.
    void CalcTangentFrom(const std::vector<Triangle>& tris);
    /// The normal computation over `tris`, shared likewise. Data without normals is left
    /// alone; a vertex no triangle gives a direction keeps its old normal.
    void RecalcNormalsFrom(const std::vector<Triangle>& tris, bool smooth, float smoothThreshold);

private:
    bool arraysSuppressed_ = false;
};

class NiTriBasedGeomData : public NiGeometryData {
public:
    uint16_t numTriangles = 0;

    template <class Io>
    void Sync(Io& io) {
        NiGeometryData::Sync(io);
        io(numTriangles);
    }

protected:
    using NiGeometryData::NiGeometryData;
    void StoreCreatedTriangles(const std::vector<Triangle>* tris) override;
};

class NiTriShapeData : public NiTriBasedGeomData {
    NI_BLOCK(NiTriShapeData, "NiTriShapeData")
public:
    uint32_t numTrianglePoints = 0;
    uint8_t hasTriangles = 0;
    std::vector<Triangle> triangles;
    /// Match groups are read and dropped; the block always writes an empty list.
    uint16_t numMatchGroups = 0;

    template <class Io>
    void Sync(Io& io) {
        if constexpr (Io::kWriting) {
            // The triangle count is written from the list it counts.
            if (hasTriangles && triangles.size() != numTriangles) {
                numTriangles = io.template CountOf<uint16_t>(triangles.size(), "triangles");
                numTrianglePoints = 3u * numTriangles;
            }
        }
        NiTriBasedGeomData::Sync(io);
        io(numTrianglePoints);
        io(hasTriangles);
        if (hasTriangles) io.Array(numTriangles, triangles);
        if constexpr (Io::kReading) {
            uint16_t groups = 0;
            io(groups);
            std::vector<uint16_t> skipped;
            for (uint32_t g = 0; g < groups && io.ok(); ++g) {
                uint16_t count = 0;
                io(count);
                io.Array(count, skipped);
            }
            numMatchGroups = 0;
        } else {
            numMatchGroups = 0;
            io(numMatchGroups);
        }
    }

    uint32_t GetNumTriangles() const override { return numTriangles; }
    bool GetTriangles(std::vector<Triangle>& out) const override;
    /// Keeps at most 65,535 triangles, the most the file's count can hold.
    void SetTriangles(const std::vector<Triangle>& tris) override;
    void RecalcNormals(bool smooth, float smoothThreshold) override;
    void CalcTangentSpace() override;
    void RemoveVertices(const std::vector<uint16_t>& sortedIndices) override;

protected:
    void StoreCreatedTriangles(const std::vector<Triangle>* tris) override;
    /// The triangle step of removal, shared with the screen-element data.
    void RemoveTriangles(const std::vector<int32_t>& map);
};

class NiTriStripsData : public NiTriBasedGeomData {
    NI_BLOCK(NiTriStripsData, "NiTriStripsData")
public:
    uint16_t numStrips = 0;
    std::vector<uint16_t> stripLengths;
    uint8_t hasPoints = 0;
    /// One list of vertex indices per strip; with `hasPoints` these are what the strip
    /// lengths count.
    std::vector<std::vector<uint16_t>> points;

    template <class Io>
    void Sync(Io& io) {
        NiTriBasedGeomData::Sync(io);
        if constexpr (Io::kWriting) {
            // Strip lengths are written from the point lists they count.
            if (hasPoints) {
                stripLengths.resize(io.template CountOf<uint16_t>(points.size(), "strips"));
                for (size_t i = 0; i < stripLengths.size(); ++i)
                    stripLengths[i] = io.template CountOf<uint16_t>(points[i].size(), "points in a strip");
            }
        }
        io.Counted(numStrips, stripLengths);
        io(hasPoints);
        if constexpr (!Io::kCollecting) {
            if (hasPoints) {
                if constexpr (Io::kReading) points.assign(stripLengths.size(), {});
                for (size_t i = 0; i < stripLengths.size() && io.ok(); ++i) io.Array(stripLengths[i], points[i]);
            }
        }
    }

    /// Triangles the strips yield (degenerate ones skipped).
    uint32_t GetNumTriangles() const override;
    /// Strips turned into triangles: for point k of a strip, (k, k+1, k+2) when k is
    /// even and (k, k+2, k+1) when odd, so every triangle keeps the strip's winding.
    bool GetTriangles(std::vector<Triangle>& out) const override;
    void RecalcNormals(bool smooth, float smoothThreshold) override;
    void CalcTangentSpace() override;
    /// Keeps exactly the strip triangles whose three corners survive, with their winding;
    /// a strip broken by a removed vertex becomes several strips.
    void RemoveVertices(const std::vector<uint16_t>& sortedIndices) override;
};

class NiLinesData : public NiGeometryData {
    NI_BLOCK(NiLinesData, "NiLinesData")
public:
    /// One connection flag per vertex.
    std::vector<uint8_t> lines;

    template <class Io>
    void Sync(Io& io) {
        NiGeometryData::Sync(io);
        io.Array(numVertices, lines);
    }

    void RemoveVertices(const std::vector<uint16_t>& sortedIndices) override;
};

struct NiScreenElementsPolygon {
    static constexpr size_t kMinFileSize = 8;
    static constexpr bool kNoRefs = true;
    uint16_t numVertices = 0;
    uint16_t vertexOffset = 0;
    uint16_t numTriangles = 0;
    uint16_t triangleOffset = 0;
    friend bool operator==(const NiScreenElementsPolygon&, const NiScreenElementsPolygon&) = default;

    template <class Io>
    void Sync(Io& io) {
        io(numVertices);
        io(vertexOffset);
        io(numTriangles);
        io(triangleOffset);
    }
};

class NiScreenElementsData : public NiTriShapeData {
    NI_BLOCK(NiScreenElementsData, "NiScreenElementsData")
public:
    uint16_t maxPolygons = 0;
    std::vector<NiScreenElementsPolygon> polygons;
    std::vector<uint16_t> polygonIndices;
    uint16_t polygonGrowBy = 0;
    uint16_t numPolygons = 0;
    uint16_t maxVertices = 0;
    uint16_t verticesGrowBy = 0;
    uint16_t maxIndices = 0;
    uint16_t indicesGrowBy = 0;

    template <class Io>
    void Sync(Io& io) {
        NiTriShapeData::Sync(io);
        // Both polygon lists are counted by `maxPolygons`, written from the records.
        if constexpr (Io::kWriting) maxPolygons = io.template CountOf<uint16_t>(polygons.size(), "polygons");
        io(maxPolygons);
        io.Array(maxPolygons, polygons);
        io.Array(maxPolygons, polygonIndices);
        io(polygonGrowBy);
        io(numPolygons);
        io(maxVertices);
        io(verticesGrowBy);
        io(maxIndices);
        io(indicesGrowBy);
    }

    void RemoveVertices(const std::vector<uint16_t>& sortedIndices) override;
};

// ---------------------------------------------------------------------------------------
// Additional geometry data: extra per-vertex channels stored as opaque blocks.

struct AdditionalDataInfo {
    static constexpr size_t kMinFileSize = 25;
    static constexpr bool kNoRefs = true;
    uint32_t dataType = 0;
    uint32_t numChannelBytesPerElement = 0;
    uint32_t numChannelBytes = 0;
    uint32_t numTotalBytesPerElement = 0;
    uint32_t blockIndex = 0;
    uint32_t channelOffset = 0;
    uint8_t unknownByte1 = 0;

    template <class Io>
    void Sync(Io& io) {
        io(dataType);
        io(numChannelBytesPerElement);
        io(numChannelBytes);
        io(numTotalBytesPerElement);
        io(blockIndex);
        io(channelOffset);
        io(unknownByte1);
    }
};

struct AdditionalDataBlock {
    static constexpr size_t kMinFileSize = 1;
    static constexpr bool kNoRefs = true;
    uint8_t hasData = 0;
    uint32_t blockSize = 0;
    std::vector<int32_t> blockOffsets;
    std::vector<int32_t> dataSizes;
    /// `dataSizes.size()` runs of `blockSize` bytes.
    std::vector<uint8_t> data;

    template <class Io>
    void Sync(Io& io) {
        io(hasData);
        if (!hasData) return;
        io(blockSize);
        io.template Counted<uint32_t>(blockOffsets);
        io.template Counted<uint32_t>(dataSizes);
        io.Array(static_cast<uint64_t>(dataSizes.size()) * blockSize, data);
    }
};

struct BSPackedAdditionalDataBlock {
    static constexpr size_t kMinFileSize = 9;
    static constexpr bool kNoRefs = true;
    uint8_t hasData = 0;
    uint32_t numTotalBytes = 0;
    std::vector<int32_t> blockOffsets;
    std::vector<int32_t> atomSizes;
    std::vector<uint8_t> data;
    uint32_t unknownInt1 = 0;
    uint32_t unknownInt2 = 0;

    template <class Io>
    void Sync(Io& io) {
        io(hasData);
        if (hasData) {
            // The byte count is written from the bytes it counts.
            if constexpr (Io::kWriting)
                numTotalBytes = static_cast<uint32_t>(std::min<size_t>(data.size(), 0xFFFFFFFFu));
            io(numTotalBytes);
            io.template Counted<uint32_t>(blockOffsets);
            io.template Counted<uint32_t>(atomSizes);
            io.Array(numTotalBytes, data);
        }
        io(unknownInt1);
        io(unknownInt2);
    }
};

class AdditionalGeomData : public NiObject {};

class NiAdditionalGeometryData : public AdditionalGeomData {
    NI_BLOCK(NiAdditionalGeometryData, "NiAdditionalGeometryData")
public:
    uint16_t numVertices = 0;
    std::vector<AdditionalDataInfo> blockInfos;
    std::vector<AdditionalDataBlock> blocks;

    template <class Io>
    void Sync(Io& io) {
        AdditionalGeomData::Sync(io);
        io(numVertices);
        io.template Counted<uint32_t>(blockInfos);
        io.template Counted<uint32_t>(blocks);
    }
};

class BSPackedAdditionalGeometryData : public AdditionalGeomData {
    NI_BLOCK(BSPackedAdditionalGeometryData, "BSPackedAdditionalGeometryData")
public:
    uint16_t numVertices = 0;
    std::vector<AdditionalDataInfo> blockInfos;
    std::vector<BSPackedAdditionalDataBlock> blocks;

    template <class Io>
    void Sync(Io& io) {
        AdditionalGeomData::Sync(io);
        io(numVertices);
        io.template Counted<uint32_t>(blockInfos);
        io.template Counted<uint32_t>(blocks);
    }
};

// ---------------------------------------------------------------------------------------
// Shapes.

struct NiGeometryMaterial {
    static constexpr size_t kMinFileSize = 8;
    NiStringIndex name;
    int32_t extraData = 0;

    template <class Io>
    void Sync(Io& io) {
        io(name);
        io(extraData);
    }
};

/// A legacy shape: references to its data, skin and render state. Operations that reach
/// the vertex data go through the data block and are neutral when there is none.
class NiGeometry : public NiShape {
public:
    BlockRef dataRef;
    BlockRef skinInstanceRef;
    uint8_t hasShader = 0;
    NiStringIndex shaderName;
    int32_t implementation = 0;
    std::vector<NiGeometryMaterial> materials;
    int32_t activeMaterial = 0;
    uint8_t dirtyFlag = 0;
    BlockRef shaderPropertyRef;
    BlockRef alphaPropertyRef;

    template <class Io>
    void Sync(Io& io) {
        NiShape::Sync(io);
        io(dataRef);
        io(skinInstanceRef);
        if (io.version().File() < 0x14020005) {
            io(hasShader);
            if (hasShader) {
                io(shaderName);
                io(implementation);
            }
        } else {
            io.template Counted<uint32_t>(materials);
            io(activeMaterial);
        }
        if (io.version().File() > 0x14020006) io(dirtyFlag);
        if (io.version().Stream() > 34) {
            io(shaderPropertyRef);
            io(alphaPropertyRef);
        }
    }

    /// The linked data block. None while the shape has no data reference: a data block
    /// the document deleted leaves the reference at -1, and its memory must not be used.
    NiGeometryData* GetGeomData() const override { return dataRef.IsEmpty() ? nullptr : geomData_; }
    /// Links `data` when it is of the class this shape uses; anything else is ignored.
    void SetGeomData(NiObject* data) override;
    int32_t GetDataRef() const override { return dataRef.index; }
    void SetDataRef(int32_t ref) override { dataRef.index = ref; }
    int32_t GetSkinInstanceRef() const override { return skinInstanceRef.index; }
    void SetSkinInstanceRef(int32_t ref) override { skinInstanceRef.index = ref; }
    int32_t GetShaderPropertyRef() const override { return shaderPropertyRef.index; }
    void SetShaderPropertyRef(int32_t ref) override { shaderPropertyRef.index = ref; }
    int32_t GetAlphaPropertyRef() const override { return alphaPropertyRef.index; }
    void SetAlphaPropertyRef(int32_t ref) override { alphaPropertyRef.index = ref; }

    uint32_t GetNumVertices() const override;
    void SetVertices(bool on) override;
    bool HasVertices() const override;
    void SetUVs(bool on) override;
    bool HasUVs() const override;
    void SetNormals(bool on) override;
    bool HasNormals() const override;
    void SetTangents(bool on) override;
    bool HasTangents() const override;
    void SetVertexColors(bool on) override;
    bool HasVertexColors() const override;
    /// The skin lives in the skin instance reference; there is no flag to set.
    void SetSkinned(bool) override {}
    bool IsSkinned() const override { return skinInstanceRef.index != -1; }
    uint32_t GetNumTriangles() const override;
    bool GetTriangles(std::vector<Triangle>& out) const override;
    void SetTriangles(const std::vector<Triangle>& tris) override;
    void SetBounds(const BoundingSphere& bounds) override;
    BoundingSphere GetBounds() const override;
    /// The data block's sphere from its vertices.
    void UpdateBounds() override;

protected:
    /// The data class this shape accepts (any geometry data for the base).
    virtual bool AcceptsData(const NiObject* data) const;

private:
    NiGeometryData* geomData_ = nullptr;
};

class NiTriBasedGeom : public NiGeometry {};

class NiTriShape : public NiTriBasedGeom {
    NI_BLOCK(NiTriShape, "NiTriShape")
protected:
    bool AcceptsData(const NiObject* data) const override;
};

class NiTriStrips : public NiTriBasedGeom {
    NI_BLOCK(NiTriStrips, "NiTriStrips")
protected:
    bool AcceptsData(const NiObject* data) const override;
};

class NiLines : public NiTriBasedGeom {
    NI_BLOCK(NiLines, "NiLines")
protected:
    bool AcceptsData(const NiObject* data) const override;
};

class NiScreenElements : public NiTriShape {
    NI_BLOCK(NiScreenElements, "NiScreenElements")
protected:
    bool AcceptsData(const NiObject* data) const override;
};

class BSLODTriShape : public NiTriBasedGeom {
    NI_BLOCK(BSLODTriShape, "BSLODTriShape")
public:
    uint32_t lod0Size = 0;
    uint32_t lod1Size = 0;
    uint32_t lod2Size = 0;

    template <class Io>
    void Sync(Io& io) {
        NiTriBasedGeom::Sync(io);
        io(lod0Size);
        io(lod1Size);
        io(lod2Size);
    }

protected:
    bool AcceptsData(const NiObject* data) const override;
};

class BSSegmentedTriShape : public NiTriShape {
    NI_BLOCK(BSSegmentedTriShape, "BSSegmentedTriShape")
public:
    struct Segment {
        static constexpr size_t kMinFileSize = 9;
        static constexpr bool kNoRefs = true;
        uint8_t flags = 0;
        uint32_t startIndex = 0;  ///< in triangle indices, 3 per triangle
        uint32_t numPrimitives = 0;
        friend bool operator==(const Segment&, const Segment&) = default;

        template <class Io>
        void Sync(Io& io) {
            io(flags);
            io(startIndex);
            io(numPrimitives);
        }
    };

    uint32_t numSegments = 0;
    std::vector<Segment> segments;

    template <class Io>
    void Sync(Io& io) {
        NiTriShape::Sync(io);
        io.Counted(numSegments, segments);
    }
};

}  // namespace kelvane
