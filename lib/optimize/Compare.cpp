/*
 * Captures the shapes of a document as plain ShapeGeometry records and measures, field by field,
 * how far two sets of records differ. Capture brings packed and legacy shapes to one form:
 * triangles are sorted, bones are ordered by name with the weights renumbered to match, and
 * partition triangles are grouped by body part. CompareShapes pairs records by name and
 * CompareShape then measures each pair, with CompareRules naming the changes that are expected.
 * The comparison walks sorted lists in step, so it depends on the ordering done at capture. Within
 * and FirstFailure only read the collected results.
 */
#include "optimize/Compare.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "nif/Geometry.h"
#include "nif/Shaders.h"
#include "nif/Shapes.h"
#include "nif/Skin.h"
#include "optimize/SkinModel.h"

namespace kelvane {
namespace {

// Brings each triangle to its Turned() form and sorts the list, the order SetDifference needs on
// both sides. Duplicates are kept, so a triangle present twice has to be present twice on the
// other side too.
std::vector<Triangle> AsSet(std::vector<Triangle> tris) {
    for (Triangle& t : tris) t = t.Turned();
    std::sort(tris.begin(), tris.end(), [](const Triangle& a, const Triangle& b) {
        return std::tie(a.p1, a.p2, a.p3) < std::tie(b.p1, b.p2, b.p3);
    });
    return tris;
}

/// Triangles in one sorted list and not the other, both ways.
size_t SetDifference(const std::vector<Triangle>& a, const std::vector<Triangle>& b) {
    // Walks both lists in step, moving past the smaller triangle and counting it. With T1 T2 T4
    // against T2 T3, T1 counts, T2 matches, T3 counts, and the T4 left over at the end counts: 3.
    size_t i = 0, j = 0, d = 0;
    const auto less = [](const Triangle& x, const Triangle& y) {
        return std::tie(x.p1, x.p2, x.p3) < std::tie(y.p1, y.p2, y.p3);
    };
    while (i < a.size() && j < b.size()) {
        if (less(a[i], b[j])) {
            ++d, ++i;
        } else if (less(b[j], a[i])) {
            ++d, ++j;
        } else {
            ++i, ++j;
        }
    }
    return d + (a.size() - i) + (b.size() - j);
}

/// Bit 12 of a lighting shader's first flags.
constexpr uint32_t kModelSpaceNormalsFlag = 0x1000;

// An empty list counts as white, which lets CompareShape treat missing colours and all-white
// colours alike.
bool AllWhite(const std::vector<Color4>& colors) {
    return std::all_of(colors.begin(), colors.end(),
                       [](const Color4& c) { return c.r == 1.0f && c.g == 1.0f && c.b == 1.0f && c.a == 1.0f; });
}

/// Half of the step between adjacent half floats around `v`.
double HalfStep(double v) {
    const double a = std::fabs(v);
    // Below 2^-14 half floats are subnormal and evenly spaced 2^-24 apart, so half a step is
    // constant there. This branch also keeps zero away from log2.
    if (a < std::ldexp(1.0, -14)) return std::ldexp(1.0, -25);
    // A half float has 10 fraction bits, so the step is 2^(e-10) and half of it 2^(e-11). For 3.0,
    // e is 1 and the result about 2^-10, or 0.00098. The last factor leaves a little room for
    // rounding.
    return std::ldexp(1.0, static_cast<int>(std::floor(std::log2(a))) - 11) * (1.0 + 1e-6);
}

/// Influences of one vertex: usable weights only, the heaviest four (equal weights keep
/// bone order), scaled to sum to one, in bone order.
void LimitInfluences(std::vector<ShapeGeometry::Influence>& list) {
    // The comparison is negated so that NaN, which fails `>=`, is dropped along with the small
    // weights.
    std::erase_if(list, [](const auto& i) { return !(i.weight >= SkinModel::kMinWeight) || !std::isfinite(i.weight); });
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.weight > b.weight; });
    // The cut comes before the scaling, so the four that remain sum to one. Weights 0.5, 0.3, 0.2,
    // 0.1, 0.1 lose the last one, sum to 1.1, and 0.5 becomes about 0.455.
    if (list.size() > 4) list.resize(4);
    double sum = 0.0;
    for (const auto& i : list) sum += i.weight;
    // A vertex left without influences has a sum of zero and must not be divided by it.
    if (sum > 0.0)
        for (auto& i : list) i.weight = static_cast<float>(i.weight / sum);
    // CompareShape merges two influence lists by bone and relies on this order.
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.bone < b.bone; });
}

