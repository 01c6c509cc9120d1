// Capturing the geometry of a document's shapes in one form for both shape families.
#include "optimize/ShapeCapture.h"

#include <algorithm>
#include <span>

#include "geometry/PerThread.h"
#include "geometry/Strips.h"
#include "nif/Geometry.h"
#include "nif/Scene.h"
#include "nif/Shaders.h"
#include "nif/Shapes.h"
#include "nif/Skin.h"
#include "optimize/SkinModel.h"
#include "optimize/SmallSort.h"

namespace kelvane {
namespace {

/// Bit 12 of a lighting shader's first flags.
constexpr uint32_t kModelSpaceNormalsFlag = 0x1000;

using Influence = ShapeGeometry::Influence;

/// ByteToUnit for every byte, looked up rather than worked out per component.
const std::array<float, 256>& UnitTable() {
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int b = 0; b < 256; ++b) t[static_cast<size_t>(b)] = ByteToUnit(static_cast<uint8_t>(b));
        return t;
    }();
    return table;
}

/// A colour byte as a fraction, b / 255 (the same float division, looked up).
const std::array<float, 256>& ChannelTable() {
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int b = 0; b < 256; ++b) t[static_cast<size_t>(b)] = static_cast<float>(b) / 255.0f;
        return t;
    }();
    return table;
}

Vector3 Unpack(const std::array<uint8_t, 3>& v) {
    const auto& unit = UnitTable();
    return {unit[v[0]], unit[v[1]], unit[v[2]]};
}

/// A partition triangle's key: its first corner in the top 16 bits, then its body part
/// (-1 none, -2 a partition the body-part list does not cover), then the other corners.
uint64_t PartitionKey(uint64_t triangle, int32_t bodyPart) {
    return ((triangle >> 32) << 48) | (uint64_t{static_cast<uint16_t>(bodyPart)} << 32) | (triangle & 0xFFFFFFFF);
}

/// One vertex's influences: usable weights only, the heaviest four (equal weights keep
/// bone order), scaled to sum to one, in bone order. `list` may be reordered.
ShapeGeometry::VertexWeights LimitInfluences(std::span<Influence> list) {
    ShapeGeometry::VertexWeights out;
    size_t n = 0;
    for (const Influence& i : list)
        if (std::isfinite(i.weight) && i.weight >= SkinModel::kMinWeight) list[n++] = i;
    const auto used = list.first(n);
    if (n > 4) {
        // Heaviest first, equal weights in order.
        SmallStableSort(used, [](const Influence& a, const Influence& b) { return a.weight > b.weight; });
    }
    out.count = static_cast<uint8_t>(std::min<size_t>(n, 4));
    double sum = 0.0;
    for (size_t k = 0; k < out.count; ++k) sum += used[k].weight;
    for (size_t k = 0; k < out.count; ++k) {
        // Inserted in bone order (four at most).
        // Weights that already sum to one (a vertex bound to one bone, say) keep their
        // value: w / 1 is w.
        const bool scale = sum > 0.0 && sum != 1.0;
        const Influence i{used[k].bone, scale ? static_cast<float>(used[k].weight / sum) : used[k].weight};
        size_t at = k;
        for (; at > 0 && out.list[at - 1].bone > i.bone; --at) out.list[at] = out.list[at - 1];
        out.list[at] = i;
    }
    return out;
}

/// LimitInfluences for at most four influences (a packed vertex's or a partition's):
/// none to drop for the count, so no ordering by weight. Written straight into `out`
/// (every entry: those past the count are empty).
void LimitFew(const std::array<Influence, 4>& list, size_t n, ShapeGeometry::VertexWeights& out) {
    std::array<Influence, 4> used{};
    size_t count = 0;
    double sum = 0.0;
    for (size_t k = 0; k < n; ++k) {
        const Influence i = list[k];
        if (!(std::isfinite(i.weight) && i.weight >= SkinModel::kMinWeight)) continue;
        // Inserted in bone order (four at most; a bone listed twice keeps its order).
        size_t at = count++;
        for (; at > 0 && used[at - 1].bone > i.bone; --at) used[at] = used[at - 1];
        used[at] = i;
        sum += i.weight;
    }
    // Weights that already sum to one (a vertex bound to one bone, say) keep their value.
    if (sum > 0.0 && sum != 1.0)
        for (size_t k = 0; k < count; ++k) used[k].weight = static_cast<float>(used[k].weight / sum);
    out.list = used;
    out.count = static_cast<uint8_t>(count);
}

