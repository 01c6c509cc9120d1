// Comparing two captures of shapes field by field, with the tolerances the file forms allow.
#include "optimize/ShapeCompare.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string_view>

namespace kelvane {
namespace {

/// Sorts keys whose highest 16 used bits (from `shift` up) hold a triangle's first,
/// smallest corner: a counting pass over the corners, then each corner's few keys by
/// insertion (many by a sort). Linear in the number of triangles for ordinary meshes.
void SortKeys(std::vector<uint64_t>& keys, int shift, uint32_t numVertices) {
    if (keys.size() < 64) {
        std::sort(keys.begin(), keys.end());
        return;
    }
    const size_t buckets = std::min<size_t>(numVertices, 0xFFFF) + 1;
    std::vector<uint32_t> start(buckets + 1, 0);
    const auto corner = [&](uint64_t k) { return std::min<size_t>((k >> shift) & 0xFFFF, buckets - 1); };
    for (uint64_t k : keys) ++start[corner(k) + 1];
    for (size_t i = 1; i <= buckets; ++i) start[i] += start[i - 1];
    std::vector<uint64_t> sorted(keys.size());
    std::vector<uint32_t> at(start.begin(), start.end() - 1);
    for (uint64_t k : keys) sorted[at[corner(k)]++] = k;
    for (size_t b = 0; b < buckets; ++b) {
        const auto first = sorted.begin() + start[b], last = sorted.begin() + start[b + 1];
        if (last - first > 16) {
            std::sort(first, last);  // a fan's centre: many triangles share the corner
            continue;
        }
        for (auto i = first; i != last; ++i)
            for (auto j = i; j != first && *j < *(j - 1); --j) std::iter_swap(j, j - 1);
    }
    keys.swap(sorted);
}

/// Elements in one sorted list and not the other, both ways.
template <class T>
size_t SetDifference(const std::vector<T>& a, const std::vector<T>& b) {
    size_t i = 0, j = 0, d = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i] < b[j]) {
            ++d, ++i;
        } else if (b[j] < a[i]) {
            ++d, ++j;
        } else {
            ++i, ++j;
        }
    }
    return d + (a.size() - i) + (b.size() - j);
}

/// A key's triangle (corners at bits `shift`, 16 and 0) turned so that its smallest
/// corner comes first; the bits between the first and second corner are kept.
uint64_t Turned(uint64_t key, int shift) {
    const Triangle t{static_cast<uint16_t>(key >> shift), static_cast<uint16_t>(key >> 16), static_cast<uint16_t>(key)};
    const Triangle r = t.Turned();
    const uint64_t middle = key & (((uint64_t{1} << shift) - 1) & ~uint64_t{0xFFFFFFFF});
    return (uint64_t{r.p1} << shift) | middle | (uint64_t{r.p2} << 16) | r.p3;
}

/// Whether every key of `a` holds the triangle of the same place in `b` (keys as Turned
/// reads them), whichever corner each starts it with. Without branches per key: which
/// corner a list starts with is as good as random.
bool SameTriangles(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b, int shift) {
    if (a.size() != b.size()) return false;
    const uint64_t middle = ((uint64_t{1} << shift) - 1) & ~uint64_t{0xFFFFFFFF};
    constexpr uint64_t kCorners = 0xFFFFFFFFFFFF;
    uint64_t differ = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        // The corners as 48 bits, first corner on top; each turn moves the top corner down.
        const uint64_t x = ((a[i] >> shift) << 32) | (a[i] & 0xFFFFFFFF);
        const uint64_t y = ((b[i] >> shift) << 32) | (b[i] & 0xFFFFFFFF);
        const uint64_t once = ((y << 16) & kCorners) | (y >> 32), twice = ((y << 32) & kCorners) | (y >> 16);
        const bool same = (x == y) | (x == once) | (x == twice);
        differ |= ((a[i] ^ b[i]) & middle) | uint64_t{!same};
    }
    return differ == 0;
}

