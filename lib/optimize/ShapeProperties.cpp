#include "optimize/ShapeProperties.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "geometry/PerThread.h"
#include "nif/Geometry.h"
#include "nif/Packing.h"
#include "nif/Scene.h"
#include "nif/Shapes.h"
#include "nif/Skin.h"

namespace kelvane {
namespace {

/// One step of a byte-packed unit component.
constexpr double kByteStep = 1.0 / 127.5;
/// What the game's full-float frames are unit to.
constexpr double kFloatLength = 2e-3;
/// How far from square the game's own frames stray on nearly every vertex: sin 3 degrees.
constexpr double kFrameSquare = 0.0523;

/// A shape's lists, whichever view filled them, and the legacy triangles' scratch.
struct VertexLists : RecordLists {
    std::vector<Triangle> triangles;
};

VertexLists& Scratch() {
    return PerThread<VertexLists>([] { return VertexLists{}; });
}

/// A unit byte as a component, b / 127.5 - 1, looked up.
const std::array<float, 256>& Units() {
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int b = 0; b < 256; ++b) t[static_cast<size_t>(b)] = static_cast<float>(b / 127.5 - 1.0);
        return t;
    }();
    return table;
}

Vector3 Unit(const uint8_t* b) {
    const auto& u = Units();
    return {u[b[0]], u[b[1]], u[b[2]]};
}
float UnitComponent(uint8_t b) { return Units()[b]; }

/// The document's view of a packed shape's records.
void FromRecords(const BSTriShape& shape, RecordLists& out) {
    const auto& records = shape.vertexData;
    const size_t n = records.size();
    const bool normals = shape.HasNormals(), frames = normals && shape.HasTangents(), uvs = shape.HasUVs();
    out.positions.resize(n);
    if (normals) out.normals.resize(n);
    if (frames) out.tangents.resize(n), out.bitangents.resize(n);
    if (uvs) out.uvs.resize(n);
    if (shape.IsSkinned()) out.weights.resize(n), out.bones.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const PackedVertex& v = records[i];
        out.positions[i] = v.position;
        if (normals) out.normals[i] = Unit(v.normal.data());
        if (frames) {
            out.tangents[i] = Unit(v.tangent.data());
            out.bitangents[i] = {v.bitangentX, UnitComponent(v.bitangentY), UnitComponent(v.bitangentZ)};
        }
        if (uvs) out.uvs[i] = v.uv;
        if (!out.weights.empty()) out.weights[i] = v.boneWeights, out.bones[i] = v.boneIndices;
    }
}

// ---------------------------------------------------------------------------------------
// The bytes' own view of packed records: every attribute is taken at the offset the
// record's descriptor gives it (Part of the file form, not of the block reader), so a
// reader and a writer that agree on a wrong slot disagree with this.

uint16_t U16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
uint32_t U32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
float F32(const uint8_t* p) {
    float v;
    std::memcpy(&v, p, 4);
    return v;
}
float Half(const uint8_t* p) { return HalfToFloat(U16(p)); }

constexpr uint16_t kFlagVertex = 0x001, kFlagUVs = 0x002, kFlagNormals = 0x008, kFlagTangents = 0x010,
                   kFlagSkinned = 0x040, kFlagFullPrecision = 0x400;

/// Decodes `count` records of descriptor `desc` from `p` (which holds them all).
/// `fullPositions`: three floats and the bitangent's x as a float, else four halves.
void DecodeRecords(const uint8_t* p, size_t count, uint64_t desc, bool fullPositions, RecordLists& out) {
    const uint16_t flags = static_cast<uint16_t>(desc >> 44);
    const size_t size = (desc & 0xF) * 4;
    const auto offset = [&](int nibble) { return ((desc >> (4 * nibble)) & 0xF) * 4; };
    const bool position = flags & kFlagVertex, uvs = flags & kFlagUVs, normals = flags & kFlagNormals,
               frames = normals && (flags & kFlagTangents), skinned = flags & kFlagSkinned;
    const size_t uvAt = offset(2), normalAt = offset(4), tangentAt = offset(5), skinAt = offset(7);
    out.positions.resize(count);
    if (normals) out.normals.resize(count);
    if (frames) out.tangents.resize(count), out.bitangents.resize(count);
    if (uvs) out.uvs.resize(count);
    if (skinned) out.weights.resize(count), out.bones.resize(count);
    for (size_t i = 0; i < count; ++i, p += size) {
        float bitangentX = 0.0f;
        if (position) {
            if (fullPositions) {
                out.positions[i] = {F32(p), F32(p + 4), F32(p + 8)};
                bitangentX = F32(p + 12);
            } else {
                std::array<float, 4> halves;
                HalvesToFloats4(p, halves.data());
                out.positions[i] = {halves[0], halves[1], halves[2]};
                bitangentX = halves[3];
            }
        }
        if (uvs) out.uvs[i] = {Half(p + uvAt), Half(p + uvAt + 2)};
        if (normals) out.normals[i] = Unit(p + normalAt);
        if (frames) {
            out.tangents[i] = Unit(p + tangentAt);
            // The bitangent rides in the fourth bytes of the normal and tangent slots.
            out.bitangents[i] = {bitangentX, UnitComponent(p[normalAt + 3]), UnitComponent(p[tangentAt + 3])};
        }
        if (skinned) {
            HalvesToFloats4(p + skinAt, out.weights[i].data());
            std::memcpy(out.bones[i].data(), p + skinAt + 8, 4);
        }
    }
}

