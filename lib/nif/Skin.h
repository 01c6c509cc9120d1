// Skinning blocks: the skin instances that bind a shape to its bones, the per-bone skin
// data and the skin partition, which in the Special Edition form also carries the
// packed vertex buffer of its BSTriShape.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "nif/Shapes.h"

namespace kelvane {

class NiNode;

/// `count` fixed-size records of raw values (four weights, four bone indices). On read
/// the count is checked against the bytes left first; on write exactly `count` records
/// are written (missing ones as zeros).
template <class Io, class T, size_t N>
void RawRecords(Io& io, size_t count, std::vector<std::array<T, N>>& v) {
    static_assert(sizeof(std::array<T, N>) == sizeof(T) * N);
    constexpr size_t kSize = sizeof(T) * N;
    if constexpr (Io::kReading) {
        NiInStream& s = io.stream();
        v.clear();
        if (!s.CanHold(count, kSize)) return;
        AssignRecords<kSize>(s, count, v);
    } else if constexpr (Io::kWriting) {
        NiOutStream& s = io.stream();
        const size_t have = std::min(count, v.size());
        s.Write(v.data(), have * kSize);
        if (count > have) s.WriteZeros((count - have) * kSize);
    }
}

/// The base of the skin instances: the bone nodes a shape is bound to. Each subclass
/// places the list in its own field order.
class NiBoneContainer : public NiObject {
public:
    BlockRefArray<NiNode> boneRefs;
};

class NiSkinInstance : public NiBoneContainer {
    NI_BLOCK(NiSkinInstance, "NiSkinInstance")
public:
    BlockRef dataRef;
    BlockRef skinPartitionRef;
    BlockRef skeletonRootRef;

    template <class Io>
    void Sync(Io& io) {
        NiBoneContainer::Sync(io);
        io(dataRef);
        io(skinPartitionRef);
        io.Ptr(skeletonRootRef);
        io.Ptr(boneRefs);
    }
};

/// Body part of one skin partition, with its visibility and bone-set flags.
struct BodyPartInfo {
    static constexpr size_t kMinFileSize = 4;
    static constexpr bool kNoRefs = true;
    uint16_t partFlags = 0;
    uint16_t bodyPart = 0;
    friend bool operator==(const BodyPartInfo&, const BodyPartInfo&) = default;
    template <class Io>
    void Sync(Io& io) {
        io(partFlags);
        io(bodyPart);
    }
};

class BSDismemberSkinInstance : public NiSkinInstance {
    NI_BLOCK(BSDismemberSkinInstance, "BSDismemberSkinInstance")
public:
    uint32_t numPartitions = 0;
    std::vector<BodyPartInfo> partitions;

    template <class Io>
    void Sync(Io& io) {
        NiSkinInstance::Sync(io);
        io.Counted(numPartitions, partitions);
    }
};

class BSSkinInstance : public NiBoneContainer {
    NI_BLOCK(BSSkinInstance, "BSSkin::Instance")
public:
    BlockRef skeletonRootRef;
    BlockRef dataRef;
    uint32_t numScales = 0;
    std::vector<Vector3> scales;

    template <class Io>
    void Sync(Io& io) {
        NiBoneContainer::Sync(io);
        io.Ptr(skeletonRootRef);
        io(dataRef);
        io.Ptr(boneRefs);
        io.Counted(numScales, scales);
    }
};

struct BSSkinBoneTransform {
    static constexpr size_t kMinFileSize = 68;
    static constexpr bool kNoRefs = true;
    BoundingSphere bounds;
    Matrix3 rotation;
    Vector3 translation;
    float scale = 1.0f;
    friend bool operator==(const BSSkinBoneTransform&, const BSSkinBoneTransform&) = default;
    template <class Io>
    void Sync(Io& io) {
        io(bounds);
        io(rotation);
        io(translation);
        io(scale);
    }
};

class BSSkinBoneData : public NiObject {
    NI_BLOCK(BSSkinBoneData, "BSSkin::BoneData")
public:
    uint32_t numBones = 0;
    std::vector<BSSkinBoneTransform> bones;