/// Influences gathered vertex by vertex in any order, then limited per vertex.
class InfluenceGather {
public:
    explicit InfluenceGather(size_t vertices) : counts_(vertices + 1, 0) {}
    void Add(uint32_t vertex, uint16_t bone, float weight) {
        if (vertex + 1 >= counts_.size()) return;
        if (entries_.empty()) entries_.reserve(4 * (counts_.size() - 1));
        entries_.push_back({vertex, {bone, weight}});
        ++counts_[vertex + 1];
    }
    std::vector<ShapeGeometry::VertexWeights> Limit() {
        // A counting sort by vertex keeps each vertex's influences in the order added.
        for (size_t i = 1; i < counts_.size(); ++i) counts_[i] += counts_[i - 1];
        std::vector<Influence> sorted(entries_.size());
        std::vector<uint32_t> at(counts_.begin(), counts_.end() - 1);
        for (const auto& [vertex, influence] : entries_) sorted[at[vertex]++] = influence;
        std::vector<ShapeGeometry::VertexWeights> out(counts_.size() - 1);
        for (size_t v = 0; v + 1 < counts_.size(); ++v)
            out[v] = LimitInfluences(std::span(sorted).subspan(counts_[v], counts_[v + 1] - counts_[v]));
        return out;
    }

private:
    std::vector<uint32_t> counts_;
    std::vector<std::pair<uint32_t, Influence>> entries_;
};

/// A legacy shape's weights from its skin partition, the four-influence form the game
/// draws with (the skin data may say otherwise). The first partition holding a vertex
/// gives its weights. False when there is no partition with weights.
bool PartitionWeights(NifDocument& doc, const NiSkinInstance& instance, std::span<const uint16_t> toSorted,
                      std::vector<ShapeGeometry::VertexWeights>& weights, size_t numVertices) {
    const auto* partition = doc.GetBlock<NiSkinPartition>(instance.skinPartitionRef.index);
    if (!partition || partition->partitions.empty()) return false;
    for (const NiSkinPartition::Partition& p : partition->partitions)
        if (!p.hasVertexWeights || !p.hasBoneIndices) return false;
    std::vector<uint8_t>& seen = PerThread<std::vector<uint8_t>>([] { return std::vector<uint8_t>{}; });
    seen.assign(numVertices, 0);
    for (const NiSkinPartition::Partition& p : partition->partitions) {
        const size_t n = std::min({p.vertexMap.size(), p.vertexWeights.size(), p.boneIndices.size()});
        for (size_t i = 0; i < n; ++i) {
            const uint16_t v = p.vertexMap[i];
            if (v >= seen.size() || seen[v]) continue;
            seen[v] = 1;
            std::array<Influence, 4> list;
            size_t count = 0;
            for (int k = 0; k < 4; ++k) {
                const uint8_t local = p.boneIndices[i][k];
                if (p.vertexWeights[i][k] == 0.0f || local >= p.bones.size() || p.bones[local] >= toSorted.size())
                    continue;
                list[count++] = {toSorted[p.bones[local]], p.vertexWeights[i][k]};
            }
            LimitFew(list, count, weights[v]);
        }
    }
    return true;
}

/// The calling thread's scratch lists for one capture.
struct CaptureScratch {
    std::vector<std::string_view> names;
    std::vector<uint32_t> order;
    std::vector<uint16_t> toSorted;
    std::vector<Triangle> triangles;
};

CaptureScratch& Scratch() {
    return PerThread<CaptureScratch>([] { return CaptureScratch{}; });
}