/// Triangles of one list not in the other, both ways, as multisets of triangles.
/// Lists in the same order (most conversions keep it, some starting triangles at
/// another corner) need no sort.
size_t TriangleDifference(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b, int shift,
                          uint32_t numVertices) {
    if (a == b || SameTriangles(a, b, shift)) return 0;
    std::vector<uint64_t> x = a, y = b;
    for (uint64_t& k : x) k = Turned(k, shift);
    for (uint64_t& k : y) k = Turned(k, shift);
    SortKeys(x, shift, numVertices);
    SortKeys(y, shift, numVertices);
    return SetDifference(x, y);
}

bool AllWhite(const std::vector<Color4>& colors) {
    return std::all_of(colors.begin(), colors.end(),
                       [](const Color4& c) { return c.r == 1.0f && c.g == 1.0f && c.b == 1.0f && c.a == 1.0f; });
}

/// Half of the step between adjacent half floats around `v` (a float): from the
/// exponent bits, 2^(e - 11), at least half the smallest subnormal step.
double HalfStep(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    const int e = static_cast<int>((bits >> 23) & 0xFF) - 127;
    if (e > 15) return INFINITY;  // beyond what a half holds
    // 2^k for k in -25..4, made from its exponent bits (what ldexp gives, without a call).
    const int k = e < -14 ? -25 : e - 11;
    const uint64_t power = static_cast<uint64_t>(k + 1023) << 52;
    double step;
    std::memcpy(&step, &power, 8);
    return e < -14 ? step : step * (1.0 + 1e-6);
}

/// Accumulates the largest difference of one field.
struct Field {
    FieldDifference d;
    explicit Field(std::string name) { d.field = std::move(name); }
    void Add(double diff, double tolerance) {
        if (std::isnan(diff)) diff = INFINITY;
        if (diff > tolerance) ++d.beyond;
        d.largest = std::max(d.largest, diff);
        d.tolerance = std::max(d.tolerance, tolerance);
    }
    FieldDifference Done() const { return d; }
};

double ToDegrees(double cosine) { return std::acos(std::clamp(cosine, -1.0, 1.0)) * 180.0 / std::numbers::pi; }

void CompareVectors(const char* name, const std::vector<Vector3>& a, const std::vector<Vector3>& b, bool bytes,
                    std::vector<FieldDifference>& out, bool judged = true) {
    Field f(name);
    f.d.judged = judged;
    if (a.size() != b.size()) {
        f.Add(INFINITY, 0.0);
        out.push_back(f.Done());
        return;
    }
    // Signed squared cosines, not angles, in the loop: no root per vector, one arc cosine
    // per field.
    const double tolerance = bytes ? kByteVectorDegrees : 1e-4;
    const double limit = std::cos(tolerance * std::numbers::pi / 180.0);
    const double limit2 = limit * limit;
    // Bytes hold each component to within 1/255, which tilts a short vector further: below
    // this squared length the limit is worked out for the vector (with half as much again).
    constexpr double kByteError = 1.7320508075688772 / 255.0;  // all three components off
    const double shortBelow =
        bytes ? std::pow(1.5 * kByteError / std::sin(tolerance * std::numbers::pi / 180.0), 2) : 0;
    double widest = tolerance;
    double smallest2 = 1.0;  // cos * |cos|
    for (size_t i = 0; i < a.size(); ++i) {
        const double la = a[i].LengthSquared(), lb = b[i].LengthSquared();
        double own2 = limit2;
        if (la < shortBelow && la >= 0.01) {
            const double angle = std::asin(std::min(1.0, 1.5 * kByteError / std::sqrt(la)));
            own2 = std::cos(angle) * std::fabs(std::cos(angle));
            widest = std::max(widest, angle * 180.0 / std::numbers::pi);
        }
        double c2 = 1.0;
        if (la < 0.01 && lb < 0.01) {
            c2 = 1.0;  // no direction on either side
        } else if (la < 0.01 || lb < 0.01) {
            c2 = -1.0;
        } else {
            const double d = a[i].Dot(b[i]);
            const double num = d * std::fabs(d), den = la * lb;
            // A cosine clearly above both the vector's limit and the smallest so far (both
            // at least zero) changes neither: the quotient is not needed.
            if (num > std::max(own2, smallest2) * den * (1.0 + 1e-9)) continue;
            c2 = num / den;
            if (!(c2 == c2)) c2 = -1.0;
        }
        if (c2 < own2) ++f.d.beyond;
        smallest2 = std::min(smallest2, c2);
    }
    const double smallest = smallest2 < 0 ? -std::sqrt(-smallest2) : std::sqrt(smallest2);
    f.d.largest = ToDegrees(smallest);
    f.d.tolerance = widest;
    out.push_back(f.Done());
}

}  // namespace

