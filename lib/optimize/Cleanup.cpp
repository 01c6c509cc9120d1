/*
 * Resolves the blocks a shape depends on, lets each enabled pass edit the shader blocks and the
 * ShapeContext, and notes the shape's name under the pass's id when the pass answers true. The
 * ShapeContext constructor fills in names, shader, textures and skin but leaves the geometry
 * vectors empty; they have to be filled before RunCleanupPasses, because the colour and normal
 * passes read them. The rest are helpers that stand apart from the pass loop: packing a colour
 * component, filling keep-marker data and turning partition strips into triangles.
 */
#include "optimize/Cleanup.h"

#include <algorithm>
#include <cmath>

#include "nif/ExtraData.h"
#include "nif/Scene.h"
#include "nif/Shaders.h"
#include "nif/Shapes.h"
#include "nif/Skin.h"

namespace kelvane {
namespace {

bool Always(const OptimizerOptions&) { return true; }

/// All-white (or no) colours go unless the shader forces them (tree animation on a
/// lighting or effect shader); going clears the shader's vertex-colour and vertex-alpha
/// bits. Lists a shape that had colours and loses them.
bool VertexColors(NifDocument&, ShapeContext& s) {
    // all_of answers true for an empty list, so a shape without colours takes the all-white path:
    // its shader bits are cleared, but it is not listed.
    const bool allWhite = std::all_of(s.colors.begin(), s.colors.end(), [](const Color4& c) {
        return c.r == 1.0f && c.g == 1.0f && c.b == 1.0f && c.a == 1.0f;
    });
    bool needed = !allWhite;
    // Tree animation wins over the white test, so such a shader keeps its all-white colours and
    // both of its colour bits.
    if (s.lightingOrEffect && (s.bsShader->shaderFlags2 & ShaderFlags2::kTreeAnim)) {
        needed = true;
    } else if (!needed && s.bsShader) {
        s.bsShader->shaderFlags2 &= ~ShaderFlags2::kVertexColors;
        s.bsShader->shaderFlags1 &= ~ShaderFlags1::kVertexAlpha;
    }
    // Tree animation can set `needed` on a shape that has no colours, hence the second test.
    s.keepColors = needed && !s.colors.empty();
    return !s.colors.empty() && !needed;
}

/// A lighting shader with model-space normals: the rebuilt shape gets no normals (listed
/// when the source had some).
bool ModelSpaceNormals(NifDocument&, ShapeContext& s) {
    if (!s.lighting || !(s.bsShader->shaderFlags1 & ShaderFlags1::kModelSpaceNormals)) return false;
    const bool had = !s.normals.empty();
    // Only the context's copy is emptied; the source geometry and the shader flag stay as they
    // are.
    s.normals.clear();
    return had;
}

/// A parallax lighting shader becomes a default one without the parallax texture.
bool Parallax(NifDocument&, ShapeContext& s) {
    BSLightingShaderProperty* lighting = s.lighting;
    if (!lighting || lighting->GetShaderType() != kShaderParallax) return false;
    lighting->SetShaderType(kShaderDefault);
    lighting->shaderFlags1 &= ~ShaderFlags1::kParallax;
    // The slot is emptied, not erased, so that the textures after it keep their positions. A set
    // with fewer than four entries has no slot 3 and is left alone.
    if (s.textures && s.textures->textures.size() >= 4) s.textures->textures[3].clear();
    return true;
}

constexpr CleanupPass kPasses[] = {
    {"vertex-colors", "Removed vertex colors from shapes", Always, VertexColors},
    {"model-space-normals", "Removed unnecessary normals and tangents from shapes", Always, ModelSpaceNormals},
    {kPassPartitionStrips, "Triangulated skin partitions of shapes", Always, nullptr},
    {kPassTangentsAdded, "Added tangents to shapes", Always, nullptr},
    {"parallax", "Removed parallax from shapes", [](const OptimizerOptions& o) { return o.removeParallax; }, Parallax},
};

}  // namespace

SkinBlocks FindSkin(NifDocument& doc, const NiShape& shape) {
    SkinBlocks s;
    s.instance = doc.GetBlock<NiSkinInstance>(shape.GetSkinInstanceRef());
    if (s.instance) {
        // Data and partition are reached only through the instance, so without one all three
        // pointers stay null.
        s.data = doc.GetBlock<NiSkinData>(s.instance->dataRef.index);
        s.partition = doc.GetBlock<NiSkinPartition>(s.instance->skinPartitionRef.index);
    }
    return s;
}

ShapeContext::ShapeContext(NifDocument& doc, NiShape& shape) : source(shape) {
    name = shape.name.text;
    index = doc.IndexOf(&shape);
    shader = GetShaderProperty(doc, &shape);
    // Each cast gives null for another kind of shader, and also when the shape has no shader at
    // all.
    bsShader = dynamic_cast<BSShaderProperty*>(shader);
    lighting = dynamic_cast<BSLightingShaderProperty*>(shader);
    lightingOrEffect = lighting || dynamic_cast<BSEffectShaderProperty*>(shader);
    if (lighting) textures = doc.GetBlock<BSShaderTextureSet>(lighting->GetTextureSetRef());
    // lightingOrEffect is tested first, which keeps a null bsShader from being read.
    eyeData = lightingOrEffect && (bsShader->shaderFlags1 & ShaderFlags1::kEyeEnvironmentMapping);
    skin = FindSkin(doc, shape);
    skinned = shape.IsSkinned();
}

std::span<const CleanupPass> CleanupPasses() { return kPasses; }

void RunCleanupPasses(NifDocument& doc, ShapeContext& shape, const OptimizerOptions& options, OptimizeResult& result) {
    for (const CleanupPass& pass : kPasses)
        if (pass.run && pass.enabled(options) && pass.run(doc, shape)) result.Report(pass.id, shape.name);
}

void OptimizeResult::Report(std::string_view pass, const std::string& shape) {
    auto it = std::find_if(passes.begin(), passes.end(), [&](const PassShapes& p) { return p.pass == pass; });
    // A pass gets its entry on its first report, so the entries stand in order of first report.
    // Shapes are told apart by name alone: two shapes with the same name give one line.
    if (it == passes.end()) it = passes.insert(passes.end(), PassShapes{std::string(pass), {}});
    if (std::find(it->shapes.begin(), it->shapes.end(), shape) == it->shapes.end()) it->shapes.push_back(shape);
}

const std::vector<std::string>& OptimizeResult::Shapes(std::string_view pass) const {
    // A static empty list lets an unreported pass return a valid reference; otherwise the
    // reference points into this result and must not outlive it.
    static const std::vector<std::string> kNone;
    for (const PassShapes& p : passes)
        if (p.pass == pass) return p.shapes;
    return kNone;
}

uint8_t ColorComponentToByte(float c) {
    // NaN fails both range tests below and would reach the integer cast, where the result is
    // undefined.
    if (c != c) return 0;  // NaN, as the game's own conversion packs it
    if (c >= 1.0f) c = 1.0f;  // +infinity included
    if (c <= 0.0f) c = 0.0f;
    // 0.5 gives 128 and 0.999 gives floor(255.7) = 255. Exactly 1 needs its own case, since 256
    // does not fit in a byte.
    return c == 1.0f ? 255 : static_cast<uint8_t>(std::floor(c * 256.0f));
}

void ApplyOptimizeKeep(NifDocument& doc, BSTriShape& shape, std::span<const Vector3> positions,
                       const std::vector<Vector3>* normals, std::span<const Triangle> triangles) {
    // Only zero or non-zero matters here. The data size counts six per vertex and three per
    // triangle: 4 vertices and 2 triangles give 24 + 6 = 30.
    const int markers = CountOptimizeKeepMarkers(doc, shape);
    if (markers == 0) return;
    // Every marker fills the same data, so one filling stands for all of them.
    shape.particleDataSize = static_cast<uint32_t>(positions.size() * 6 + triangles.size() * 3);
    shape.particleVertices.assign(positions.begin(), positions.end());
    // Normals along x fill every entry first and stay when no normals are given or their count
    // differs from the positions.
    shape.particleNormals.assign(positions.size(), Vector3{1.0f, 0.0f, 0.0f});
    if (normals && normals->size() == positions.size()) shape.particleNormals = *normals;
    shape.particleTriangles.assign(triangles.begin(), triangles.end());
}

bool TriangulatePartitions(const SkinBlocks& skin) {
    if (!skin.instance || !skin.data || !skin.partition) return false;
    bool changed = false;
    // `|=` calls TriangulateStrips on every partition; a short-circuiting `||` would stop
    // converting after the first change.
    for (auto& part : skin.partition->partitions) changed |= part.TriangulateStrips();
    return changed;
}

bool TriangulatePartitions(NifDocument& doc, const NiShape& shape) {
    return TriangulatePartitions(FindSkin(doc, shape));
}

}  // namespace kelvane
