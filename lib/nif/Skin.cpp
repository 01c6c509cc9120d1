#include "nif/Skin.h"

#include <algorithm>

#include "nif/Factory.h"

namespace kelvane {

void NiSkinData::RemoveVertices(const std::vector<uint16_t>& sortedIndices) {
    const VertexRemoval map(sortedIndices);
    if (map.Empty()) return;
    for (BoneData& bone : bones) {
        auto& w = bone.vertexWeights;
        size_t kept = 0;
        for (size_t i = 0; i < w.size(); ++i) {
            if (map.IsRemoved(w[i].index)) continue;
            w[kept] = w[i];
            w[kept].index = map.NewIndex(w[i].index);
            ++kept;
        }
        const size_t erased = w.size() - kept;
        w.resize(kept);
        bone.numVertices = static_cast<uint16_t>(bone.numVertices > erased ? bone.numVertices - erased : 0);
    }
}

bool NiSkinPartition::Partition::TriangulateStrips() {
    if (stripLengths.empty() && strips.empty()) return false;
    triangles = StripsToTriangles(strips);
    numTriangles = static_cast<uint16_t>(std::min<size_t>(triangles.size(), 0xFFFF));
    hasFaces = 1;
    numStrips = 0;
    stripLengths.clear();
    strips.clear();
    return true;
}

std::string NiSkinPartition::Partition::SetCountsFromLists(bool sse) {
    // A list longer than its 16-bit count is not cut to fit: the first one is named, and the
    // save that meets it fails.
    std::string tooLong;
    auto clamp16 = [&](size_t n, const char* what = nullptr) {
        if (n > 0xFFFF && tooLong.empty())
            tooLong = std::to_string(n) + " " + (what ? what : "entries") +
                      " in a skin partition, more than a 16-bit count holds (65535)";
        return static_cast<uint16_t>(std::min<size_t>(n, 0xFFFF));
    };
    numBones = clamp16(bones.size(), "bones");
    // The per-vertex lists share one count: the first list present gives it.
    if (hasVertexMap) {
        numVertices = clamp16(vertexMap.size(), "vertices");
    } else if (hasVertexWeights) {
        numVertices = clamp16(vertexWeights.size(), "vertices");
    } else if (hasBoneIndices) {
        numVertices = clamp16(boneIndices.size(), "vertices");
    }
    if (hasFaces) {
        // Strip points are written, so each length is that of its strip.
        numStrips = clamp16(strips.size(), "strips");
        stripLengths.resize(numStrips);
        for (size_t i = 0; i < numStrips; ++i) stripLengths[i] = clamp16(strips[i].size(), "points in a strip");
    } else {
        numStrips = clamp16(stripLengths.size(), "strips");
    }
    if (hasFaces && numStrips == 0) {
        numTriangles = clamp16(triangles.size(), "triangles");
        if (sse && trianglesCopy.size() != triangles.size()) trianglesCopy = triangles;
    } else if (sse) {
        numTriangles = clamp16(trianglesCopy.size(), "triangles");
    }
    // Otherwise no triangle list is written and numTriangles (the strips' triangle
    // count) is kept as it is.
    return tooLong;
}

bool NiSkinPartition::TriangulateStrips() {
    bool changed = false;
    for (Partition& p : partitions) changed |= p.TriangulateStrips();
    return changed;
}

void NiSkinPartition::ReadVertexBuffer(NiInStream& s) {
    s >> dataSize >> vertexSize >> vertexDesc.desc;
    numVertices = 0;
    vertexData.clear();
    if (s.Failed() || dataSize == 0) return;
    // The buffer must split into whole records of the descriptor's size, and no more
    // than a shape can index.
    if (vertexSize == 0 || dataSize % vertexSize != 0 || vertexSize != vertexDesc.VertexSize() ||
        dataSize / vertexSize > 0xFFFF) {
        s.Fail();
        return;
    }
    numVertices = dataSize / vertexSize;
    // Positions here are always full precision.
    ReadPackedVertices(s, vertexDesc, true, numVertices, vertexData);
}

void NiSkinPartition::WriteVertexBuffer(NiOutStream& s) {
    numVertices = static_cast<uint32_t>(vertexData.size());
    if (vertexData.empty()) {
        dataSize = 0;
        s << dataSize << vertexSize << vertexDesc.desc;
        return;
    }
    // Size and record length follow the records actually written.
    VertexDesc desc = vertexDesc;
    const uint32_t record = desc.RecordSize(true);
    if (desc.VertexSize() != record) desc.UpdateLayout(true);
    vertexSize = record;
    dataSize = numVertices * vertexSize;
    s << dataSize << vertexSize << desc.desc;
    WritePackedVertices(s, desc, true, vertexData);
}

void NiSkinPartition::RemoveVertices(const std::vector<uint16_t>& sortedIndices) {
    const VertexRemoval global(sortedIndices);
    if (global.Empty()) return;
    for (Partition& p : partitions) {
        // Strip points cannot be dropped without changing the strip's other triangles.
        p.TriangulateStrips();

        std::vector<uint16_t> removedLocal;
        for (size_t i = 0; i < p.vertexMap.size(); ++i)
            if (global.IsRemoved(p.vertexMap[i])) removedLocal.push_back(static_cast<uint16_t>(i));
        const VertexRemoval local(removedLocal);
        local.EraseFrom(p.vertexMap);
        for (uint16_t& g : p.vertexMap) g = global.NewIndex(g);
        if (p.hasVertexWeights) local.EraseFrom(p.vertexWeights);
        if (p.hasBoneIndices) local.EraseFrom(p.boneIndices);
        p.numVertices = static_cast<uint16_t>(p.numVertices > local.Count() ? p.numVertices - local.Count() : 0);

        // The Special Edition form holds shape indices in both triangle lists.
        const VertexRemoval& map = p.trianglesCopy.empty() ? local : global;
        size_t kept = 0;
        for (Triangle t : p.triangles)
            if (map.Remap(t)) p.triangles[kept++] = t;
        const size_t erased = p.triangles.size() - kept;
        p.triangles.resize(kept);
        p.numTriangles = static_cast<uint16_t>(p.numTriangles > erased ? p.numTriangles - erased : 0);
        if (!p.trianglesCopy.empty()) p.trianglesCopy = p.triangles;
    }
    VertexRemoval(sortedIndices, static_cast<uint32_t>(vertexData.size())).EraseFrom(vertexData);
    numVertices = static_cast<uint32_t>(vertexData.size());
}

void RegisterSkinBlocks(NiFactoryRegistry& r) {
    r.Add<NiSkinInstance, BSDismemberSkinInstance, NiSkinData, NiSkinPartition>();
    r.Add<BSSkinInstance>("BSSkin::Instance");
    r.Add<BSSkinBoneData>("BSSkin::BoneData");
}

}  // namespace kelvane
