#include "optimize/Convert.h"

#include "nif/Geometry.h"
#include "nif/Shapes.h"
#include "nif/Skin.h"
#include "optimize/Cleanup.h"
#include "optimize/ShapeNames.h"
#include "optimize/SkinPartitions.h"
#include "optimize/TangentTransfer.h"

namespace kelvane {
namespace {

constexpr size_t kMaxPackedTriangles = 0xFFFF;

/// The fields every rebuilt shape takes over from the one it replaces.
void CopyShapeFields(const NiShape& from, NiShape& to) {
    to.name = from.name;
    to.controllerRef = from.controllerRef;
    to.extraDataRefs = from.extraDataRefs;
    to.propertyRefs = from.propertyRefs;
    to.collisionRef = from.collisionRef;
    to.SetSkinInstanceRef(from.GetSkinInstanceRef());
    to.SetShaderPropertyRef(from.GetShaderPropertyRef());
    to.SetAlphaPropertyRef(from.GetAlphaPropertyRef());
    to.flags = from.flags;
    to.transform = from.transform;
}

/// The skin instance and partition of a shape, when both resolve.
struct SkinBlocks {
    NiSkinInstance* instance = nullptr;
    NiSkinData* data = nullptr;
    NiSkinPartition* partition = nullptr;
};

SkinBlocks FindSkin(NifDocument& doc, const NiShape& shape) {
    SkinBlocks s;
    s.instance = doc.GetBlock<NiSkinInstance>(shape.GetSkinInstanceRef());
    if (s.instance) {
        s.data = doc.GetBlock<NiSkinData>(s.instance->dataRef.index);
        s.partition = doc.GetBlock<NiSkinPartition>(s.instance->skinPartitionRef.index);
    }
    return s;
}

/// Only triangle and strip shapes (and the segmented kind) change form; particles, lines
/// and the LOD shape keep theirs.
bool IsConvertibleLegacyShape(const NiShape* shape) {
    const std::string_view n = shape->BlockName();
    return n == "NiTriShape" || n == "NiTriStrips" || n == "BSSegmentedTriShape";
}

/// Packed shape: partition weights and bone indices into the vertices, partition
/// triangles from local to shape indices (in both triangle lists).
void MovePartitionsToShape(NiSkinPartition& partition, BSTriShape& shape) {
    const uint32_t numVertices = shape.GetNumVertices();
    for (auto& part : partition.partitions) {
        const size_t mapped = std::min<size_t>(part.vertexMap.size(), part.numVertices);
        for (size_t v = 0; v < mapped; ++v) {
            const uint16_t g = part.vertexMap[v];
            if (g >= numVertices) continue;
            PackedVertex& vertex = shape.vertexData[g];
            if (part.hasVertexWeights && v < part.vertexWeights.size())
                for (int k = 0; k < 4; ++k) vertex.boneWeights[k] = part.vertexWeights[v][k];
            if (part.hasBoneIndices && v < part.boneIndices.size())
                for (int k = 0; k < 4; ++k) {
                    const uint8_t local = part.boneIndices[v][k];
                    if (local < part.bones.size()) vertex.boneIndices[k] = static_cast<uint8_t>(part.bones[local] & 0xFF);
                }
        }
        std::vector<Triangle> mappedTris;
        mappedTris.reserve(part.triangles.size());
        for (const Triangle& t : part.triangles) {
            if (t.p1 >= part.vertexMap.size() || t.p2 >= part.vertexMap.size() || t.p3 >= part.vertexMap.size())
                continue;
            mappedTris.push_back(Triangle{part.vertexMap[t.p1], part.vertexMap[t.p2], part.vertexMap[t.p3]}.Turned());
        }
        part.triangles = mappedTris;
        part.trianglesCopy = std::move(mappedTris);
        part.numTriangles = static_cast<uint16_t>(part.triangles.size());
    }
}

/// Legacy shape: partition triangles from shape indices back to partition-local ones.
/// A corner the vertex map does not hold drops its triangle.
void MovePartitionsToLegacy(NiSkinPartition& partition) {
    for (auto& part : partition.partitions) {
        std::unordered_map<uint16_t, uint16_t> local;
        for (size_t i = 0; i < part.vertexMap.size(); ++i)
            local.try_emplace(part.vertexMap[i], static_cast<uint16_t>(i));
        std::vector<Triangle> out;
        out.reserve(part.triangles.size());
        for (const Triangle& t : part.triangles) {
            auto a = local.find(t.p1), b = local.find(t.p2), c = local.find(t.p3);
            if (a == local.end() || b == local.end() || c == local.end()) continue;
            out.push_back(Triangle{a->second, b->second, c->second}.Turned());
        }
        part.triangles = std::move(out);
        part.numTriangles = static_cast<uint16_t>(part.triangles.size());
        part.trianglesCopy.clear();
    }
}

void ConvertForward(NifDocument& doc, OptimizeResult& result, const OptimizeOptions& options, NiShape& src) {
    if (!IsConvertibleLegacyShape(&src)) return;
    auto* data = doc.GetBlock<NiGeometryData>(src.GetDataRef());
    if (!data) return;
    const std::string name = src.name.text;
    const int32_t index = doc.IndexOf(&src);

    // Gather the source geometry; triangles naming a vertex past the data are dropped.
    const std::vector<Vector3> positions = data->vertices;
    const uint32_t numVertices = static_cast<uint32_t>(positions.size());
    std::vector<Vector3> normals = data->normals;
    const std::vector<Vector2>* uvs = data->uvSets.empty() ? nullptr : &data->uvSets[0];
    std::vector<Triangle> triangles;
    data->GetTriangles(triangles);
    std::erase_if(triangles, [&](const Triangle& t) {
        return t.p1 >= numVertices || t.p2 >= numVertices || t.p3 >= numVertices;
    });
    const std::vector<Color4> colors = data->vertexColors;
    const TangentFrames sourceTangents = StoredTangents(*data);
    if (triangles.size() > kMaxPackedTriangles) {
        AddOnce(result.shapesFailed, name);
        return;
    }

    const bool keepColors = KeepVertexColors(doc, src, colors, result, name);
    const bool dropNormals = DropModelSpaceNormals(doc, src, !normals.empty(), result, name);
    if (dropNormals) normals.clear();
    if (options.removeParallax) RemoveParallax(doc, src, result, name);
    const bool eyeData = ShaderWantsEyeData(doc, src);

    const bool segmented = src.BlockName() == "BSSegmentedTriShape";
    std::unique_ptr<BSTriShape> shape;
    if (segmented) {
        shape = std::make_unique<BSSubIndexTriShape>();
    } else if (options.headParts) {
        shape = std::make_unique<BSDynamicTriShape>();
    } else {
        shape = std::make_unique<BSTriShape>();
    }
    CopyShapeFields(src, *shape);
    shape->Create(&positions, &triangles, uvs, normals.empty() ? nullptr : &normals);
    shape->flags = src.flags;  // creation resets them
    if (segmented) {
        auto& to = static_cast<BSSubIndexTriShape&>(*shape);
        const auto& from = static_cast<const BSSegmentedTriShape&>(src);
        to.segmentsSSE.clear();
        for (const auto& s : from.segments) to.segmentsSSE.push_back({s.flags, s.startIndex, s.numPrimitives});
        to.numSegmentsSSE = static_cast<uint32_t>(to.segmentsSSE.size());
    }
    const bool skinned = src.IsSkinned();
    if (!skinned || !options.calcBounds) shape->SetBounds(data->bounds);

    if (shape->GetNumVertices() > 0) {
        if (keepColors) {
            shape->SetVertexColors(true);
            const size_t n = std::min<size_t>(colors.size(), shape->vertexData.size());
            for (size_t i = 0; i < n; ++i) {
                ByteColor4& c = shape->vertexData[i].color;
                c = {ColorComponentToByte(colors[i].r), ColorComponentToByte(colors[i].g),
                     ColorComponentToByte(colors[i].b), ColorComponentToByte(colors[i].a)};
            }
        }
        ApplyOptimizeKeep(doc, *shape, positions, normals.empty() ? nullptr : &normals, triangles);
        if (skinned) {
            shape->SetSkinned(true);
            SkinBlocks skin = FindSkin(doc, src);
            if (skin.instance && !skin.partition && skin.data)
                skin.partition = AddSinglePartition(doc, *skin.instance, *shape);
            if (!skin.instance || !skin.data) {
                AddOnce(result.shapesFailed, name);
            } else if (skin.partition) {
                if (TriangulatePartitions(doc, src)) AddOnce(result.shapesPartitionsTriangulated, name);
                MovePartitionsToShape(*skin.partition, *shape);
            }
        } else {
            shape->SetSkinned(false);
        }
    } else {
        shape->SetVertices(false);
    }
    // The source's own tangent space is kept; only a shape without one gets computed tangents.
    const bool tangentsKept = shape->GetNumVertices() > 0 && PutTangents(*shape, sourceTangents);
    if (!tangentsKept && shape->HasTangents()) AddOnce(result.shapesTangentsAdded, name);
    if (!segmented && options.headParts && eyeData) shape->vertexDesc.SetFlag(VertexFlags::kEyeData, true);

    BSTriShape* placed = shape.get();
    doc.ReplaceBlock(index, std::move(shape));
    RebuildSkinPartitions(doc, *placed);
}

void ConvertBackward(NifDocument& doc, OptimizeResult& result, const OptimizeOptions& options, NiShape& shapeIn) {
    auto* src = dynamic_cast<BSTriShape*>(&shapeIn);
    if (!src) return;
    const std::string name = src->name.text;
    const int32_t index = doc.IndexOf(src);

    const std::vector<Vector3> positions = src->GetPositions();
    std::vector<Vector3> normals;
    if (const auto* n = src->GetNormals()) normals = *n;
    std::vector<Vector2> uvs;
    if (const auto* u = src->GetUVs()) uvs = *u;
    std::vector<Color4> colors;
    if (const auto* c = src->GetColors()) colors = *c;
    std::vector<Triangle> triangles;
    src->GetTriangles(triangles);
    const TangentFrames sourceTangents = StoredTangents(*src);

    const bool keepColors = KeepVertexColors(doc, *src, colors, result, name);
    if (DropModelSpaceNormals(doc, *src, !normals.empty(), result, name)) normals.clear();
    if (options.removeParallax) RemoveParallax(doc, *src, result, name);

    auto dataBlock = std::make_unique<NiTriShapeData>();
    NiTriShapeData* data = dataBlock.get();
    const int32_t dataIndex = doc.AddBlock(std::move(dataBlock));
    const bool segmented = dynamic_cast<BSSubIndexTriShape*>(src) != nullptr;
    std::unique_ptr<NiTriShape> shape =
        segmented ? std::make_unique<BSSegmentedTriShape>() : std::make_unique<NiTriShape>();
    shape->SetDataRef(dataIndex);
    shape->SetGeomData(data);
    data->Create(&positions, &triangles, uvs.empty() ? nullptr : &uvs, normals.empty() ? nullptr : &normals);
    CopyShapeFields(*src, *shape);
    if (segmented) {
        auto& to = static_cast<BSSegmentedTriShape&>(*shape);
        const auto& from = static_cast<const BSSubIndexTriShape&>(*src);
        to.segments.clear();
        for (const auto& s : from.segmentsSSE) to.segments.push_back({s.flags, s.startIndex, s.numPrimitives});
        to.numSegments = static_cast<uint32_t>(to.segments.size());
    }
    const bool skinned = src->IsSkinned();
    if (!skinned || !options.calcBounds) data->bounds = src->GetBounds();

    if (data->numVertices > 0) {
        if (keepColors) {
            data->SetVertexColors(true);
            const size_t n = std::min<size_t>(colors.size(), data->vertexColors.size());
            std::copy_n(colors.begin(), n, data->vertexColors.begin());
        }
        if (skinned) {
            SkinBlocks skin = FindSkin(doc, *src);
            if (skin.partition) {
                if (TriangulatePartitions(doc, *src)) AddOnce(result.shapesPartitionsTriangulated, name);
                MovePartitionsToLegacy(*skin.partition);
            }
        }
    } else {
        data->SetVertices(false);
    }
    // As in the forward direction: the packed shape's tangent space goes into the data's lists.
    const bool tangentsKept = data->numVertices > 0 && PutTangents(*data, sourceTangents);
    if (!tangentsKept && data->HasTangents()) AddOnce(result.shapesTangentsAdded, name);

    NiTriShape* placed = shape.get();
    doc.ReplaceBlock(index, std::move(shape));
    RebuildSkinPartitions(doc, *placed);
}

}  // namespace

void ConvertForTarget(NifDocument& doc, OptimizeResult& result, const OptimizeOptions& options) {
    result.Clear();
    const NiFileVersion& v = doc.header.version;
    const NiFileVersion& t = options.targetVersion;
    if (t.fileVersion != 0x14020007) {
        result.versionMismatch = true;
        return;
    }
    const bool forward = t.streamVersion == 100 && v.fileVersion == t.fileVersion && v.streamVersion == 83;
    const bool backward = t.streamVersion == 83 && v.fileVersion == t.fileVersion && v.streamVersion == 100;
    if (!forward && !backward) {
        result.versionMismatch = true;
        return;
    }
    if (!doc.terrainFile) result.dupesMadeUnique = MakeShapeNamesUnique(doc);
    doc.header.version = t;

    const std::vector<NiShape*> shapes = GetShapes(doc);
    for (NiShape* shape : shapes) {
        if (forward) {
            ConvertForward(doc, result, options, *shape);
        } else {
            ConvertBackward(doc, result, options, *shape);
        }
    }

    const int32_t root = doc.IndexOf(GetRootNode(doc));
    if (forward) {
        if (!doc.hasUnknownBlocks) {
            bool deleted = false;
            doc.DeleteUnreferencedBlocks(root, deleted);
        }
        doc.DeleteBlocksOfType("NiTriStripsData");
        doc.DeleteBlocksOfType("NiTriShapeData");
    } else {
        if (!doc.hasUnknownBlocks) {
            bool deleted = false;
            doc.DeleteUnreferencedBlocks(root, deleted);
        }
        doc.SortBlocks();
    }
}

}  // namespace kelvane
