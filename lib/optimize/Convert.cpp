// The conversion rebuilds every triangle and strip shape in the form of the target edition:
// legacy shapes with a geometry data block become packed shapes (BSTriShape and kin) for the
// Special Edition, and packed shapes become legacy ones for the old edition. Each shape
// takes one road in either direction: its context is gathered, the clean-up passes run on
// it, and the new shape is built from what they left; blocks nothing refers to any more are
// removed at the end.
#include "optimize/Convert.h"

#include "optimize/HeadParts.h"

#include <algorithm>

#include "nif/Geometry.h"
#include "nif/Scene.h"
#include "nif/Shapes.h"
#include "nif/Skin.h"
#include "optimize/Cleanup.h"
#include "optimize/LocalIndex.h"
#include "optimize/ShapeNames.h"
#include "optimize/SkinPartitions.h"
#include "optimize/TangentTransfer.h"

namespace kelvane {
namespace {

constexpr size_t kMaxPackedTriangles = 0xFFFF;

/// Lists `name` among the shapes that could not be converted, once.
void Fail(OptimizeResult& result, const std::string& name) {
    if (std::find(result.shapesFailed.begin(), result.shapesFailed.end(), name) == result.shapesFailed.end())
        result.shapesFailed.push_back(name);
}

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

/// Segments from one shape form to the other; both keep flags, start and primitive count.
template <class From, class To>
void CopySegments(const std::vector<From>& from, std::vector<To>& to, uint32_t& count) {
    to.clear();
    for (const From& seg : from) to.push_back({seg.flags, seg.startIndex, seg.numPrimitives});
    count = static_cast<uint32_t>(to.size());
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
                    if (local < part.bones.size())
                        vertex.boneIndices[k] = static_cast<uint8_t>(part.bones[local] & 0xFF);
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
        std::vector<Triangle> out;
        out.reserve(part.triangles.size());
        {
            const LocalIndex local(part.vertexMap);
            for (const Triangle& t : part.triangles) {
                const int32_t a = local.Find(t.p1), b = local.Find(t.p2), c = local.Find(t.p3);
                if (a < 0 || b < 0 || c < 0) continue;
                out.push_back(
                    Triangle{static_cast<uint16_t>(a), static_cast<uint16_t>(b), static_cast<uint16_t>(c)}.Turned());
            }
        }
        part.triangles = std::move(out);
        part.numTriangles = static_cast<uint16_t>(part.triangles.size());
        part.trianglesCopy.clear();
    }
}

/// Gathers a legacy shape's geometry; false when the shape keeps its form. Triangles
/// naming a vertex past the data are dropped; more triangles than a packed shape holds
/// fail the shape.
bool GatherLegacy(NifDocument& doc, ShapeContext& s, OptimizeResult& result) {
    if (!IsConvertibleLegacyShape(&s.source)) return false;
    auto* data = doc.GetBlock<NiGeometryData>(s.source.GetDataRef());
    if (!data) return false;
    s.positions = data->vertices;
    const uint32_t numVertices = static_cast<uint32_t>(s.positions.size());
    s.normals = data->normals;
    s.hasUVs = !data->uvSets.empty();
    if (s.hasUVs) s.uvs = data->uvSets[0];
    data->GetTriangles(s.triangles);
    std::erase_if(s.triangles,
                  [&](const Triangle& t) { return t.p1 >= numVertices || t.p2 >= numVertices || t.p3 >= numVertices; });
    s.colors = data->vertexColors;
    s.sourceTangents = StoredTangents(*data);
    s.bounds = data->bounds;
    s.segmented = s.source.BlockName() == "BSSegmentedTriShape";
    if (s.triangles.size() > kMaxPackedTriangles) {
        Fail(result, s.name);
        return false;
    }
    return true;
}

/// Gathers a packed shape's geometry; false when the shape is not a packed one.
bool GatherPacked(NifDocument&, ShapeContext& s, OptimizeResult&) {
    auto* src = dynamic_cast<BSTriShape*>(&s.source);
    if (!src) return false;
    s.positions = src->GetPositions();
    if (const auto* n = src->GetNormals()) s.normals = *n;
    if (const auto* u = src->GetUVs()) s.uvs = *u;
    s.hasUVs = !s.uvs.empty();
    if (const auto* c = src->GetColors()) s.colors = *c;
    src->GetTriangles(s.triangles);
    s.sourceTangents = StoredTangents(*src);
    s.bounds = src->GetBounds();
    s.segmented = dynamic_cast<BSSubIndexTriShape*>(src) != nullptr;
    return true;
}

/// Builds the packed shape that replaces a legacy one.
void BuildPacked(NifDocument& doc, ShapeContext& s, const OptimizerOptions& options, OptimizeResult& result) {
    const NiShape& src = s.source;
    const std::vector<Vector3>* normals = s.normals.empty() ? nullptr : &s.normals;
    std::unique_ptr<BSTriShape> shape;
    if (s.segmented) {
        shape = std::make_unique<BSSubIndexTriShape>();
    } else if (options.headParts == HeadPartsMode::On) {
        shape = std::make_unique<BSDynamicTriShape>();
    } else {
        shape = std::make_unique<BSTriShape>();
    }
    CopyShapeFields(src, *shape);
    // The sphere and tangents creation would compute are not made when the stored ones
    // replace them below.
    ShapeCreateExtras extras;
    extras.bounds = s.skinned && options.calcBounds;
    const size_t created = s.positions.size() < 0x10000 ? s.positions.size() : 0;
    extras.tangents = !(created > 0 && TangentsFit(s.sourceTangents, created, normals && normals->size() == created));
    shape->Create(&s.positions, &s.triangles, s.hasUVs ? &s.uvs : nullptr, normals, extras);
    shape->flags = src.flags;  // creation resets them
    if (s.segmented) {
        auto& to = static_cast<BSSubIndexTriShape&>(*shape);
        CopySegments(static_cast<const BSSegmentedTriShape&>(src).segments, to.segmentsSSE, to.numSegmentsSSE);
    }
    if (!s.skinned || !options.calcBounds) shape->SetBounds(s.bounds);

    if (shape->GetNumVertices() > 0) {
        if (s.keepColors) {
            shape->SetVertexColors(true);
            const size_t n = std::min<size_t>(s.colors.size(), shape->vertexData.size());
            for (size_t i = 0; i < n; ++i) {
                const Color4& from = s.colors[i];
                shape->vertexData[i].color = {ColorComponentToByte(from.r), ColorComponentToByte(from.g),
                                              ColorComponentToByte(from.b), ColorComponentToByte(from.a)};
            }
        }
        ApplyOptimizeKeep(doc, *shape, s.positions, normals, s.triangles);
        if (s.skinned) {
            shape->SetSkinned(true);
            SkinBlocks& skin = s.skin;
            if (skin.instance && !skin.partition && skin.data)
                skin.partition = AddSinglePartition(doc, *skin.instance, *shape);
            if (!skin.instance || !skin.data) {
                Fail(result, s.name);
            } else if (skin.partition) {
                if (TriangulatePartitions(skin)) result.Report(kPassPartitionStrips, s.name);
                MovePartitionsToShape(*skin.partition, *shape);
            }
        } else {
            shape->SetSkinned(false);
        }
    } else {
        shape->SetVertices(false);
    }
    // The source's own tangent space is kept; only a shape without one gets computed tangents.
    const bool tangentsKept = shape->GetNumVertices() > 0 && PutTangents(*shape, s.sourceTangents);
    if (!tangentsKept && !extras.tangents) shape->CalcTangents();  // not expected: the frames did not fit after all
    if (!tangentsKept && shape->HasTangents()) result.Report(kPassTangentsAdded, s.name);
    if (!s.segmented && options.headParts == HeadPartsMode::On && s.eyeData)
        shape->vertexDesc.SetFlag(VertexFlags::kEyeData, true);

    BSTriShape* placed = shape.get();
    doc.ReplaceBlock(s.index, std::move(shape));
    RebuildSkinPartitions(doc, *placed);
}

/// Builds the legacy shape and its data block that replace a packed one.
void BuildLegacy(NifDocument& doc, ShapeContext& s, const OptimizerOptions& options, OptimizeResult& result) {
    const NiShape& src = s.source;
    auto dataBlock = std::make_unique<NiTriShapeData>();
    NiTriShapeData* data = dataBlock.get();
    const int32_t dataIndex = doc.AddBlock(std::move(dataBlock));
    std::unique_ptr<NiTriShape> shape =
        s.segmented ? std::make_unique<BSSegmentedTriShape>() : std::make_unique<NiTriShape>();
    shape->SetDataRef(dataIndex);
    shape->SetGeomData(data);
    data->Create(&s.positions, &s.triangles, s.hasUVs ? &s.uvs : nullptr, s.normals.empty() ? nullptr : &s.normals);
    CopyShapeFields(src, *shape);
    if (s.segmented) {
        auto& to = static_cast<BSSegmentedTriShape&>(*shape);
        CopySegments(static_cast<const BSSubIndexTriShape&>(src).segmentsSSE, to.segments, to.numSegments);
    }
    if (!s.skinned || !options.calcBounds) data->bounds = s.bounds;

    if (data->numVertices > 0) {
        if (s.keepColors) {
            data->SetVertexColors(true);
            const size_t n = std::min<size_t>(s.colors.size(), data->vertexColors.size());
            std::copy_n(s.colors.begin(), n, data->vertexColors.begin());
        }
        if (s.skinned && s.skin.partition) {
            if (TriangulatePartitions(s.skin)) result.Report(kPassPartitionStrips, s.name);
            MovePartitionsToLegacy(*s.skin.partition);
        }
    } else {
        data->SetVertices(false);
    }
    // As in the forward direction: the packed shape's tangent space goes into the data's lists.
    const bool tangentsKept = data->numVertices > 0 && PutTangents(*data, s.sourceTangents);
    if (!tangentsKept && data->HasTangents()) result.Report(kPassTangentsAdded, s.name);

    NiTriShape* placed = shape.get();
    doc.ReplaceBlock(s.index, std::move(shape));
    RebuildSkinPartitions(doc, *placed);
}

/// One direction of the conversion: what a source shape is read as and what replaces it.
struct Direction {
    bool (*gather)(NifDocument&, ShapeContext&, OptimizeResult&);
    void (*build)(NifDocument&, ShapeContext&, const OptimizerOptions&, OptimizeResult&);
};
constexpr Direction kForward{GatherLegacy, BuildPacked};
constexpr Direction kBackward{GatherPacked, BuildLegacy};

/// Plain packed shapes (not dynamic, segmented or LOD ones), which a head part must not keep.
bool HasPlainPackedShapes(const NifDocument& doc) {
    for (const NiShape* shape : GetShapes(doc))
        if (shape->BlockName() == BSTriShape::kTypeName) return true;
    return false;
}

/// Gather, passes, build: the road of one shape in either direction.
void ConvertShape(NifDocument& doc, OptimizeResult& result, const OptimizerOptions& options, NiShape& src,
                  const Direction& direction) {
    ShapeContext shape(doc, src);
    if (!direction.gather(doc, shape, result)) return;
    RunCleanupPasses(doc, shape, options, result);
    direction.build(doc, shape, options, result);
}

}  // namespace

