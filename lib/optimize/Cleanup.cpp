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
constexpr uint32_t kFlags1VertexAlpha = 0x8;
constexpr uint32_t kFlags1Parallax = 0x800;
constexpr uint32_t kFlags1ModelSpace = 0x1000;
constexpr uint32_t kFlags1EyeData = 0x20000;
constexpr uint32_t kFlags2VertexColors = 0x20;
constexpr uint32_t kFlags2ForceColors = 0x20000000;
constexpr uint32_t kParallaxShaderType = 3;

bool IsLightingOrEffect(const NiShader* s) {
    return dynamic_cast<const BSLightingShaderProperty*>(s) || dynamic_cast<const BSEffectShaderProperty*>(s);
}
}  // namespace

void AddOnce(std::vector<std::string>& list, const std::string& name) {
    if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
}

bool KeepVertexColors(NifDocument& doc, const NiShape& shape, std::span<const Color4> colors,
                      OptimizeResult& result, const std::string& name) {
    const bool allWhite = std::all_of(colors.begin(), colors.end(), [](const Color4& c) {
        return c.r == 1.0f && c.g == 1.0f && c.b == 1.0f && c.a == 1.0f;
    });
    NiShader* shader = GetShaderProperty(doc, &shape);
    auto* bs = dynamic_cast<BSShaderProperty*>(shader);
    bool needed = !allWhite;
    if (IsLightingOrEffect(shader) && (bs->shaderFlags2 & kFlags2ForceColors)) {
        needed = true;
    } else if (!needed && bs) {
        bs->shaderFlags2 &= ~kFlags2VertexColors;
        bs->shaderFlags1 &= ~kFlags1VertexAlpha;
    }
    if (!colors.empty() && !needed) AddOnce(result.shapesVColorsRemoved, name);
    return needed && !colors.empty();
}

uint8_t ColorComponentToByte(float c) {
    if (!(c < 1.0f)) c = 1.0f;  // NaN counts as full, like any value not below 1
    if (c <= 0.0f) c = 0.0f;
    return c == 1.0f ? 255 : static_cast<uint8_t>(std::floor(c * 256.0f));
}

bool DropModelSpaceNormals(NifDocument& doc, const NiShape& shape, bool sourceHasNormals, OptimizeResult& result,
                           const std::string& name) {
    auto* lighting = dynamic_cast<BSLightingShaderProperty*>(GetShaderProperty(doc, &shape));
    if (!lighting || !(lighting->shaderFlags1 & kFlags1ModelSpace)) return false;
    if (sourceHasNormals) AddOnce(result.shapesNormalsRemoved, name);
    return true;
}

void RemoveParallax(NifDocument& doc, const NiShape& shape, OptimizeResult& result, const std::string& name) {
    auto* lighting = dynamic_cast<BSLightingShaderProperty*>(GetShaderProperty(doc, &shape));
    if (!lighting || lighting->GetShaderType() != kParallaxShaderType) return;
    lighting->SetShaderType(0);
    lighting->shaderFlags1 &= ~kFlags1Parallax;
    if (auto* set = doc.GetBlock<BSShaderTextureSet>(lighting->GetTextureSetRef()); set && set->textures.size() >= 4)
        set->textures[3].clear();
    AddOnce(result.shapesParallaxRemoved, name);
}

bool ShaderWantsEyeData(NifDocument& doc, const NiShape& shape) {
    NiShader* shader = GetShaderProperty(doc, &shape);
    return IsLightingOrEffect(shader) && (static_cast<BSShaderProperty*>(shader)->shaderFlags1 & kFlags1EyeData);
}

void ApplyOptimizeKeep(NifDocument& doc, BSTriShape& shape, std::span<const Vector3> positions,
                       const std::vector<Vector3>* normals, std::span<const Triangle> triangles) {
    const int markers = CountOptimizeKeepMarkers(doc, shape);
    if (markers == 0) return;
    // Every marker fills the same data, so one filling stands for all of them.
    shape.particleDataSize = static_cast<uint32_t>(positions.size() * 6 + triangles.size() * 3);
    shape.particleVertices.assign(positions.begin(), positions.end());
    shape.particleNormals.assign(positions.size(), Vector3{1.0f, 0.0f, 0.0f});
    if (normals && normals->size() == positions.size()) shape.particleNormals = *normals;
    shape.particleTriangles.assign(triangles.begin(), triangles.end());
}

bool TriangulatePartitions(NifDocument& doc, const NiShape& shape) {
    auto* skin = doc.GetBlock<NiSkinInstance>(shape.GetSkinInstanceRef());
    if (!skin || !doc.GetBlock<NiSkinData>(skin->dataRef.index)) return false;
    auto* partition = doc.GetBlock<NiSkinPartition>(skin->skinPartitionRef.index);
    if (!partition) return false;
    bool changed = false;
    for (auto& part : partition->partitions) changed |= part.TriangulateStrips();
    return changed;
}

}  // namespace kelvane