/// Whether a descriptor's record size and offsets fit inside its record.
bool DescriptorFits(uint64_t desc, bool fullPositions) {
    const uint16_t flags = static_cast<uint16_t>(desc >> 44);
    const size_t size = (desc & 0xF) * 4;
    const auto offset = [&](int nibble) { return ((desc >> (4 * nibble)) & 0xF) * 4; };
    if ((flags & kFlagVertex) && size < (fullPositions ? 16u : 8u)) return false;
    if ((flags & kFlagUVs) && offset(2) + 4 > size) return false;
    if ((flags & kFlagNormals) && offset(4) + 4 > size) return false;
    if ((flags & kFlagNormals) && (flags & kFlagTangents) && offset(5) + 4 > size) return false;
    if ((flags & kFlagSkinned) && offset(7) + 12 > size) return false;
    return true;
}

/// The bytes of block `index` of a loaded document, or an empty span.
std::span<const uint8_t> BlockBytes(const NifDocument& doc, std::span<const uint8_t> bytes, int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= doc.loadedBlockOffsets.size() ||
        static_cast<size_t>(index) >= doc.header.blockSizes.size())
        return {};
    const size_t at = doc.loadedBlockOffsets[static_cast<size_t>(index)];
    const size_t size = doc.header.blockSizes[static_cast<size_t>(index)];
    if (at > bytes.size() || size > bytes.size() - at) return {};
    return bytes.subspan(at, size);
}