/// A legacy shape's weights from its skin partition, the four-influence form the game
/// draws with (the skin data may say otherwise). The first partition holding a vertex
/// gives its weights. False when there is no partition with weights.
bool PartitionWeights(NifDocument& doc, const NiSkinInstance& instance, const std::vector<uint16_t>& toSorted,
                      ShapeGeometry& g) {
    const auto* partition = doc.GetBlock<NiSkinPartition>(instance.skinPartitionRef.index);
    if (!partition || partition->partitions.empty()) return false;
    // A vertex on the border of two partitions is listed in both; without this mark its influences
    // would be added twice.
    std::vector<uint8_t> seen(g.weights.size(), 0);
    for (const NiSkinPartition::Partition& p : partition->partitions) {
        if (!p.hasVertexWeights || !p.hasBoneIndices) return false;
        // The three lists are read in parallel, so the shortest one sets the limit.
        const size_t n = std::min({p.vertexMap.size(), p.vertexWeights.size(), p.boneIndices.size()});
        for (size_t i = 0; i < n; ++i) {
            const uint16_t v = p.vertexMap[i];
            if (v >= seen.size() || seen[v]) continue;
            seen[v] = 1;
            for (int k = 0; k < 4; ++k) {
                const uint8_t local = p.boneIndices[i][k];
                // A partition numbers its own bones, so an index passes through two tables: local
                // 2 with p.bones[2] = 7 and toSorted[7] = 3 is stored as bone 3. Indices outside
                // either table are skipped.
                if (p.vertexWeights[i][k] == 0.0f || local >= p.bones.size() || p.bones[local] >= toSorted.size())
                    continue;
                g.weights[v].push_back({toSorted[p.bones[local]], p.vertexWeights[i][k]});
            }
        }
    }
    return true;
}