void ConvertForTarget(NifDocument& doc, OptimizeResult& result, const OptimizerOptions& optionsIn) {
    result.Clear();
    // "Automatic" without a path to look at decides from the content alone.
    OptimizerOptions options = optionsIn;
    if (options.headParts == HeadPartsMode::Auto)
        options.headParts = DetectHeadPart(doc, {}).headPart ? HeadPartsMode::On : HeadPartsMode::Off;
    const NiFileVersion& v = doc.header.version;
    const NiFileVersion t = options.TargetVersion();
    if (t.File() != kSkyrimFileVersion) {
        result.versionMismatch = true;
        return;
    }
    // A Special Edition head part converted earlier without dynamic shapes would otherwise be
    // skipped for ever: it goes back to the old form and forward again as a head part.
    const bool alreadyTarget = v.fileVersion == t.fileVersion && v.streamVersion == t.streamVersion;
    if (alreadyTarget && t.Stream() == kSpecialEditionStream && options.headParts == HeadPartsMode::On &&
        HasPlainPackedShapes(doc)) {
        OptimizerOptions back = options;
        back.targetGame = TargetGame::LE;
        back.headParts = HeadPartsMode::Off;
        OptimizeResult backResult;
        ConvertForTarget(doc, backResult, back);
        if (backResult.Failed()) {
            result = std::move(backResult);
            return;
        }
        ConvertForTarget(doc, result, options);
        result.rebuiltAsHeadPart = true;
        return;
    }
    const bool forward = IsSkyrimStream(t, kSpecialEditionStream) && IsSkyrimStream(v, kOldEditionStream);
    const bool backward = IsSkyrimStream(t, kOldEditionStream) && IsSkyrimStream(v, kSpecialEditionStream);
    if (!forward && !backward) {
        result.versionMismatch = true;
        result.expectedSource = IsSkyrimStream(t, kOldEditionStream) ? "Skyrim Special Edition" : "old Skyrim";
        return;
    }
    // A block kept as unread bytes would cross to the other edition in its old layout.
    for (uint32_t i = 0; i < doc.NumBlocks(); ++i) {
        if (!dynamic_cast<const NiUnknown*>(doc.GetBlock(i))) continue;
        const auto& h = doc.header;
        const std::string type = i < h.blockTypeIndices.size() && h.blockTypeIndices[i] < h.blockTypes.size()
                                     ? h.blockTypes[h.blockTypeIndices[i]]
                                     : std::string("of an unknown type");
        result.unreadableBlock = "block " + std::to_string(i) + " (" + type + ")";
        return;
    }
    if (!doc.terrainFile) result.dupesMadeUnique = MakeShapeNamesUnique(doc);
    doc.header.version = t;

    const std::vector<NiShape*> shapes = GetShapes(doc);
    for (NiShape* shape : shapes) ConvertShape(doc, result, options, *shape, forward ? kForward : kBackward);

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