bool FromBytes(const NifDocument& doc, std::span<const uint8_t> bytes, const BSTriShape& shape, RecordLists& out) {
    const int32_t index = doc.IndexOf(&shape);
    const std::span<const uint8_t> block = BlockBytes(doc, bytes, index);
    if (block.empty()) return false;
    // The head of the block: the name, the extra data list, the controller, flags,
    // transform, collision, bounds and three references, then the descriptor.
    const size_t descAt = (shape.hasShaderType ? 4 : 0) + 12 + 4 * shape.extraDataRefs.indices.size() + 88;
    if (descAt + 16 > block.size()) return false;
    uint64_t desc;
    std::memcpy(&desc, block.data() + descAt, 8);
    const uint16_t numTriangles = U16(block.data() + descAt + 8), numVertices = U16(block.data() + descAt + 10);
    const uint32_t dataSize = U32(block.data() + descAt + 12);
    if (desc != shape.vertexDesc.desc) return false;
    const size_t n = shape.vertexData.size();
    const size_t record = (desc & 0xF) * 4;
    const bool full = ((desc >> 44) & kFlagFullPrecision) || PositionsAlwaysFullPrecision(doc.header.version);
    if (dataSize != 0) {
        if (numVertices != n || numTriangles != shape.triangles.size() ||
            dataSize != record * n + 6 * size_t{numTriangles} || !DescriptorFits(desc, full) ||
            descAt + 16 + record * n > block.size())
            return false;
        DecodeRecords(block.data() + descAt + 16, n, desc, full, out);
    } else {
        // The records live in the skin partition, always with full positions.
        const auto* instance = doc.GetBlock<NiSkinInstance>(shape.GetSkinInstanceRef());
        if (!instance || n == 0) return n == 0;
        const std::span<const uint8_t> part = BlockBytes(doc, bytes, instance->skinPartitionRef.index);
        if (part.size() < 20) return false;
        const uint32_t partSize = U32(part.data() + 4), partRecord = U32(part.data() + 8);
        uint64_t partDesc;
        std::memcpy(&partDesc, part.data() + 12, 8);
        if (partRecord != (partDesc & 0xF) * 4 || partSize != size_t{partRecord} * n ||
            !DescriptorFits(partDesc, true) || 20 + size_t{partSize} > part.size())
            return false;
        DecodeRecords(part.data() + 20, n, partDesc, true, out);
    }
    // A dynamic shape keeps its positions (and, without the Vertex flag, the bitangent's x
    // as w) in the block's last 16 bytes per vertex.
    if (dynamic_cast<const BSDynamicTriShape*>(&shape)) {
        if (block.size() < 16 * n + 4) return false;
        const uint8_t* d = block.data() + block.size() - 16 * n;
        const bool wIsBitangent = !((desc >> 44) & kFlagVertex);
        for (size_t i = 0; i < n; ++i, d += 16) {
            out.positions[i] = {F32(d), F32(d + 4), F32(d + 8)};
            if (wIsBitangent && i < out.bitangents.size()) out.bitangents[i].x = F32(d + 12);
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------

/// The skin properties from the lists of `v` (packed weights, when it has them) and the
/// document's skin blocks.
void MeasureSkin(NifDocument& doc, NiShape& shape, const RecordLists& v, WeightForm weights, ShapeProperties& out) {
    auto* instance = doc.GetBlock<NiSkinInstance>(shape.GetSkinInstanceRef());
    if (!instance) return;
    if (const auto* dismember = dynamic_cast<const BSDismemberSkinInstance*>(instance)) {
        for (const BodyPartInfo& info : dismember->partitions) {
            out[SkinProperty::KnownBodyPart].Add(IsKnownBodyPart(info.bodyPart));
            out.bodyParts.push_back(info.bodyPart);
        }
        std::sort(out.bodyParts.begin(), out.bodyParts.end());
        out.bodyParts.erase(std::unique(out.bodyParts.begin(), out.bodyParts.end()), out.bodyParts.end());
    }
    const double sumTolerance = WeightSumTolerance(weights);
    PropertyCount &sums = out[SkinProperty::WeightsSumToOne], &inPartition = out[SkinProperty::BonesInPartition];
    const auto* partition = doc.GetBlock<NiSkinPartition>(instance->skinPartitionRef.index);
    const bool packed = !v.weights.empty();
    if (packed) {
        out.weights = weights;
        for (const auto& w : v.weights) sums.Add(std::fabs(double{w[0]} + w[1] + w[2] + w[3] - 1.0) <= sumTolerance);
    }
    if (!partition) return;
    for (const NiSkinPartition::Partition& p : partition->partitions) {
        const size_t local = p.vertexMap.size();
        if (packed) {
            // Each weighted bone of a shape vertex is one of the bones of every partition
            // that draws it (a packed record's bone is a byte).
            std::array<bool, 256> listed{};
            for (uint16_t b : p.bones)
                if (b < listed.size()) listed[b] = true;
            for (size_t i = 0; i < local; ++i) {
                const uint16_t g = p.vertexMap[i];
                if (g >= v.weights.size()) {
                    inPartition.Add(false);
                    continue;
                }
                bool ok = true;
                for (int k = 0; k < 4; ++k) ok &= !(v.weights[g][k] > 0.0f) || listed[v.bones[g][k]];
                inPartition.Add(ok);
            }
        } else if (p.hasVertexWeights && p.hasBoneIndices) {
            // The legacy form draws with the partition's own weights and local indices.
            out.weights = WeightForm::Floats;
            const double tolerance = WeightSumTolerance(WeightForm::Floats);
            const size_t count = std::min(p.vertexWeights.size(), p.boneIndices.size());
            for (size_t i = 0; i < count; ++i) {
                const auto& w = p.vertexWeights[i];
                sums.Add(std::fabs(double{w[0]} + w[1] + w[2] + w[3] - 1.0) <= tolerance);
                bool ok = true;
                for (int k = 0; k < 4; ++k)
                    if (w[k] > 0.0f && p.boneIndices[i][k] >= p.bones.size()) ok = false;
                inPartition.Add(ok);
            }
        }
    }
}

bool IsPacked(const NiShape& shape) { return dynamic_cast<const BSTriShape*>(&shape) != nullptr; }

ShapeProperties Measure(NifDocument& doc, NiShape& shape, const RecordLists* records, const MeasureOptions& options) {
    const VectorForm from = options.from;
    ShapeProperties out;
    out.name = shape.name.text;
    out.type = std::string(shape.BlockName());
    VertexLists& scratch = Scratch();
    const auto tolerances = [&] {
        return from == VectorForm::Absent ? TolerancesFor(out.vectors) : TolerancesBetween(from, out.vectors);
    };
    const RecordLists* v = records;
    if (auto* packed = dynamic_cast<BSTriShape*>(&shape)) {
        out.numVertices = static_cast<uint32_t>(packed->vertexData.size());
        out.vectors = packed->HasNormals() ? VectorForm::Bytes : VectorForm::Absent;
        out.fromBytes = records != nullptr;
        if (!records) {
            scratch.Clear();
            FromRecords(*packed, scratch);
            v = &scratch;
        }
        if (options.surfaces)
            out.surface = MeasureSurface(
                {v->positions, v->normals, v->tangents, v->bitangents, v->uvs, packed->triangles}, tolerances());
        else
            out.surfaceMeasured = false;
    } else if (NiGeometryData* data = doc.GetBlock<NiGeometryData>(shape.GetDataRef())) {
        // The data block's own lists, as the reader filled them.
        const size_t n = std::min<size_t>(data->numVertices, data->vertices.size());
        out.numVertices = data->numVertices;
        SurfaceView view;
        view.positions = std::span(data->vertices).first(n);
        if (data->hasNormals && data->normals.size() == n) {
            out.vectors = VectorForm::Floats;
            view.normals = data->normals;
            if (data->tangents.size() == n && data->bitangents.size() == n) {
                view.tangents = data->tangents;
                view.bitangents = data->bitangents;
            }
        }
        if (!data->uvSets.empty() && data->uvSets[0].size() == n) view.uvs = data->uvSets[0];
        if (const auto* list = dynamic_cast<const NiTriShapeData*>(data)) {
            view.triangles = list->triangles;
        } else {
            data->GetTriangles(scratch.triangles);
            view.triangles = scratch.triangles;
        }
        if (options.surfaces)
            out.surface = MeasureSurface(view, tolerances());
        else
            out.surfaceMeasured = false;
    }
    static const RecordLists kNone;
    MeasureSkin(doc, shape, v ? *v : kNone, IsPacked(shape) ? WeightForm::Halves : WeightForm::Absent, out);
    return out;
}

}  // namespace

const char* SkinPropertyName(SkinProperty p) {
    switch (p) {
        case SkinProperty::WeightsSumToOne: return "skin weights sum to one";
        case SkinProperty::BonesInPartition: return "bones in partition";
        case SkinProperty::KnownBodyPart: return "body part known";
        case SkinProperty::kCount: break;
    }
    return "?";
}

bool IsKnownBodyPart(uint16_t id) {
    return id <= 14 || (id >= 30 && id <= 61) || (id >= 100 && id <= 114) || id == 130 || id == 131 ||
           (id >= 141 && id <= 143) || id == 150 || id == 230 || (id >= 1000 && id <= 1014) ||
           (id >= 2000 && id <= 2014);
}

SurfaceTolerances TolerancesFor(VectorForm form) {
    SurfaceTolerances t;
    const double length = form == VectorForm::Bytes ? std::sqrt(3.0) * kByteStep : kFloatLength;
    const double pair = form == VectorForm::Bytes ? 2.0 * std::sqrt(3.0) * kByteStep : 2.0 * kFloatLength;
    t.normalLength = t.tangentLength = t.bitangentLength = length;
    t.square = kFrameSquare + pair;
    t.onCross = std::cos(std::asin(std::min(1.0, kFrameSquare + 1.5 * pair)));
    return t;
}

SurfaceTolerances TolerancesBetween(VectorForm from, VectorForm to) {
    const SurfaceTolerances a = TolerancesFor(from), b = TolerancesFor(to);
    SurfaceTolerances t;
    t.normalLength = a.normalLength + b.normalLength;
    t.tangentLength = a.tangentLength + b.tangentLength;
    t.bitangentLength = a.bitangentLength + b.bitangentLength;
    t.square = a.square + (b.square - kFrameSquare);
    t.onCross = std::cos(
        std::asin(std::min(1.0, std::sin(std::acos(a.onCross)) + std::sin(std::acos(b.onCross)) - kFrameSquare)));
    return t;
}

double WeightSumTolerance(WeightForm form) { return form == WeightForm::Halves ? 4.0 / 2048.0 : 1e-3; }

void RecordLists::Clear() {
    positions.clear(), normals.clear(), tangents.clear(), bitangents.clear();
    uvs.clear(), weights.clear(), bones.clear();
}

bool ReadRecordsFromBytes(const NifDocument& doc, std::span<const uint8_t> bytes, const BSTriShape& shape,
                          RecordLists& out) {
    out.Clear();
    if (bytes.empty() || !VerticesInPartition(doc.header.version)) return false;
    return FromBytes(doc, bytes, shape, out);
}

ShapeProperties MeasureShape(NifDocument& doc, NiShape& shape, const RecordLists* records,
                             const MeasureOptions& options) {
    return Measure(doc, shape, records, options);
}

std::vector<ShapeProperties> MeasureShapes(NifDocument& doc) {
    std::vector<ShapeProperties> out;
    for (NiShape* shape : GetShapes(doc)) out.push_back(Measure(doc, *shape, nullptr, {}));
    return out;
}

std::vector<ShapeProperties> MeasureShapes(NifDocument& doc, std::span<const uint8_t> bytes,
                                           const MeasureOptions& options) {
    std::vector<ShapeProperties> out;
    RecordLists& lists = PerThread<RecordLists>([] { return RecordLists{}; });
    for (NiShape* shape : GetShapes(doc)) {
        auto* packed = dynamic_cast<BSTriShape*>(shape);
        const bool read = packed && ReadRecordsFromBytes(doc, bytes, *packed, lists);
        out.push_back(Measure(doc, *shape, read ? &lists : nullptr, options));
        out.back().layoutDisagrees = packed && !read && !bytes.empty() && VerticesInPartition(doc.header.version);
    }
    return out;
}

std::string JudgeProperties(const ShapeProperties& before, const ShapeProperties& after, const PropertyRules& rules) {
    if (after.layoutDisagrees) return "vertex layout";
    const auto worse = [](const PropertyCount& a, const PropertyCount& b) {
        // Judged where the second side checked the property at all; a side that lost
        // elements shows elsewhere (the vertex or triangle counts).
        const uint32_t slack = 2 + b.checked / 50;
        return b.failed > a.failed + slack;
    };
    for (size_t i = 0; i < kSurfacePropertyCount; ++i) {
        const auto p = static_cast<SurfaceProperty>(i);
        using P = SurfaceProperty;
        // New normals say nothing of how the frames sit on them.
        const bool onNormal = p == P::NormalLength || p == P::NormalTangentSquare || p == P::NormalBitangentSquare ||
                              p == P::BitangentOnCross || p == P::OneHandedness;
        const bool followsNormals =
            rules.framesFollowNormals && (p == P::NormalBitangentSquare || p == P::BitangentOnCross);
        if (onNormal && rules.normalsChanged && !followsNormals) continue;
        // Frames made afresh are held to what the computation gives every vertex: a unit
        // tangent square to the bitangent, the bitangent square to the normal. A vertex
        // without a texture direction gets a frame neither unit in its bitangent nor square
        // to the normal, by design, and where the triangles around a vertex disagree on the
        // texture's directions (mirrored halves sharing it), the sum follows neither.
        const bool layout = p == P::BitangentLength || p == P::NormalTangentSquare || p == P::OneHandedness ||
                            p == P::TangentAlongV || p == P::BitangentAlongU;
        if (layout && rules.framesRecomputed) continue;
        if (worse(followsNormals ? PropertyCount{} : before.surface[p], after.surface[p]))
            return SurfacePropertyName(p);
    }
    for (size_t i = 0; i < kSkinPropertyCount; ++i) {
        const auto p = static_cast<SkinProperty>(i);
        if (p == SkinProperty::KnownBodyPart) {
            // An id the game does not know may stay; only a new one is a fault.
            for (uint16_t id : after.bodyParts)
                if (!IsKnownBodyPart(id) && !std::binary_search(before.bodyParts.begin(), before.bodyParts.end(), id))
                    return SkinPropertyName(p);
            continue;
        }
        if (worse(before[p], after[p])) return SkinPropertyName(p);
    }
    return {};
}

}  // namespace kelvane