void CaptureSkin(NifDocument& doc, NiShape& shape, const RecordLists* records, ShapeGeometry& g) {
    auto* instance = doc.GetBlock<NiSkinInstance>(shape.GetSkinInstanceRef());
    if (!instance) return;
    g.skinned = true;
    // Bone list order to sorted-name order; a name listed twice goes to its first place.
    CaptureScratch& scratch = Scratch();
    std::vector<std::string_view>& names = scratch.names;
    names.clear();
    for (int32_t ref : instance->boneRefs.indices) {
        const auto* node = doc.GetBlock<NiAVObject>(ref);
        names.push_back(node ? std::string_view(node->name.text) : std::string_view());
    }
    std::vector<uint32_t>& order = scratch.order;
    order.resize(names.size());
    for (size_t i = 0; i < names.size(); ++i) order[i] = static_cast<uint32_t>(i);
    std::sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) { return names[x] < names[y]; });
    g.bones.resize(names.size());
    std::vector<uint16_t>& toSorted = scratch.toSorted;
    toSorted.resize(names.size());
    for (size_t k = 0; k < order.size(); ++k) {
        g.bones[k].assign(names[order[k]]);
        const bool repeat = k > 0 && names[order[k]] == names[order[k - 1]];
        toSorted[order[k]] = repeat ? toSorted[order[k - 1]] : static_cast<uint16_t>(k);
    }

    g.weights.assign(g.numVertices, {});
    if (auto* packed = dynamic_cast<BSTriShape*>(&shape)) {
        g.halfWeights = true;
        const size_t bones = toSorted.size();
        const bool fromBytes = records && records->weights.size() == packed->vertexData.size();
        const size_t vertices = std::min<size_t>(g.numVertices, packed->vertexData.size());
        for (size_t v = 0; v < vertices; ++v) {
            const PackedVertex& pv = packed->vertexData[v];
            const std::array<float, 4>& weights = fromBytes ? records->weights[v] : pv.boneWeights;
            const std::array<uint8_t, 4>& indices = fromBytes ? records->bones[v] : pv.boneIndices;
            std::array<Influence, 4> list;
            size_t n = 0;
            for (int k = 0; k < 4; ++k)
                if (weights[k] != 0.0f && indices[k] < bones) list[n++] = {toSorted[indices[k]], weights[k]};
            LimitFew(list, n, g.weights[v]);
        }
    } else if (PartitionWeights(doc, *instance, toSorted, g.weights, g.numVertices)) {
        // what the game draws a legacy shape with
    } else if (auto* data = doc.GetBlock<NiSkinData>(instance->dataRef.index)) {
        InfluenceGather gather(g.numVertices);
        for (size_t b = 0; b < data->bones.size() && b < toSorted.size(); ++b)
            for (const SkinWeight& w : data->bones[b].vertexWeights) gather.Add(w.index, toSorted[b], w.weight);
        g.weights = gather.Limit();
    }

    const auto* dismember = dynamic_cast<const BSDismemberSkinInstance*>(instance);
    if (dismember)
        for (const BodyPartInfo& info : dismember->partitions) g.bodyParts.push_back(info.bodyPart);
    std::sort(g.bodyParts.begin(), g.bodyParts.end());
    g.bodyParts.erase(std::unique(g.bodyParts.begin(), g.bodyParts.end()), g.bodyParts.end());

    auto* partition = doc.GetBlock<NiSkinPartition>(instance->skinPartitionRef.index);
    if (!partition) return;
    // The Special Edition keeps partition triangles in shape indices.
    const bool shapeIndices = VerticesInPartition(doc.header.version) && dynamic_cast<BSTriShape*>(&shape);
    size_t listed = 0;
    for (const NiSkinPartition::Partition& part : partition->partitions) listed += part.triangles.size();
    g.partitionTriangles.reserve(listed);
    std::vector<Triangle> fromStrips;
    for (size_t p = 0; p < partition->partitions.size(); ++p) {
        const NiSkinPartition::Partition* part = &partition->partitions[p];
        // A partition of strips counts as the triangles they make (the partition itself,
        // with its vertex data, is not copied for that).
        const std::vector<Triangle>* triangles = &part->triangles;
        if (!part->strips.empty()) {
            fromStrips = StripsToTriangles(part->strips);
            triangles = &fromStrips;
        }
        const int32_t key =
            dismember ? (p < dismember->partitions.size() ? dismember->partitions[p].bodyPart : -2) : -1;
        const auto& map = part->vertexMap;
        if (shapeIndices) {
            for (const Triangle& t : *triangles) g.partitionTriangles.push_back(PartitionKey(CornersKey(t), key));
        } else {
            for (const Triangle& t : *triangles)
                if (t.p1 < map.size() && t.p2 < map.size() && t.p3 < map.size())
                    g.partitionTriangles.push_back(PartitionKey(CornersKey({map[t.p1], map[t.p2], map[t.p3]}), key));
        }
    }
}