// Fills in the bones, weights and partition triangles of `g`. numVertices has to be set already,
// because it sizes the weight lists. A shape whose skin instance does not resolve stays unskinned.
void CaptureSkin(NifDocument& doc, NiShape& shape, ShapeGeometry& g) {
    auto* instance = doc.GetBlock<NiSkinInstance>(shape.GetSkinInstanceRef());
    if (!instance) return;
    g.skinned = true;
    // Bone list order to sorted-name order.
    std::vector<std::string> names;
    for (int32_t ref : instance->boneRefs.indices) {
        const auto* node = doc.GetBlock<NiAVObject>(ref);
        // An unresolved bone still takes a place, under an empty name, so that the indices stored
        // in the weights keep pointing at the right entries.
        names.push_back(node ? node->name.text : std::string());
    }
    g.bones = names;
    std::sort(g.bones.begin(), g.bones.end());
    // Maps a position in the instance's bone list to its position by name: Spine, Arm sorts to
    // Arm, Spine and gives 1, 0. This makes weights comparable between shapes that list the same
    // bones in another order.
    std::vector<uint16_t> toSorted(names.size());
    for (size_t i = 0; i < names.size(); ++i)
        toSorted[i] = static_cast<uint16_t>(std::lower_bound(g.bones.begin(), g.bones.end(), names[i]) - g.bones.begin());

    // Has to come before PartitionWeights, which takes the vertex count from this list.
    g.weights.assign(g.numVertices, {});
    // The source of the weights depends on the form: a packed shape has them in its vertices, a
    // legacy shape in its partition, with the skin data as the fallback.
    if (auto* packed = dynamic_cast<BSTriShape*>(&shape)) {
        g.halfWeights = true;
        for (size_t v = 0; v < g.weights.size() && v < packed->vertexData.size(); ++v) {
            const PackedVertex& pv = packed->vertexData[v];
            for (int k = 0; k < 4; ++k)
                if (pv.boneWeights[k] != 0.0f && pv.boneIndices[k] < toSorted.size())
                    g.weights[v].push_back({toSorted[pv.boneIndices[k]], pv.boneWeights[k]});
        }
    } else if (PartitionWeights(doc, *instance, toSorted, g)) {
        // what the game draws a legacy shape with
    } else if (auto* data = doc.GetBlock<NiSkinData>(instance->dataRef.index)) {
        // Skin data is stored per bone, so it is turned round here into influences per vertex.
        for (size_t b = 0; b < data->bones.size() && b < toSorted.size(); ++b)
            for (const SkinWeight& w : data->bones[b].vertexWeights)
                if (w.index < g.weights.size()) g.weights[w.index].push_back({toSorted[b], w.weight});
    }
    // Every source goes through the same limit, so that a legacy shape with more than four
    // influences can be compared with a packed one.
    for (auto& list : g.weights) LimitInfluences(list);

    auto* partition = doc.GetBlock<NiSkinPartition>(instance->skinPartitionRef.index);
    if (!partition) return;
    const auto* dismember = dynamic_cast<const BSDismemberSkinInstance*>(instance);
    // The Special Edition keeps partition triangles in shape indices.
    const bool shapeIndices = BSTriShape::VerticesInPartition(doc.header.version) && dynamic_cast<BSTriShape*>(&shape);
    for (size_t p = 0; p < partition->partitions.size(); ++p) {
        // Works on a copy, so that capturing does not turn the strips in the document itself.
        NiSkinPartition::Partition part = partition->partitions[p];
        part.TriangulateStrips();
        // The key is the body part for a dismember instance and -1 for a plain one; -2 marks a
        // partition beyond the end of the dismember list. Partitions with the same key pool their
        // triangles, so how they are split does not count as a difference.
        const int32_t key = dismember ? (p < dismember->partitions.size() ? dismember->partitions[p].bodyPart : -2) : -1;
        std::vector<Triangle>& out = g.partitionTriangles[key];
        for (const Triangle& t : part.triangles) {
            if (shapeIndices) {
                out.push_back(t);
            } else if (t.p1 < part.vertexMap.size() && t.p2 < part.vertexMap.size() && t.p3 < part.vertexMap.size()) {
                // Partition corners are local: with a vertexMap of 10, 11, 15, the triangle 0, 1,
                // 2 becomes 10, 11, 15. A triangle with a corner outside the map is left out.
                out.push_back({part.vertexMap[t.p1], part.vertexMap[t.p2], part.vertexMap[t.p3]});
            }
        }
    }
    // Sorted only now, when all partitions with the same key have added their triangles.
    for (auto& [key, tris] : g.partitionTriangles) tris = AsSet(std::move(tris));
}