    template <class Io>
    void Sync(Io& io) {
        NiObject::Sync(io);
        io.Counted(numBones, bones);
    }
};

/// Rotation, translation, scale: the order the skin data stores them in (unlike the
/// placed-object transform).
struct SkinTransform {
    static constexpr size_t kMinFileSize = 52;
    static constexpr bool kNoRefs = true;
    Matrix3 rotation;
    Vector3 translation;
    float scale = 1.0f;
    friend bool operator==(const SkinTransform&, const SkinTransform&) = default;
    TransformTRS ToTRS() const { return {translation, rotation, scale}; }
    static SkinTransform FromTRS(const TransformTRS& t) { return {t.rotation, t.translation, t.scale}; }
    template <class Io>
    void Sync(Io& io) {
        io(rotation);
        io(translation);
        io(scale);
    }
};

struct SkinWeight {
    static constexpr size_t kMinFileSize = 6;
    static constexpr size_t kFixedFileSize = 6;
    static constexpr bool kNoRefs = true;
    uint16_t index = 0;  ///< vertex of the shape
    float weight = 0.0f;
    friend bool operator==(const SkinWeight&, const SkinWeight&) = default;
    template <class Io>
    void Sync(Io& io) {
        io(index);
        io(weight);
    }
};

class NiSkinData : public NiObject {
    NI_BLOCK(NiSkinData, "NiSkinData")
public:
    struct BoneData {
        /// Transform 52 bytes, bounds 16, weight count 2.
        static constexpr size_t kMinFileSize = 70;
        SkinTransform boneTransform;
        BoundingSphere bounds;
        uint16_t numVertices = 0;
        std::vector<SkinWeight> vertexWeights;
        friend bool operator==(const BoneData&, const BoneData&) = default;
    };

    SkinTransform skinTransform;
    uint32_t numBones = 0;
    uint8_t hasVertexWeights = 1;
    std::vector<BoneData> bones;

    template <class Io>
    void Sync(Io& io) {
        NiObject::Sync(io);
        if constexpr (!Io::kCollecting) {
            io(skinTransform);
            // The bone count is written as the length of the bone list.
            if constexpr (Io::kWriting) numBones = static_cast<uint32_t>(bones.size());
            io(numBones);
            // Any value above 1 means 1.
            if constexpr (Io::kWriting) hasVertexWeights = hasVertexWeights ? 1 : 0;
            io(hasVertexWeights);
            if constexpr (Io::kReading) {
                hasVertexWeights = hasVertexWeights ? 1 : 0;
                bones.clear();
                if (!io.stream().CanHold(numBones, BoneData::kMinFileSize)) return;
                bones.resize(numBones);
            }
            for (BoneData& b : bones) {
                io(b.boneTransform);
                io(b.bounds);
                if (hasVertexWeights) {
                    io.Counted(b.numVertices, b.vertexWeights);
                } else {
                    // Without weights the count is read and dropped, and written as 0.
                    uint16_t none = 0;
                    io(none);
                    b.numVertices = 0;
                    if constexpr (Io::kReading) b.vertexWeights.clear();
                }
                if (!io.ok()) return;
            }
        }
    }

    void RemoveVertices(const std::vector<uint16_t>& sortedIndices) override;
};

class NiSkinPartition : public NiObject {
    NI_BLOCK(NiSkinPartition, "NiSkinPartition")
public:
    /// One hardware partition: its bones, its vertices (mapped to shape vertices) with
    /// four weights and bone indices each, and its triangles or strips.
    struct Partition {
        /// The five counts and the four flag bytes.
        static constexpr size_t kMinFileSize = 14;
        static constexpr bool kNoRefs = true;