bool ShapeComparison::Within() const { return FirstBeyond() == nullptr; }

const FieldDifference* ShapeComparison::FirstBeyond() const {
    for (const FieldDifference& f : fields)
        if (!f.Within()) return &f;
    return nullptr;
}

bool Comparison::Within() const { return FirstFailure().empty(); }

std::string Comparison::FirstFailure() const {
    if (!missing.empty()) return "shape '" + missing.front() + "' missing";
    if (!extra.empty()) return "shape '" + extra.front() + "' added";
    for (const ShapeComparison& s : shapes)
        if (const FieldDifference* f = s.FirstBeyond()) return "shape '" + s.name + "' " + f->field;
    return {};
}

ShapeComparison CompareShape(const ShapeGeometry& a, const ShapeGeometry& b, const CompareRules& rules) {
    ShapeComparison c;
    c.name = a.name;
    auto& out = c.fields;
    if (!rules.types.empty()) {
        Field f("type");
        f.Add(std::find(rules.types.begin(), rules.types.end(), b.type) != rules.types.end() ? 0.0 : 1.0, 0.0);
        out.push_back(f.Done());
    }
    {
        Field f("vertex count");
        f.Add(std::fabs(static_cast<double>(a.numVertices) - b.numVertices), 0.0);
        out.push_back(f.Done());
    }
    const bool sameCount = a.numVertices == b.numVertices && a.positions.size() == b.positions.size();
    {
        Field f("positions");
        if (!sameCount) {
            f.Add(INFINITY, 0.0);
        } else if (!a.positions.empty() &&
                   std::memcmp(a.positions.data(), b.positions.data(), a.positions.size() * sizeof(Vector3)) == 0) {
            // bit for bit the same
        } else {
            const bool half = a.halfPositions || b.halfPositions;
            for (size_t i = 0; i < a.positions.size(); ++i) {
                const Vector3 &p = a.positions[i], &q = b.positions[i];
                const float pa[3] = {p.x, p.y, p.z}, qa[3] = {q.x, q.y, q.z};
                for (int k = 0; k < 3; ++k) f.Add(std::fabs(double{pa[k]} - qa[k]), half ? HalfStep(pa[k]) : 0.0);
            }
        }
        out.push_back(f.Done());
    }
    {
        Field f("triangles");
        f.Add(static_cast<double>(
                  TriangleDifference(a.triangles, b.triangles, 32, std::max(a.numVertices, b.numVertices))),
              0.0);
        out.push_back(f.Done());
    }
    {
        Field f("uvs");
        if (a.uvs.empty()) {
            // none to keep; coordinates the second side gained lose nothing
        } else if (a.uvs.size() != b.uvs.size()) {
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
        if (rules.normalsDropped) {
            f.Add(hasNormals ? 1.0 : 0.0, 0.0);
        } else if (rules.normalsRecomputed) {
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
        const bool hadTangents = a.hasTangents, hasTangents = b.hasTangents;
        kept.Add((hadTangents || rules.tangentsAdded) && !hasTangents ? 1.0 : 0.0, 0.0);
        out.push_back(kept.Done());
        if (!a.tangents.empty() && !b.tangents.empty() && normalsCompared) {
            CompareVectors("tangents", a.tangents, b.tangents, bytes, out, rules.judgeTangents);
            CompareVectors("bitangents", a.bitangents, b.bitangents, bytes, out, rules.judgeTangents);
        }
    }
    {
        Field f("vertex colors");
        if (rules.colorsDropped) {
            // Only colours that were all white may go.
            f.Add(!b.colors.empty() || !AllWhite(a.colors) ? 1.0 : 0.0, 0.0);
        } else if (rules.lenient &&
                   ((a.colors.empty() && AllWhite(b.colors)) || (b.colors.empty() && AllWhite(a.colors)))) {
            // the same look
        } else if (a.colors.size() != b.colors.size()) {
            f.Add(INFINITY, 0.0);
        } else {
            const double tol = bytes ? 1.0 / 255.0 + 1e-6 : 0.0;
            for (size_t i = 0; i < a.colors.size(); ++i) {
                const Color4 &p = a.colors[i], &q = b.colors[i];
                // Stored colours are clamped to 0..1 by the byte form.
                auto d = [&](float x, float y) {
                    return bytes ? std::fabs(std::clamp(double{x}, 0.0, 1.0) - y) : std::fabs(double{x} - y);
                };
                f.Add(std::max({d(p.r, q.r), d(p.g, q.g), d(p.b, q.b), d(p.a, q.a)}), tol);
            }
        }
        out.push_back(f.Done());
    }
    if (a.skinned || b.skinned) {
        Field bones("bones");
        std::vector<std::string> onlyOne;
        std::set_symmetric_difference(a.bones.begin(), a.bones.end(), b.bones.begin(), b.bones.end(),
                                      std::back_inserter(onlyOne));
        bones.Add(a.skinned != b.skinned ? INFINITY : static_cast<double>(onlyOne.size()), 0.0);
        out.push_back(bones.Done());

        Field w("skin weights");
        if (a.bones != b.bones || a.weights.size() != b.weights.size()) {
            w.Add(INFINITY, 0.0);
        } else {
            const double tol = a.halfWeights || b.halfWeights ? 1.0 / 512.0 : kFloatWeightTolerance;
            for (size_t v = 0; v < a.weights.size(); ++v) {
                const auto &x = a.weights[v].list, &y = b.weights[v].list;
                const size_t nx = a.weights[v].count, ny = b.weights[v].count;
                size_t i = 0, j = 0;
                double largest = 0.0;
                while (i < nx || j < ny) {
                    if (j == ny || (i < nx && x[i].bone < y[j].bone)) {
                        largest = std::max(largest, double{x[i++].weight});
                    } else if (i == nx || y[j].bone < x[i].bone) {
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
        parts.Add(static_cast<double>(SetDifference(a.bodyParts, b.bodyParts)), 0.0);
        tris.Add(static_cast<double>(TriangleDifference(a.partitionTriangles, b.partitionTriangles, 48,
                                                        std::max(a.numVertices, b.numVertices))),
                 0.0);
        out.push_back(parts.Done());
        out.push_back(tris.Done());
    }
    return c;
}

std::vector<size_t> PairShapes(const std::vector<ShapeGeometry>& a, const std::vector<ShapeGeometry>& b) {
    std::vector<size_t> pairs(a.size(), b.size());
    std::vector<uint8_t> taken(b.size(), 0);
    for (size_t i = 0; i < a.size(); ++i) {
        const ShapeGeometry& s = a[i];
        size_t match = b.size(), sized = b.size();
        for (size_t j = 0; j < b.size() && sized == b.size(); ++j) {
            if (taken[j] || b[j].name != s.name) continue;
            if (match == b.size()) match = j;
            if (b[j].numVertices == s.numVertices && b[j].triangles.size() == s.triangles.size()) sized = j;
        }
        if (sized != b.size()) match = sized;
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
        if (pairs[i] == b.size()) {
            c.missing.push_back(a[i].name);
            continue;
        }
        taken[pairs[i]] = 1;
        c.shapes.push_back(CompareShape(a[i], b[pairs[i]], rules));
    }
    for (size_t j = 0; j < b.size(); ++j)
        if (!taken[j]) c.extra.push_back(b[j].name);
    return c;
}

}  // namespace kelvane
