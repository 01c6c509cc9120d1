#include "optimize/SkinPartitions.h"

#include <algorithm>

#include "geometry/PartitionPlan.h"
#include "geometry/PerThread.h"
#include "nif/Shapes.h"
#include "nif/Skin.h"
#include "optimize/Cleanup.h"
#include "optimize/LocalIndex.h"

namespace kelvane {

size_t PartitionBoneLimit(const NiFileVersion& v) {
    if (IsBeforeSkyrimStream(v)) return 18;
    if (IsSkyrimStream(v, kSpecialEditionStream)) return 80;
    return 0;
}

namespace {

/// Partition p's triangles in shape-vertex indices. Packed shapes hold them so already;
/// legacy partitions hold local indices, mapped through the vertex map (a corner the map
/// does not hold drops the triangle).
std::vector<Triangle> SeedTriangles(const NiSkinPartition::Partition& part, bool packed) {
    if (packed) return part.triangles;
    std::vector<Triangle> out;
    out.reserve(part.triangles.size());
    const auto& map = part.vertexMap;
    for (const Triangle& t : part.triangles)
        if (t.p1 < map.size() && t.p2 < map.size() && t.p3 < map.size())
            out.push_back({map[t.p1], map[t.p2], map[t.p3]});
    return out;
}

/// The record of a plan, taking its arrays (the plan's source and kept marks stay).
NiSkinPartition::Partition RecordFromPlan(PartitionPlan& plan, const BSTriShape* packed) {
    NiSkinPartition::Partition r;
    r.hasVertexMap = r.hasVertexWeights = r.hasFaces = r.hasBoneIndices = 1;
    r.numWeightsPerVertex = 4;
    r.numVertices = static_cast<uint16_t>(plan.vertexMap.size());
    if (packed) {
        r.trianglesCopy = plan.triangles;
        r.triangles = std::move(plan.triangles);
        r.vertexDesc = packed->vertexDesc;
    } else {
        const LocalIndex local(plan.vertexMap);
        // A corner the map does not hold becomes 0 (plans always hold their corners).
        auto at = [&](uint16_t v) { return static_cast<uint16_t>(std::max(local.Find(v), 0)); };
        r.triangles.reserve(plan.triangles.size());
        for (const Triangle& t : plan.triangles) r.triangles.push_back(Triangle{at(t.p1), at(t.p2), at(t.p3)}.Turned());
    }
    r.vertexMap = std::move(plan.vertexMap);
    r.numTriangles = static_cast<uint16_t>(r.triangles.size());
    r.bones = std::move(plan.bones);
    r.numBones = static_cast<uint16_t>(r.bones.size());
    r.boneIndices = std::move(plan.boneIndices);
    r.vertexWeights = std::move(plan.weights);
    return r;
}

/// Flags a body-part entry gets from the rebuild's rule: visible (except a head, hair
/// or other 100-999 part in the older streams) and the start of a bone set unless its
/// partition has the same bone list as the one before.
uint16_t ComputedPartFlags(const NiFileVersion& v, uint16_t bodyPart,
                           const std::vector<NiSkinPartition::Partition>& parts, size_t i) {
    const bool olderStream = IsBeforeSkyrimStream(v);
    uint16_t flags = 0;
    if (!(olderStream && bodyPart >= 100 && bodyPart <= 999)) flags |= 1;
    const bool sameBones = i > 0 && i < parts.size() && parts[i].bones == parts[i - 1].bones;
    if (!sameBones) flags |= 0x100;
    return flags;
}

/// The (vertex, bone, weight) entries for the rebuild, in bone order, into `out` (reused
/// per thread). They come from the skin data; when it holds no weights at all (a Special
/// Edition file may keep them only in its partitions), from the partitions' own vertex
/// weights, the first partition mapping a vertex giving its influences.
void WeightsPerBone(const NiSkinData& data, const NiSkinPartition& partition, uint32_t numVertices,
                    std::vector<BoneWeight>& out) {
    out.clear();
    for (size_t b = 0; b < data.bones.size(); ++b)
        for (const SkinWeight& w : data.bones[b].vertexWeights)
            out.push_back({w.index, static_cast<uint32_t>(b), w.weight});
    if (!out.empty()) return;
    std::vector<uint8_t>& seen = PerThread<std::vector<uint8_t>>([] { return std::vector<uint8_t>{}; });
    seen.assign(numVertices, 0);
    for (const auto& part : partition.partitions) {
        if (!part.hasVertexWeights || !part.hasBoneIndices) continue;
        const size_t n = std::min({part.vertexMap.size(), part.vertexWeights.size(), part.boneIndices.size()});
        for (size_t i = 0; i < n; ++i) {
            const uint16_t v = part.vertexMap[i];
            if (v >= numVertices || seen[v]) continue;
            seen[v] = 1;
            for (int k = 0; k < 4; ++k) {
                const float w = part.vertexWeights[i][k];
                const uint8_t local = part.boneIndices[i][k];
                if (!(w > 0.0f) || local >= part.bones.size() || part.bones[local] >= data.bones.size()) continue;
                out.push_back({v, part.bones[local], w});
            }
        }
    }
    // Bone order, as the skin data would list them; one bone's entries keep their order.
    std::stable_sort(out.begin(), out.end(), [](const BoneWeight& a, const BoneWeight& b) { return a.bone < b.bone; });
}

}  // namespace

void RebuildSkinPartitions(NifDocument& doc, NiShape& shape) {
    auto* instance = doc.GetBlock<NiSkinInstance>(shape.GetSkinInstanceRef());
    if (!instance) return;
    auto* data = doc.GetBlock<NiSkinData>(instance->dataRef.index);
    auto* partition = doc.GetBlock<NiSkinPartition>(instance->skinPartitionRef.index);
    if (!data || !partition) return;
    std::vector<Triangle> triangles;
    if (!shape.GetTriangles(triangles)) return;

    const uint32_t numVertices = shape.GetNumVertices();
    TriangulatePartitions(doc, shape);
    auto* packed = dynamic_cast<BSTriShape*>(&shape);
    if (packed) packed->UpdateVertexDescriptor(doc.header.version);

    // Kept per thread from shape to shape.
    std::vector<BoneWeight>& weights = PerThread<std::vector<BoneWeight>>([] { return std::vector<BoneWeight>{}; });
    std::vector<VertexInfluences>& influences =
        PerThread<std::vector<VertexInfluences>>([] { return std::vector<VertexInfluences>{}; });
    WeightsPerBone(*data, *partition, numVertices, weights);
    GatherInfluences(numVertices, weights, influences);

    // The stored partitions seed the rebuild with their triangles and, where every entry
    // names a bone of the skin data, their bone lists.
    const size_t numSources = partition->partitions.size();
    std::vector<std::vector<Triangle>> seeds;
    std::vector<std::vector<uint16_t>> seedBones;
    std::vector<uint16_t> unknownShorts;
    seeds.reserve(numSources);
    for (const auto& part : partition->partitions) {
        seeds.push_back(SeedTriangles(part, packed != nullptr));
        const bool valid =
            std::all_of(part.bones.begin(), part.bones.end(), [&](uint16_t b) { return b < data->bones.size(); });
        seedBones.push_back(valid ? part.bones : std::vector<uint16_t>{});
        unknownShorts.push_back(part.unknownShort);
    }

    PartitionRebuild plan = RebuildPartitionPlan(numVertices, triangles, influences, seeds,
                                                 PartitionBoneLimit(doc.header.version), seedBones);

    partition->partitions.clear();
    partition->partitions.reserve(plan.partitions.size());
    for (PartitionPlan& p : plan.partitions) {
        partition->partitions.push_back(RecordFromPlan(p, packed));
        if (p.kept) partition->partitions.back().unknownShort = unknownShorts[static_cast<size_t>(p.source)];
    }
    partition->numPartitions = static_cast<uint32_t>(partition->partitions.size());
    if (packed) {
        partition->numVertices = packed->GetNumVertices();
        partition->vertexSize = packed->vertexDesc.VertexSize();
        partition->dataSize = packed->dataSize;
        partition->vertexDesc = packed->vertexDesc;
        partition->vertexData = packed->vertexData;
    }

    auto* dismember = dynamic_cast<BSDismemberSkinInstance*>(instance);
    if (!dismember) return;
    // One body-part entry per new partition: a partition keeps its entry; one split off
    // (or made beside it) takes its body part, one made away from every partition the
    // first entry's. Entries past the stored partitions stay after them.
    const std::vector<BodyPartInfo> before = dismember->partitions;
    const NiFileVersion& v = doc.header.version;
    const auto& parts = partition->partitions;
    std::vector<BodyPartInfo> after;
    after.reserve(parts.size() + before.size());
    for (size_t i = 0; i < plan.partitions.size(); ++i) {
        const PartitionPlan& p = plan.partitions[i];
        const bool hasEntry = p.source >= 0 && static_cast<size_t>(p.source) < before.size();
        BodyPartInfo info;
        if (hasEntry) {
            info.bodyPart = before[static_cast<size_t>(p.source)].bodyPart;
        } else if (!before.empty()) {
            info.bodyPart = before[0].bodyPart;
        }
        const bool newBoneSet = i == 0 || parts[i].bones != parts[i - 1].bones;
        if (hasEntry) {
            // The stored flags stay. A partition split off takes its source's, with the
            // start-of-bone-set bit its bones call for; a kept one whose bones differ from
            // the one before cannot share its bone set either.
            const uint16_t stored = before[static_cast<size_t>(p.source)].partFlags;
            if (p.kept) {
                info.partFlags = i > 0 && newBoneSet ? static_cast<uint16_t>(stored | 0x100) : stored;
            } else {
                info.partFlags = static_cast<uint16_t>((stored & ~0x100) | (newBoneSet ? 0x100 : 0));
            }
        } else {
            info.partFlags = ComputedPartFlags(v, info.bodyPart, parts, i);
        }
        after.push_back(info);
    }
    for (size_t i = numSources; i < before.size(); ++i) after.push_back(before[i]);
    dismember->partitions = std::move(after);
    dismember->numPartitions = static_cast<uint32_t>(dismember->partitions.size());
}

void UpdatePartitionFlags(NifDocument& doc, NiShape& shape) {
    auto* dismember = doc.GetBlock<BSDismemberSkinInstance>(shape.GetSkinInstanceRef());
    if (!dismember) return;
    auto* partition = doc.GetBlock<NiSkinPartition>(dismember->skinPartitionRef.index);
    if (!partition) return;
    for (size_t i = 0; i < dismember->partitions.size(); ++i) {
        BodyPartInfo& info = dismember->partitions[i];
        info.partFlags = ComputedPartFlags(doc.header.version, info.bodyPart, partition->partitions, i);
    }
}

NiSkinPartition* AddSinglePartition(NifDocument& doc, NiSkinInstance& instance, const NiShape& shape) {
    auto block = std::make_unique<NiSkinPartition>();
    NiSkinPartition::Partition part;
    std::vector<Triangle> triangles;
    shape.GetTriangles(triangles);
    part.triangles = std::move(triangles);  // shape indices: the rebuild reads them as seeds
    part.hasFaces = 1;
    part.numTriangles = static_cast<uint16_t>(part.triangles.size());
    // Seeds in shape indices need an identity map for the legacy reading of the rebuild.
    const uint32_t n = shape.GetNumVertices();
    for (uint32_t i = 0; i < n; ++i) part.vertexMap.push_back(static_cast<uint16_t>(i));
    part.numVertices = static_cast<uint16_t>(part.vertexMap.size());
    part.hasVertexMap = 1;
    block->partitions.push_back(std::move(part));
    block->numPartitions = 1;
    NiSkinPartition* raw = block.get();
    instance.skinPartitionRef.index = doc.AddBlock(std::move(block));
    if (auto* dismember = dynamic_cast<BSDismemberSkinInstance*>(&instance);
        dismember && dismember->partitions.empty()) {
        // The rebuild keeps an entry's flags, so the new one starts visible and starting
        // its bone set, as a lone partition is.
        dismember->partitions.push_back({0x101, 0});
        dismember->numPartitions = 1;
    }
    return raw;
}

}  // namespace kelvane