        uint16_t numVertices = 0;
        uint16_t numTriangles = 0;
        uint16_t numBones = 0;
        uint16_t numStrips = 0;
        uint16_t numWeightsPerVertex = 0;
        std::vector<uint16_t> bones;
        uint8_t hasVertexMap = 0;
        std::vector<uint16_t> vertexMap;
        uint8_t hasVertexWeights = 0;
        std::vector<std::array<float, 4>> vertexWeights;
        std::vector<uint16_t> stripLengths;
        uint8_t hasFaces = 0;
        std::vector<std::vector<uint16_t>> strips;
        /// Partition-local indices in the old-edition form; shape indices (like
        /// `trianglesCopy`) in the Special Edition form.
        std::vector<Triangle> triangles;
        uint8_t hasBoneIndices = 0;
        std::vector<std::array<uint8_t, 4>> boneIndices;
        uint16_t unknownShort = 0;
        VertexDesc vertexDesc;
        std::vector<Triangle> trianglesCopy;

        friend bool operator==(const Partition&, const Partition&) = default;

        /// Replaces the strips by the triangles they make (has-faces set, no strips
        /// left). False when the partition had no strip.
        bool TriangulateStrips();

        template <class Io>
        void Sync(Io& io) {
            if constexpr (Io::kCollecting) return;
            const NiFileVersion& v = io.version();
            const bool sse = VerticesInPartition(v);
            if constexpr (Io::kWriting) {
                if (std::string tooLong = SetCountsFromLists(sse); !tooLong.empty()) io.stream().Fail(tooLong);
            }
            io(numVertices);
            io(numTriangles);
            io(numBones);
            io(numStrips);
            io(numWeightsPerVertex);
            io.Array(numBones, bones);
            io(hasVertexMap);
            if (hasVertexMap) io.Array(numVertices, vertexMap);
            io(hasVertexWeights);
            // Always four weights per vertex, whatever numWeightsPerVertex says.
            if (hasVertexWeights) RawRecords(io, numVertices, vertexWeights);
            io.Array(numStrips, stripLengths);
            io(hasFaces);
            if (hasFaces && numStrips != 0) {
                if constexpr (Io::kReading) {
                    strips.clear();
                    if (!io.ok()) return;
                    strips.resize(numStrips);
                }
                for (size_t i = 0; i < strips.size(); ++i) {
                    io.Array(stripLengths[i], strips[i]);
                    if (!io.ok()) return;
                }
            } else if (hasFaces) {
                io.Array(numTriangles, triangles);
            }
            io(hasBoneIndices);
            if (hasBoneIndices) RawRecords(io, numVertices, boneIndices);
            if (v.User() >= 12) io(unknownShort);
            if (sse) {
                io(vertexDesc);
                io.Array(numTriangles, trianglesCopy);
            }
        }

    private:
        /// Before writing: every count becomes the length of the list it counts. Answers
        /// what did not fit a count (empty when everything did).
        std::string SetCountsFromLists(bool sse);
    };

    uint32_t numPartitions = 0;
    // The Special Edition vertex buffer.
    uint32_t dataSize = 0;
    uint32_t vertexSize = 0;
    VertexDesc vertexDesc;
    uint32_t numVertices = 0;
    std::vector<PackedVertex> vertexData;
    std::vector<Partition> partitions;

    template <class Io>
    void Sync(Io& io) {
        NiObject::Sync(io);
        if constexpr (Io::kCollecting) return;
        // The partition count is written as the length of the partition list.
        if constexpr (Io::kWriting) numPartitions = static_cast<uint32_t>(partitions.size());
        io(numPartitions);
        if (VerticesInPartition(io.version())) {
            // Record count and size come from dataSize / vertexSize on read and from the
            // records on write, so the buffer is handled by hand.
            if constexpr (Io::kReading) {
                ReadVertexBuffer(io.stream());
            } else if constexpr (Io::kWriting) {
                WriteVertexBuffer(io.stream());
            }
        }
        io.Array(numPartitions, partitions);
    }

    /// Triangulates the strips of every partition; true when one had strips.
    bool TriangulateStrips();
    void RemoveVertices(const std::vector<uint16_t>& sortedIndices) override;

private:
    void ReadVertexBuffer(NiInStream& s);
    void WriteVertexBuffer(NiOutStream& s);
};

}  // namespace kelvane
