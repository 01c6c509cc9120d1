// The per-shape clean-up the conversion does while it rebuilds a shape. A shape's context
// (source shape, shader, texture set, skin blocks, geometry, name) is resolved once; the
// passes are a list, each with its id, its log header, when it is enabled and what it does.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "geometry/Math.h"
#include "nif/Document.h"
#include "optimize/Convert.h"
#include "optimize/TangentTransfer.h"

namespace kelvane {

class NiShape;
class NiShader;
class BSShaderProperty;
class BSLightingShaderProperty;
class BSTriShape;
class BSShaderTextureSet;
class NiSkinInstance;
class NiSkinData;
class NiSkinPartition;

/// The skin instance, data and partition of a shape, as far as they resolve.
struct SkinBlocks {
    NiSkinInstance* instance = nullptr;
    NiSkinData* data = nullptr;
    NiSkinPartition* partition = nullptr;
};

SkinBlocks FindSkin(NifDocument& doc, const NiShape& shape);

/// One shape on its way from the old form to the new: what the source holds, gathered
/// once, and what the passes decided for the shape that will be built.
struct ShapeContext {
    NiShape& source;
    std::string name;
    int32_t index = -1;  ///< the source's block index
    NiShader* shader = nullptr;  ///< the shape's shader, any kind
    BSShaderProperty* bsShader = nullptr;  ///< the same when it is a BS shader property
    bool lightingOrEffect = false;  ///< a lighting or effect shader
    BSLightingShaderProperty* lighting = nullptr;  ///< the same when it is a lighting shader
    BSShaderTextureSet* textures = nullptr;  ///< a lighting shader's texture set
    SkinBlocks skin;
    bool skinned = false;
    bool segmented = false;

    std::vector<Vector3> positions;
    std::vector<Vector3> normals;
    bool hasUVs = false;
    std::vector<Vector2> uvs;
    std::vector<Color4> colors;
    std::vector<Triangle> triangles;
    TangentFrames sourceTangents;  ///< the tangent space the source carries, if any
    BoundingSphere bounds;

    // What the passes decided.
    bool keepColors = false;  ///< the built shape carries `colors`
    bool eyeData = false;  ///< the shader asks for eye data (bit 17 of shader flags 1)

    ShapeContext(NifDocument& doc, NiShape& shape);
};

/// One clean-up pass. A pass without `run` is a step of the build that reports under the
/// pass's id (strips in skin partitions, tangents added).
struct CleanupPass {
    const char* id;
    /// The name of the list of shapes the pass changed ("Removed vertex colors from shapes"),
    /// as the log heads the list and the report names it.
    const char* title;
    bool (*enabled)(const OptimizerOptions& options);
    /// Changes the shape or its blocks; answers whether the shape is to be listed.
    bool (*run)(NifDocument& doc, ShapeContext& shape);
};

/// Every pass, in the order they run and are logged.
std::span<const CleanupPass> CleanupPasses();
/// The ids of the build's own steps.
inline constexpr const char* kPassPartitionStrips = "partition-strips";
inline constexpr const char* kPassTangentsAdded = "tangents-added";

/// Runs every enabled pass with a `run` on `shape`, reporting into `result`.
void RunCleanupPasses(NifDocument& doc, ShapeContext& shape, const OptimizerOptions& options, OptimizeResult& result);

/// One colour component as a packed byte: clamped to 0..1 (infinities to the nearest end),
/// 255 for 1, else floor(c * 256); NaN gives 0.
uint8_t ColorComponentToByte(float c);

/// For each keep marker among the new shape's extra data, fills its particle data from the
/// source geometry (positions, normals when they match, triangles).
void ApplyOptimizeKeep(NifDocument& doc, BSTriShape& shape, std::span<const Vector3> positions,
                       const std::vector<Vector3>* normals, std::span<const Triangle> triangles);

/// Turns the strips of the skin partition into triangle lists when instance, data and
/// partition all resolve. Answers whether any partition changed.
bool TriangulatePartitions(const SkinBlocks& skin);
bool TriangulatePartitions(NifDocument& doc, const NiShape& shape);

}  // namespace kelvane
