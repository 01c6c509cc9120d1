#include "optimize/SkinPartitions.h"

#include "geometry/PartitionPlan.h"
#include "nif/Shapes.h"
#include "nif/Skin.h"
#include "optimize/Cleanup.h"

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

NiSkinPartition::Partition RecordFromPlan(const PartitionPlan& plan, const BSTriShape* packed) {
    NiSkinPartition::Partition r;
    r.hasVertexMap = r.hasVertexWeights = r.hasFaces = r.hasBoneIndices = 1;
    r.numWeightsPerVertex = 4;
    r.vertexMap = plan.vertexMap;
    r.numVertices = static_cast<uint16_t>(r.vertexMap.size());
    if (packed) {
        r.triangles = plan.triangles;
        r.trianglesCopy = plan.triangles;
        r.vertexDesc = packed->vertexDesc;
    } else {
        std::unordered_map<uint16_t, uint16_t> local;
        for (size_t i = 0; i < plan.vertexMap.size(); ++i) local.emplace(plan.vertexMap[i], static_cast<uint16_t>(i));
        r.triangles.reserve(plan.triangles.size());
        for (const Triangle& t : plan.triangles)
            r.triangles.push_back(Triangle{local[t.p1], local[t.p2], local[t.p3]}.Turned());
    }
    r.numTriangles = static_cast<uint16_t>(r.triangles.size());
    r.bones = plan.bones;
    r.numBones = static_cast<uint16_t>(r.bones.size());
    r.boneIndices = plan.boneIndices;
    r.vertexWeights = plan.weights;
    return r;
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

    std::vector<std::vector<std::pair<uint32_t, float>>> perBone(data->bones.size());
    for (size_t b = 0; b < data->bones.size(); ++b)
        for (const SkinWeight& w : data->bones[b].vertexWeights) perBone[b].push_back({w.index, w.weight});
    const auto influences = GatherInfluences(numVertices, perBone);

    std::vector<std::vector<Triangle>> seeds;
    seeds.reserve(partition->partitions.size());
    for (const auto& part : partition->partitions) seeds.push_back(SeedTriangles(part, packed != nullptr));

    const PartitionRebuild plan = RebuildPartitionPlan(numVertices, triangles, influences, std::move(seeds),
                                                       PartitionBoneLimit(doc.header.version));

    if (auto* dismember = dynamic_cast<BSDismemberSkinInstance*>(instance)) {
        for (size_t p : plan.splitsAfter) {
            if (p >= dismember->partitions.size()) continue;
            BodyPartInfo info;
            info.partFlags = 1;
            info.bodyPart = dismember->partitions[p].bodyPart;
            dismember->partitions.insert(dismember->partitions.begin() + static_cast<std::ptrdiff_t>(p) + 1, info);
        }
        dismember->numPartitions = static_cast<uint32_t>(dismember->partitions.size());
    }

    partition->partitions.clear();
    for (const PartitionPlan& p : plan.partitions) partition->partitions.push_back(RecordFromPlan(p, packed));
    partition->numPartitions = static_cast<uint32_t>(partition->partitions.size());
    if (packed) {
        partition->numVertices = packed->GetNumVertices();
        partition->vertexSize = packed->vertexDesc.VertexSize();
        partition->dataSize = packed->dataSize;
        partition->vertexDesc = packed->vertexDesc;
        partition->vertexData = packed->vertexData;
    }
    UpdatePartitionFlags(doc, shape);
}

void UpdatePartitionFlags(NifDocument& doc, NiShape& shape) {
    auto* dismember = doc.GetBlock<BSDismemberSkinInstance>(shape.GetSkinInstanceRef());
    if (!dismember) return;
    auto* partition = doc.GetBlock<NiSkinPartition>(dismember->skinPartitionRef.index);
    if (!partition) return;
    const NiFileVersion& v = doc.header.version;
    const bool olderStream = IsBeforeSkyrimStream(v);
    const auto& parts = partition->partitions;
    for (size_t i = 0; i < dismember->partitions.size(); ++i) {
        BodyPartInfo& info = dismember->partitions[i];
        uint16_t flags = 0;
        if (!(olderStream && info.bodyPart >= 100 && info.bodyPart <= 999)) flags |= 1;
        const bool sameBones = i > 0 && i < parts.size() && parts[i].bones == parts[i - 1].bones;
        if (!sameBones) flags |= 0x100;
        info.partFlags = flags;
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
    if (auto* dismember = dynamic_cast<BSDismemberSkinInstance*>(&instance); dismember && dismember->partitions.empty()) {
        dismember->partitions.push_back({});
        dismember->numPartitions = 1;
    }
    return raw;
}

}  // namespace kelvane
