#include "optimize/Verify.h"

#include <algorithm>
#include <utility>

#include "geometry/PerThread.h"
#include "nif/Scene.h"
#include "nif/Shape.h"
#include "optimize/Cleanup.h"
#include "optimize/ShapeNames.h"

namespace kelvane {
namespace {

bool Listed(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

bool IsPackedType(const std::string& t) {
    return t == "BSTriShape" || t == "BSDynamicTriShape" || t == "BSMeshLODTriShape" || t == "BSSubIndexTriShape";
}

/// The types a conversion may leave a shape of type `t` with. A shape it cannot rebuild
/// (no geometry data) keeps its type.
std::vector<std::string> TypesAfter(const std::string& t, const IntendedChanges& c) {
    if (!c.converted) return {t};
    if (c.rebuiltAsHeadPart) {
        // Back to the old form, then forward with dynamic shapes: legacy shapes the file
        // held are converted on the second leg like the rest.
        if (t == "BSSubIndexTriShape" || t == "BSSegmentedTriShape") return {"BSSubIndexTriShape"};
        if (IsPackedType(t) || t == "NiTriShape" || t == "NiTriStrips") return {"BSDynamicTriShape"};
        return {t};
    }
    if (c.forward) {
        if (t == "NiTriShape" || t == "NiTriStrips") return {c.headParts ? "BSDynamicTriShape" : "BSTriShape", t};
        if (t == "BSSegmentedTriShape") return {"BSSubIndexTriShape", t};
        return {t};
    }
    if (t == "BSSubIndexTriShape") return {"BSSegmentedTriShape"};
    if (IsPackedType(t)) return {"NiTriShape"};
    return {t};
}

/// The most a thread keeps of each of the two lists of shapes between saves: ordinary
/// files' geometry fits many times over; a very large file's is let go.
constexpr size_t kKeptCaptureBytes = size_t{4} << 20;

size_t CapacityBytes(const std::vector<ShapeGeometry>& list) {
    const auto bytes = [](const auto& v) { return v.capacity() * sizeof(v[0]); };
    size_t total = 0;
    for (const ShapeGeometry& g : list)
        total += bytes(g.positions) + bytes(g.normals) + bytes(g.tangents) + bytes(g.bitangents) + bytes(g.uvs) +
                 bytes(g.colors) + bytes(g.triangles) + bytes(g.weights) + bytes(g.partitionTriangles) +
                 bytes(g.bodyParts);
    return total;
}

/// The calling thread's lists for the reloaded shapes, kept from save to save.
std::vector<ShapeGeometry>& ReloadedShapes() {
    return PerThread<std::vector<ShapeGeometry>>([] { return std::vector<ShapeGeometry>{}; });
}

/// Lists a checked snapshot left, for the thread's next snapshot.
std::vector<ShapeGeometry>& SpareShapes() {
    return PerThread<std::vector<ShapeGeometry>>([] { return std::vector<ShapeGeometry>{}; });
}

/// Keeps `list` for reuse unless it holds a very large file's worth.
void Keep(std::vector<ShapeGeometry>& into, std::vector<ShapeGeometry>&& list) {
    if (CapacityBytes(list) <= kKeptCaptureBytes) into = std::move(list);
}

/// How a captured shape stores its vectors.
VectorForm FormOf(const ShapeGeometry& g) {
    if (g.normals.empty()) return VectorForm::Absent;
    return g.byteVectors ? VectorForm::Bytes : VectorForm::Floats;
}

/// The surface properties of a shape's captured lists (a packed shape's are the bytes'
/// own view of its records), with `tolerances`.
SurfaceMeasure MeasureCaptured(const ShapeGeometry& g, const SurfaceTolerances& tolerances) {
    std::vector<Triangle>& triangles = PerThread<std::vector<Triangle>>([] { return std::vector<Triangle>{}; });
    triangles.resize(g.triangles.size());
    for (size_t i = 0; i < g.triangles.size(); ++i) {
        const uint64_t k = g.triangles[i];
        triangles[i] = {static_cast<uint16_t>(k >> 32), static_cast<uint16_t>(k >> 16), static_cast<uint16_t>(k)};
    }
    const bool frames = g.tangents.size() == g.positions.size() && g.bitangents.size() == g.positions.size();
    SurfaceView view{g.positions, g.normals, {}, {}, {}, triangles};
    if (g.uvs.size() == g.positions.size()) view.uvs = g.uvs;
    if (frames) view.tangents = g.tangents, view.bitangents = g.bitangents;
    return MeasureSurface(view, tolerances);
}

/// Whether the comparison held every vector of `b` to the one of `a` vertex by vertex
/// (as CompareShape decides it): then a surface property `b` broke more often than `a`
/// shows there already, as a vector beyond the storage's tolerance, and the surface pass
/// would add nothing.
bool VectorsCompared(const ShapeGeometry& a, const ShapeGeometry& b, const CompareRules& rules) {
    if (a.normals.empty() && b.normals.empty()) return true;  // positions, UVs, triangles: all compared
    const bool normals =
        !rules.normalsDropped && !rules.normalsRecomputed &&
        !(rules.lenient && (a.modelSpaceNormals || b.modelSpaceNormals) && (a.normals.empty() || b.normals.empty()));
    const bool frames = b.tangents.empty() || (!a.tangents.empty() && rules.judgeTangents);
    return normals && frames;
}

/// The first shape whose new bytes break a surface or skin property more often than the
/// input did, as "shape 'X' <property>"; empty when none does. The skin's properties were
/// measured with the captures; the surface's are measured here, from the captured lists,
/// for the shapes whose vectors the comparison did not hold to the input's (frames or
/// normals made afresh by a pass), and the input's only when the new bytes break one at
/// all.
std::string JudgeShapeProperties(const std::vector<ShapeProperties>& before, const std::vector<ShapeProperties>& after,
                                 const std::vector<size_t>& pairs, const std::vector<ShapeGeometry>& expected,
                                 const std::vector<ShapeGeometry>& reloaded, const std::vector<CompareRules>& compared,
                                 const IntendedChanges& intended) {
    if (before.size() != expected.size() || compared.size() != expected.size()) return {};
    for (size_t i = 0; i < before.size(); ++i) {
        const size_t j = pairs[i];
        if (j >= after.size() || j >= reloaded.size()) continue;
        const std::string& name = expected[i].name;
        PropertyRules rules;
        rules.normalsChanged = Listed(intended.normalsDropped, name) || intended.normalsRecomputed;
        rules.framesRecomputed = intended.normalsRecomputed || Listed(intended.tangentsAdded, name);
        // Smoothing recomputes a packed shape's frames from its new normals when it has UVs.
        const ShapeGeometry& out = reloaded[j];
        rules.framesFollowNormals =
            intended.normalsRecomputed && out.byteVectors && !out.uvs.empty() && !out.tangents.empty();
        ShapeProperties input = before[i], output = after[j];
        std::string broken = JudgeProperties(input, output, rules);
        if (broken.empty() && !VectorsCompared(expected[i], reloaded[j], compared[i])) {
            const VectorForm from = FormOf(expected[i]), to = FormOf(reloaded[j]);
            output.surface = MeasureCaptured(reloaded[j], TolerancesBetween(from, to));
            broken = JudgeProperties(input, output, rules);
            if (!broken.empty()) {
                // Judged against no failures at all, the new bytes broke something: now
                // the input's surface is measured, from the lists the snapshot kept.
                input.surface = MeasureCaptured(expected[i], TolerancesFor(from));
                broken = JudgeProperties(input, output, rules);
            }
        }
        if (!broken.empty()) return "shape '" + name + "' " + broken;
    }
    return {};
}

}  // namespace

VerifySnapshot CaptureForVerify(NifDocument& doc, std::span<const uint8_t> bytes) {
    VerifySnapshot snap;
    snap.terrainFile = doc.terrainFile;
    snap.shapes = std::move(SpareShapes());
    SpareShapes().clear();
    // Packed records as the bytes hold them (when given), and their properties measured
    // from the same lists; a legacy shape's surface only if its new bytes need it (the
    // snapshot keeps its lists anyway).
    CaptureOptions capture;
    capture.bytes = bytes;
    capture.properties = &snap.properties;
    capture.measure.surfaces = false;
    CaptureShapes(doc, snap.shapes, capture);
    const std::vector<NiShape*> shapes = GetShapes(doc);
    std::vector<std::string> original;
    for (NiShape* s : shapes) original.push_back(s->name.text);
    // Only shapes that share a name can be renamed.
    std::vector<std::string> sorted = original;
    std::sort(sorted.begin(), sorted.end());
    if (doc.terrainFile || std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()) {
        snap.uniqueNames = std::move(original);
        return snap;
    }
    MakeShapeNamesUnique(doc);
    for (size_t i = 0; i < shapes.size(); ++i) {
        snap.uniqueNames.push_back(shapes[i]->name.text);
        shapes[i]->name.text = original[i];
    }
    return snap;
}

IntendedChanges IntendedChangesOf(const OptimizeResult& result, const OptimizerOptions& options) {
    IntendedChanges c;
    c.converted = !result.versionMismatch;
    c.forward = options.TargetVersion().streamVersion == 100;
    c.headParts = options.headParts == HeadPartsMode::On;
    c.rebuiltAsHeadPart = result.rebuiltAsHeadPart;
    // The rebuild's first leg may have renamed duplicates and not said so.
    c.namesMadeUnique = result.dupesMadeUnique || result.rebuiltAsHeadPart;
    c.normalsRecomputed = options.smoothNormals;
    c.normalsDropped = result.Shapes("model-space-normals");
    c.colorsDropped = result.Shapes("vertex-colors");
    c.tangentsAdded = result.Shapes(kPassTangentsAdded);
    return c;
}

VerifyResult VerifySave(const VerifySnapshot& before, std::span<const uint8_t> newBytes,
                        const IntendedChanges& intended) {
    VerifySnapshot copy = before;
    return VerifySave(std::move(copy), newBytes, intended);
}

VerifyResult VerifySave(VerifySnapshot&& before, std::span<const uint8_t> newBytes, const IntendedChanges& intended) {
    VerifyResult r;
    NifDocument doc;
    LoadOptions load;
    load.terrainFile = before.terrainFile;
    // As written: the texture paths are not compared, and a triangle past the vertices
    // that a normal load would drop must show as the difference it is.
    load.asRead = true;
    if (doc.Load(newBytes, load) != kLoadOk) {
        r.failure = "the new bytes do not load";
        return r;
    }
    std::vector<ShapeGeometry> expected = std::move(before.shapes);
    if (intended.namesMadeUnique && before.uniqueNames.size() == expected.size())
        for (size_t i = 0; i < expected.size(); ++i) expected[i].name = before.uniqueNames[i];
    std::vector<ShapeGeometry>& after = ReloadedShapes();
    // The packed records as the new bytes hold them, for the comparison and the properties
    // alike.
    std::vector<ShapeProperties> properties;
    CaptureOptions capture;
    capture.bytes = newBytes;
    capture.properties = &properties;
    capture.measure.surfaces = false;
    CaptureShapes(doc, after, capture);
    const std::vector<size_t> pairs = PairShapes(expected, after);

    Comparison& c = r.comparison;
    std::vector<uint8_t> taken(after.size(), 0);
    std::vector<CompareRules> compared(expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const ShapeGeometry& a = expected[i];
        if (pairs[i] == after.size()) {
            c.missing.push_back(a.name);
            continue;
        }
        taken[pairs[i]] = 1;
        CompareRules& rules = compared[i];
        rules.lenient = intended.rebuiltAsHeadPart;
        rules.types = TypesAfter(a.type, intended);
        rules.normalsDropped = Listed(intended.normalsDropped, a.name);
        rules.normalsRecomputed = intended.normalsRecomputed && !rules.normalsDropped;
        rules.colorsDropped = Listed(intended.colorsDropped, a.name);
        rules.tangentsAdded = Listed(intended.tangentsAdded, a.name);
        rules.judgeTangents = !rules.normalsRecomputed && !rules.tangentsAdded;
        c.shapes.push_back(CompareShape(a, after[pairs[i]], rules));
    }
    for (size_t j = 0; j < after.size(); ++j)
        if (!taken[j]) c.extra.push_back(after[j].name);
    r.failure = c.FirstFailure();
    if (r.failure.empty())
        r.failure = JudgeShapeProperties(before.properties, properties, pairs, expected, after, compared, intended);
    r.ok = r.failure.empty();
    // A very large file's lists are not kept for the thread's next save.
    if (CapacityBytes(after) > kKeptCaptureBytes) std::vector<ShapeGeometry>().swap(after);
    Keep(SpareShapes(), std::move(expected));
    return r;
}

}  // namespace kelvane