ShapeGeometry CaptureShape(NifDocument& doc, NiShape& shape) {
    ShapeGeometry g;
    g.name = shape.name.text;
    g.type = std::string(shape.BlockName());
    std::vector<Triangle> tris;
    if (auto* packed = dynamic_cast<BSTriShape*>(&shape)) {
        g.numVertices = static_cast<uint32_t>(packed->vertexData.size());
        // The precision flags recorded here choose the tolerances in CompareShape.
        g.halfPositions = !packed->FullPositionsAt(doc.header.version);
        g.halfUVs = g.byteVectors = true;
        g.positions = packed->GetPositions();
        if (const auto* n = packed->GetNormals()) g.normals = *n;
        if (const auto* u = packed->GetUVs()) g.uvs = *u;
        if (const auto* c = packed->GetColors()) g.colors = *c;
        if (packed->HasNormals() && packed->HasTangents()) {
            for (const PackedVertex& v : packed->vertexData) {
                g.tangents.push_back({ByteToUnit(v.tangent[0]), ByteToUnit(v.tangent[1]), ByteToUnit(v.tangent[2])});
                // The bitangent's x is taken as it is stored; only y and z are bytes that need
                // converting.
                g.bitangents.push_back({v.bitangentX, ByteToUnit(v.bitangentY), ByteToUnit(v.bitangentZ)});
            }
        }
        packed->GetTriangles(tris);
    } else if (NiGeometryData* data = doc.GetBlock<NiGeometryData>(shape.GetDataRef())) {
        // The stated count and the stored vertices may disagree. The stated count is recorded and
        // only stored positions are copied, so CompareShape checks both.
        const size_t n = std::min<size_t>(data->numVertices, data->vertices.size());
        g.numVertices = data->numVertices;
        g.positions.assign(data->vertices.begin(), data->vertices.begin() + static_cast<std::ptrdiff_t>(n));
        if (data->hasNormals) g.normals = data->normals;
        // Tangents are taken only when there are normals and at least one of bits 12 to 15 of the
        // vector flags is set.
        if (data->hasNormals && (data->vectorFlags & 0xF000) != 0) {
            g.tangents = data->tangents;
            g.bitangents = data->bitangents;
        }
        // Only the first UV set is captured, so further sets take no part in the comparison.
        if (!data->uvSets.empty()) g.uvs = data->uvSets[0];
        if (data->hasVertexColors) g.colors = data->vertexColors;
        data->GetTriangles(tris);
    }
    g.triangles = AsSet(std::move(tris));
    if (const auto* lighting = dynamic_cast<const BSLightingShaderProperty*>(GetShaderProperty(doc, &shape)))
        g.modelSpaceNormals = (lighting->shaderFlags1 & kModelSpaceNormalsFlag) != 0;
    // Comes after the geometry, since CaptureSkin needs g.numVertices.
    CaptureSkin(doc, shape, g);
    return g;
}

/// Accumulates the largest difference of one field.
struct Field {
    FieldDifference d;
    explicit Field(std::string name) { d.field = std::move(name); }
    void Add(double diff, double tolerance) {
        // NaN is greater than nothing and would pass as no difference, so it counts as infinite.
        if (std::isnan(diff)) diff = INFINITY;
        // Each value is judged against its own tolerance, while `largest` and `tolerance` are
        // separate maxima. Differences of 0.002 (allowed 0.001) and 0.003 (allowed 0.004) give a
        // largest of 0.003 under a tolerance of 0.004, yet `beyond` is 1.
        if (diff > tolerance) ++d.beyond;
        d.largest = std::max(d.largest, diff);
        d.tolerance = std::max(d.tolerance, tolerance);
    }
    FieldDifference Done() const { return d; }
};

// Compares directions only; the lengths matter just for telling whether there is a direction. A
// vector shorter than 0.1 has none, and having one on a single side gives the largest angle, 180.
double AngleDegrees(const Vector3& a, const Vector3& b) {
    const double la = a.Length(), lb = b.Length();
    if (la < 0.1 && lb < 0.1) return 0.0;  // no direction on either side
    if (la < 0.1 || lb < 0.1) return 180.0;
    // Rounding can push the quotient slightly past 1, where acos would give NaN.
    const double c = std::clamp(static_cast<double>(a.Dot(b)) / (la * lb), -1.0, 1.0);
    return std::acos(c) * 180.0 / std::numbers::pi;
}

void CompareVectors(const char* name, const std::vector<Vector3>& a, const std::vector<Vector3>& b, bool bytes,
                    std::vector<FieldDifference>& out, bool judged = true) {
    Field f(name);
    f.d.judged = judged;
    // Without equal counts there is no vertex-to-vertex match, so the whole field is reported as
    // infinitely far off.
    if (a.size() != b.size()) {
        f.Add(INFINITY, 0.0);
    } else {
        // Byte components turn a direction slightly, so they get a wider limit than floats, which
        // may differ by only 1e-4 degrees.
        const double tol = bytes ? kByteVectorDegrees : 1e-4;
        for (size_t i = 0; i < a.size(); ++i) f.Add(AngleDegrees(a[i], b[i]), tol);
    }
    out.push_back(f.Done());
}

}  // namespace