/// Empties `g` as a new one is, keeping the lists' storage for the next capture.
void Reset(ShapeGeometry& g) {
    ShapeGeometry kept = std::move(g);
    g = ShapeGeometry{};
    const auto reuse = [](auto& list, auto& from) {
        from.clear();
        list.swap(from);
    };
    reuse(g.positions, kept.positions);
    reuse(g.normals, kept.normals);
    reuse(g.tangents, kept.tangents);
    reuse(g.bitangents, kept.bitangents);
    reuse(g.uvs, kept.uvs);
    reuse(g.colors, kept.colors);
    reuse(g.triangles, kept.triangles);
    reuse(g.weights, kept.weights);
    reuse(g.partitionTriangles, kept.partitionTriangles);
    reuse(g.bodyParts, kept.bodyParts);
}

/// The triangles as stored: the comparison turns them only where two lists differ.
void SetKeys(std::span<const Triangle> tris, std::vector<uint64_t>& keys) {
    keys.resize(tris.size());
    for (size_t i = 0; i < tris.size(); ++i) keys[i] = CornersKey(tris[i]);
}

/// A packed shape's attributes from the bytes' own view of its records.
/// The lists are taken over (each of `l`'s is left with storage of `g`'s for reuse).
void FromLists(const BSTriShape& packed, RecordLists& l, bool tangents, ShapeGeometry& g) {
    const size_t n = packed.vertexData.size();
    g.positions.swap(l.positions);
    if (packed.HasNormals()) g.normals.swap(l.normals);
    if (packed.HasUVs()) g.uvs.swap(l.uvs);
    if (packed.HasVertexColors()) {
        const auto& channel = ChannelTable();
        g.colors.resize(n);
        for (size_t i = 0; i < n; ++i) {
            const ByteColor4& c = packed.vertexData[i].color;
            g.colors[i] = {channel[c.r], channel[c.g], channel[c.b], channel[c.a]};
        }
    }
    g.hasTangents = packed.HasNormals() && packed.HasTangents();
    if (g.hasTangents && tangents) {
        g.tangents.swap(l.tangents);
        g.bitangents.swap(l.bitangents);
    }
}