std::vector<ShapeGeometry> CaptureShapes(NifDocument& doc) {
    std::vector<ShapeGeometry> out;
    for (NiShape* shape : GetShapes(doc)) out.push_back(CaptureShape(doc, *shape));
    return out;
}

bool ShapeComparison::Within() const { return FirstBeyond() == nullptr; }

// Null means that every field is within its tolerance. The pointer refers into `fields` and is
// valid only as long as they are.
const FieldDifference* ShapeComparison::FirstBeyond() const {
    for (const FieldDifference& f : fields)
        if (!f.Within()) return &f;
    return nullptr;
}

bool Comparison::Within() const { return FirstFailure().empty(); }

// Missing shapes are named first, then added ones, then the first field out of tolerance. An empty
// string means success, which is what Within tests.
std::string Comparison::FirstFailure() const {
    if (!missing.empty()) return "shape '" + missing.front() + "' missing";
    if (!extra.empty()) return "shape '" + extra.front() + "' added";
    for (const ShapeComparison& s : shapes)
        if (const FieldDifference* f = s.FirstBeyond()) return "shape '" + s.name + "' " + f->field;
    return {};
}

// `a` is the shape before and `b` the one after; the rules are not symmetric, so swapping the two
// changes the result. Each check adds a field even when nothing differs.
ShapeComparison CompareShape(const ShapeGeometry& a, const ShapeGeometry& b, const CompareRules& rules) {
    ShapeComparison c;
    c.name = a.name;
    auto& out = c.fields;
    if (!rules.types.empty()) {
        Field f("type");
        // Only the new shape's type is checked, against the list of allowed ones.
        f.Add(std::find(rules.types.begin(), rules.types.end(), b.type) != rules.types.end() ? 0.0 : 1.0, 0.0);
        out.push_back(f.Done());
    }
    {
        Field f("vertex count");
        // Subtracted as doubles, because the unsigned counts would wrap when `b` has more
        // vertices.
        f.Add(std::fabs(static_cast<double>(a.numVertices) - b.numVertices), 0.0);
        out.push_back(f.Done());
    }
    // Both sizes have to agree, since the loop below uses one index for both position lists.
    const bool sameCount = a.numVertices == b.numVertices && a.positions.size() == b.positions.size();
    {
        Field f("positions");
        if (!sameCount) {
            f.Add(INFINITY, 0.0);
        } else {
            const bool half = a.halfPositions || b.halfPositions;
            for (size_t i = 0; i < a.positions.size(); ++i) {
                const Vector3 &p = a.positions[i], &q = b.positions[i];
                const float pa[3] = {p.x, p.y, p.z}, qa[3] = {q.x, q.y, q.z};
                // With a half float on either side, a component may be off by the rounding around
                // a's value; with full floats on both, it has to match exactly.
                for (int k = 0; k < 3; ++k) f.Add(std::fabs(double{pa[k]} - qa[k]), half ? HalfStep(pa[k]) : 0.0);
            }
        }
        out.push_back(f.Done());
    }
    {
        Field f("triangles");
        // A triangle with one changed corner counts twice, once as lost and once as new.
        f.Add(static_cast<double>(SetDifference(a.triangles, b.triangles)), 0.0);
        out.push_back(f.Done());
    }
    {
        Field f("uvs");
        if (a.uvs.size() != b.uvs.size() && !(a.uvs.empty() && b.uvs.empty())) {
            f.Add(INFINITY, 0.0);
        } else {
            const bool half = a.halfUVs || b.halfUVs;
            for (size_t i = 0; i < a.uvs.size(); ++i) {
                f.Add(std::fabs(double{a.uvs[i].x} - b.uvs[i].x), half ? HalfStep(a.uvs[i].x) : 0.0);
                f.Add(std::fabs(double{a.uvs[i].y} - b.uvs[i].y), half ? HalfStep(a.uvs[i].y) : 0.0);
            }
        }
        out.push_back(f.Done());
    }
    const bool bytes = a.byteVectors || b.byteVectors;
    const bool hadNormals = !a.normals.empty(), hasNormals = !b.normals.empty();
    bool normalsCompared = false;
    {
        Field f("normals");
        // The first rule that applies settles the field, and only when none does are the vectors
        // compared. Either way exactly one "normals" field is added.
        if (rules.normalsDropped) {
            f.Add(hasNormals ? 1.0 : 0.0, 0.0);
        } else if (rules.normalsRecomputed) {
            // Recomputed normals may point elsewhere, so the only failure is losing them
            // altogether.
            f.Add(hadNormals && !hasNormals ? 1.0 : 0.0, 0.0);
        } else if (rules.lenient && (a.modelSpaceNormals || b.modelSpaceNormals) && (!hadNormals || !hasNormals)) {
            // no meaning on either side
        } else {
            normalsCompared = true;
        }
        if (!normalsCompared) out.push_back(f.Done());
    }
    if (normalsCompared) CompareVectors("normals", a.normals, b.normals, bytes, out);
    if (hasNormals) {
        Field kept("tangents kept");
        const bool hadTangents = !a.tangents.empty(), hasTangents = !b.tangents.empty();
        // Fails when tangents are expected, from the source or from the rule, and the new shape
        // has none. Tangents that appear unasked are accepted.
        kept.Add((hadTangents || rules.tangentsAdded) && !hasTangents ? 1.0 : 0.0, 0.0);
        out.push_back(kept.Done());
        // The tangent vectors are compared only where the normals were; judgeTangents is handed on
        // to mark whether their result counts.
        if (hadTangents && hasTangents && normalsCompared) {
            CompareVectors("tangents", a.tangents, b.tangents, bytes, out, rules.judgeTangents);
            CompareVectors("bitangents", a.bitangents, b.bitangents, bytes, out, rules.judgeTangents);
        }
    }
    {
        Field f("vertex colors");
        if (rules.colorsDropped) {
            // Only colours that were all white may go.
            f.Add(!b.colors.empty() || !AllWhite(a.colors) ? 1.0 : 0.0, 0.0);
        } else if (rules.lenient && ((a.colors.empty() && AllWhite(b.colors)) || (b.colors.empty() && AllWhite(a.colors)))) {
            // the same look
        } else if (a.colors.size() != b.colors.size()) {
            f.Add(INFINITY, 0.0);
        } else {
            // One byte step is allowed. A component of 0.5 stored as 128 and read as 128/255 is
            // off by about 0.002, under the limit of about 0.0039.
            const double tol = bytes ? 1.0 / 255.0 + 1e-6 : 0.0;
            for (size_t i = 0; i < a.colors.size(); ++i) {
                const Color4 &p = a.colors[i], &q = b.colors[i];
                // Stored colours are clamped to 0..1 by the byte form.
                auto d = [&](float x, float y) {
                    // Only a's value is clamped, so a source component of 1.5 matches a stored 1.
                    return bytes ? std::fabs(std::clamp(double{x}, 0.0, 1.0) - y) : std::fabs(double{x} - y);
                };
                // The worst of the four channels stands for the vertex, so `beyond` counts
                // vertices and not channels.
                f.Add(std::max({d(p.r, q.r), d(p.g, q.g), d(p.b, q.b), d(p.a, q.a)}), tol);
            }
        }
        out.push_back(f.Done());
    }
    if (a.skinned || b.skinned) {
        Field bones("bones");
        std::vector<std::string> onlyOne;
        // Needs both bone lists sorted, as CaptureSkin leaves them. A, B, C against A, C, D leaves
        // B and D, a difference of 2.
        std::set_symmetric_difference(a.bones.begin(), a.bones.end(), b.bones.begin(), b.bones.end(),
                                      std::back_inserter(onlyOne));
        bones.Add(a.skinned != b.skinned ? INFINITY : static_cast<double>(onlyOne.size()), 0.0);
        out.push_back(bones.Done());

        Field w("skin weights");
        // Bone numbers in the weights are positions in the sorted name list, so they mean the same
        // only when both lists are equal.
        if (a.bones != b.bones || a.weights.size() != b.weights.size()) {
            w.Add(INFINITY, 0.0);
        } else {
            const double tol = a.halfWeights || b.halfWeights ? 1.0 / 512.0 : kFloatWeightTolerance;
            for (size_t v = 0; v < a.weights.size(); ++v) {
                const auto &x = a.weights[v], &y = b.weights[v];
                size_t i = 0, j = 0;
                double largest = 0.0;
                // Merges the two lists by bone, counting a bone found on one side at its full
                // weight. Bones 0 and 2 at 0.6 and 0.4 against bones 0 and 1 at 0.6 and 0.4 give a
                // largest difference of 0.4.
                while (i < x.size() || j < y.size()) {
                    if (j == y.size() || (i < x.size() && x[i].bone < y[j].bone)) {
                        largest = std::max(largest, double{x[i++].weight});
                    } else if (i == x.size() || y[j].bone < x[i].bone) {
                        largest = std::max(largest, double{y[j++].weight});
                    } else {
                        largest = std::max(largest, std::fabs(double{x[i++].weight} - y[j++].weight));
                    }
                }
                w.Add(largest, tol);
            }
        }
        out.push_back(w.Done());

        Field parts("body parts"), tris("partition triangles");
        // A body part found on one side only counts as one key and adds all its triangles to
        // `missed`; for a shared one only the differing triangles are added.
        size_t keys = 0, missed = 0;
        for (const auto& [key, list] : a.partitionTriangles) {
            auto it = b.partitionTriangles.find(key);
            if (it == b.partitionTriangles.end()) {
                ++keys;
                missed += list.size();
            } else {
                missed += SetDifference(list, it->second);
            }
        }
        // Shared keys were counted in the loop above, so only those that `b` alone has are added
        // here.
        for (const auto& [key, list] : b.partitionTriangles)
            if (!a.partitionTriangles.count(key)) ++keys, missed += list.size();
        parts.Add(static_cast<double>(keys), 0.0);
        tris.Add(static_cast<double>(missed), 0.0);
        out.push_back(parts.Done());
        out.push_back(tris.Done());
    }
    return c;
}

// Answers, for each shape of `a`, the index of its partner in `b`, or b.size() when there is none.
std::vector<size_t> PairShapes(const std::vector<ShapeGeometry>& a, const std::vector<ShapeGeometry>& b) {
    std::vector<size_t> pairs(a.size(), b.size());
    std::vector<uint8_t> taken(b.size(), 0);
    for (size_t i = 0; i < a.size(); ++i) {
        const ShapeGeometry& s = a[i];
        // `match` is the first free shape with the same name, `sized` the first that also has the
        // same vertex and triangle counts. If `b` has two shapes called Body with 100 and 200
        // vertices, a Body with 200 takes the second, given equal triangle counts.
        size_t match = b.size(), sized = b.size();
        for (size_t j = 0; j < b.size() && sized == b.size(); ++j) {
            if (taken[j] || b[j].name != s.name) continue;
            if (match == b.size()) match = j;
            if (b[j].numVertices == s.numVertices && b[j].triangles.size() == s.triangles.size()) sized = j;
        }
        if (sized != b.size()) match = sized;
        // A partner is used once, so shapes that share a name are handed out in the order of `a`.
        if (match != b.size()) taken[match] = 1;
        pairs[i] = match;
    }
    return pairs;
}

Comparison CompareShapes(const std::vector<ShapeGeometry>& a, const std::vector<ShapeGeometry>& b,
                         const CompareRules& rules) {
    Comparison c;
    const std::vector<size_t> pairs = PairShapes(a, b);
    std::vector<uint8_t> taken(b.size(), 0);
    for (size_t i = 0; i < a.size(); ++i) {
        // b.size() is PairShapes' mark for no partner and must not be used as an index.
        if (pairs[i] == b.size()) {
            c.missing.push_back(a[i].name);
            continue;
        }
        taken[pairs[i]] = 1;
        c.shapes.push_back(CompareShape(a[i], b[pairs[i]], rules));
    }
    // Whatever no shape of `a` claimed was added on the other side.
    for (size_t j = 0; j < b.size(); ++j)
        if (!taken[j]) c.extra.push_back(b[j].name);
    return c;
}

}  // namespace kelvane