void CaptureShape(NifDocument& doc, NiShape& shape, const CaptureOptions& options, ShapeGeometry& g) {
    Reset(g);
    g.name = shape.name.text;
    g.type = std::string(shape.BlockName());
    RecordLists& lists = PerThread<RecordLists>([] { return RecordLists{}; });
    const RecordLists* records = nullptr;
    bool layoutDisagrees = false, measured = false;
    auto* packedShape = dynamic_cast<BSTriShape*>(&shape);
    if (packedShape && !options.bytes.empty() && VerticesInPartition(doc.header.version)) {
        if (ReadRecordsFromBytes(doc, options.bytes, *packedShape, lists))
            records = &lists;
        else
            layoutDisagrees = true;
    }
    if (packedShape && records) {
        BSTriShape* packed = packedShape;
        // Measured before the capture takes the lists over.
        if (options.properties) {
            options.properties->push_back(MeasureShape(doc, shape, records, options.measure));
            measured = true;
        }
        g.numVertices = static_cast<uint32_t>(packed->vertexData.size());
        g.halfPositions = !packed->FullPositionsAt(doc.header.version);
        g.halfUVs = g.byteVectors = true;
        FromLists(*packed, lists, options.tangents, g);
        SetKeys(packed->triangles, g.triangles);
    } else if (auto* packed = packedShape) {
        g.numVertices = static_cast<uint32_t>(packed->vertexData.size());
        g.halfPositions = !packed->FullPositionsAt(doc.header.version);
        g.halfUVs = g.byteVectors = true;
        // One pass over the records, unpacked as the shape's own accessors do.
        const auto& decoded = packed->vertexData;
        const bool normals = packed->HasNormals(), uvs = packed->HasUVs(), colors = packed->HasVertexColors();
        const auto& unit = UnitTable();
        const auto& channel = ChannelTable();
        g.positions.resize(decoded.size());
        if (normals) g.normals.resize(decoded.size());
        if (uvs) g.uvs.resize(decoded.size());
        if (colors) g.colors.resize(decoded.size());
        for (size_t i = 0; i < decoded.size(); ++i) {
            const PackedVertex& v = decoded[i];
            g.positions[i] = v.position;
            if (normals) g.normals[i] = {unit[v.normal[0]], unit[v.normal[1]], unit[v.normal[2]]};
            if (uvs) g.uvs[i] = v.uv;
            if (colors) g.colors[i] = {channel[v.color.r], channel[v.color.g], channel[v.color.b], channel[v.color.a]};
        }
        g.hasTangents = packed->HasNormals() && packed->HasTangents();
        if (g.hasTangents && options.tangents) {
            g.tangents.resize(decoded.size());
            g.bitangents.resize(decoded.size());
            for (size_t i = 0; i < decoded.size(); ++i) {
                const PackedVertex& v = decoded[i];
                g.tangents[i] = Unpack(v.tangent);
                g.bitangents[i] = {v.bitangentX, unit[v.bitangentY], unit[v.bitangentZ]};
            }
        }
        SetKeys(packed->triangles, g.triangles);
    } else if (NiGeometryData* data = doc.GetBlock<NiGeometryData>(shape.GetDataRef())) {
        const size_t n = std::min<size_t>(data->numVertices, data->vertices.size());
        g.numVertices = data->numVertices;
        g.positions.assign(data->vertices.begin(), data->vertices.begin() + static_cast<std::ptrdiff_t>(n));
        if (data->hasNormals) g.normals = data->normals;
        g.hasTangents = data->hasNormals && (data->vectorFlags & 0xF000) != 0;
        if (g.hasTangents && options.tangents) {
            g.tangents = data->tangents;
            g.bitangents = data->bitangents;
        }
        if (!data->uvSets.empty()) g.uvs = data->uvSets[0];
        if (data->hasVertexColors) g.colors = data->vertexColors;
        if (const auto* list = dynamic_cast<const NiTriShapeData*>(data)) {
            SetKeys(list->triangles, g.triangles);  // what its GetTriangles gives, without the copy
        } else {
            std::vector<Triangle>& tris = Scratch().triangles;
            data->GetTriangles(tris);
            SetKeys(tris, g.triangles);
        }
    }
    if (const auto* lighting = dynamic_cast<const BSLightingShaderProperty*>(GetShaderProperty(doc, &shape)))
        g.modelSpaceNormals = (lighting->shaderFlags1 & kModelSpaceNormalsFlag) != 0;
    CaptureSkin(doc, shape, records, g);
    if (options.properties && !measured) {
        options.properties->push_back(MeasureShape(doc, shape, nullptr, options.measure));
        options.properties->back().layoutDisagrees = layoutDisagrees;
    }
}

}  // namespace

std::vector<ShapeGeometry> CaptureShapes(NifDocument& doc, const CaptureOptions& options) {
    std::vector<ShapeGeometry> out;
    CaptureShapes(doc, out, options);
    return out;
}

void CaptureShapes(NifDocument& doc, std::vector<ShapeGeometry>& out, const CaptureOptions& options) {
    const std::vector<NiShape*> shapes = GetShapes(doc);
    out.resize(shapes.size());
    if (options.properties) options.properties->clear();
    for (size_t i = 0; i < shapes.size(); ++i) CaptureShape(doc, *shapes[i], options, out[i]);
}

}  // namespace kelvane
