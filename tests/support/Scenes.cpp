/*
 * Builds small scenes block by block and hands them back only after a trip through the file
 * format. Blocks refer to each other by the index that AddBlock returns, so each helper adds what
 * a block points to first and the shape last, then hangs the shape under the root. The root itself
 * goes in before everything else, because the skin instance needs its index. Callers receive the
 * reloaded document, not the one assembled here.
 */
#include "support/Scenes.h"

#include <cmath>
#include <stdexcept>

#include "nif/Geometry.h"
#include "nif/Nodes.h"
#include "nif/Shaders.h"
#include "nif/Skin.h"

namespace kelvane::test {
namespace {

// Adds a texture set, then a shader that refers to it, and returns the shader's index for the
// shape to store. The texture in slot 3 is filled for shader type 3 only; the other types leave
// that slot as the set created it.
int32_t AddLightingShader(NifDocument& doc, uint32_t shaderType, uint32_t flags1, uint32_t flags2) {
    auto set = std::make_unique<BSShaderTextureSet>(9);
    set->textures[0] = "textures\\kelvane\\sample.dds";
    set->textures[1] = "textures\\kelvane\\sample_n.dds";
    if (shaderType == 3) set->textures[3] = "textures\\kelvane\\sample_p.dds";
    const int32_t setIndex = doc.AddBlock(std::move(set));
    auto shader = std::make_unique<BSLightingShaderProperty>();
    shader->SetShaderType(shaderType);
    shader->shaderFlags1 = flags1;
    shader->shaderFlags2 = flags2;
    shader->SetTextureSetRef(setIndex);
    return doc.AddBlock(std::move(shader));
}

// The bits of i choose the corner: bit 0 gives x, bit 1 y and bit 2 z, so i = 5 is (5, -5, 10).
// The box spans -5 to 5 in x and y and stands on z = 0.
void AddBox(NifDocument& doc, NiNode& root) {
    std::vector<Vector3> v;
    for (int i = 0; i < 8; ++i)
        v.push_back({float(i & 1) * 10 - 5, float((i >> 1) & 1) * 10 - 5, float((i >> 2) & 1) * 10});
    // Two triangles per face, wound counter-clockwise seen from outside. The indices rely on the
    // bit order of the corners above.
    const std::vector<Triangle> t = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                                     {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
    std::vector<Vector3> n;
    std::vector<Vector2> uv;
    for (const Vector3& p : v) {
        // Normals point from the box's centre, (0, 0, 5), through each corner, so the three faces
        // meeting there share one vertex.
        Vector3 d = p - Vector3{0, 0, 5};
        n.push_back(d.Normalize());
        uv.push_back({p.x / 10 + 0.5f, p.y / 10 + 0.5f});
    }
    auto data = std::make_unique<NiTriShapeData>();
    data->Create(&v, &t, &uv, &n);
    data->SetVertexColors(true);  // all white: carries nothing
    auto shape = std::make_unique<NiTriShape>();
    shape->name.text = "Box";
    shape->flags = 14;
    shape->SetDataRef(doc.AddBlock(std::move(data)));
    shape->SetShaderPropertyRef(AddLightingShader(doc, 0, 0x80400201 | 0x8, 0x8021));
    root.childRefs.AddBlockRef(doc.AddBlock(std::move(shape)));
}

// Lays eight vertices out as four columns of two, so i = 5 is column 2, row 1, at (8, 4, 20).
// Taken in index order they form a single strip.
void AddStrips(NifDocument& doc, NiNode& root) {
    std::vector<Vector3> v;
    std::vector<Vector2> uv;
    for (int i = 0; i < 8; ++i) {
        v.push_back({float(i / 2) * 4, float(i % 2) * 4, 20});
        uv.push_back({float(i / 2) / 3, float(i % 2)});
    }
    const std::vector<Vector3> n(8, Vector3{0, 0, 1});
    auto data = std::make_unique<NiTriStripsData>();
    // No triangle list is passed, so the strip fields are filled by hand below and must agree with
    // each other: one strip of 8 points makes 8 - 2 = 6 triangles.
    data->Create(&v, nullptr, &uv, &n);
    data->points = {{0, 1, 2, 3, 4, 5, 6, 7}};
    data->stripLengths = {8};
    data->numStrips = 1;
    data->hasPoints = 1;
    data->numTriangles = 6;
    auto shape = std::make_unique<NiTriStrips>();
    shape->name.text = "Plane";
    shape->flags = 14;
    shape->SetDataRef(doc.AddBlock(std::move(data)));
    shape->SetShaderPropertyRef(AddLightingShader(doc, 3, 0x80400201 | 0x800, 0x1));
    root.childRefs.AddBlockRef(doc.AddBlock(std::move(shape)));
}

// Builds a flat grid, its bones and the skin blocks that tie them together. The grid needs at
// least 2 vertices per side, because the UVs divide by g - 1, and at most 256, because vertex
// indices are 16 bits. There must be at least one bone for the modulo, and at most 256, because
// the partition stores bone indices in 8 bits.
void AddSkinned(NifDocument& doc, NiNode& root, int rootIndex, const SceneOptions& o) {
    const int g = o.gridSize;
    std::vector<Vector3> v;
    std::vector<Vector2> uv;
    for (int y = 0; y < g; ++y)
        for (int x = 0; x < g; ++x) {
            v.push_back({float(x) * 2, 0, float(y) * 2 + 40});
            uv.push_back({float(x) / (g - 1), float(y) / (g - 1)});
        }
    std::vector<Triangle> t;
    for (int y = 0; y + 1 < g; ++y)
        for (int x = 0; x + 1 < g; ++x) {
            // a is the cell's first corner and a + g the vertex one row on. With g = 6, the cell
            // at x = 1, y = 1 has a = 7 and gives 7, 13, 8 and 8, 13, 14.
            const auto a = static_cast<uint16_t>(y * g + x);
            t.push_back({a, static_cast<uint16_t>(a + g), static_cast<uint16_t>(a + 1)});
            t.push_back({static_cast<uint16_t>(a + 1), static_cast<uint16_t>(a + g), static_cast<uint16_t>(a + g + 1)});
        }
    const std::vector<Vector3> n(v.size(), Vector3{0, -1, 0});
    auto data = std::make_unique<NiTriShapeData>();
    data->Create(&v, &t, &uv, &n);

    // Bones: vertex i is bound to bone i % bones (weight 0.75) and the next one (0.25).
    auto skinData = std::make_unique<NiSkinData>();
    auto instance = std::make_unique<BSDismemberSkinInstance>();
    instance->skeletonRootRef.index = rootIndex;
    skinData->bones.resize(static_cast<size_t>(o.bones));
    // Bone b takes the same position in the instance's bone list and in the skin data, and the
    // weights below count on that shared order.
    for (int b = 0; b < o.bones; ++b) {
        auto bone = std::make_unique<NiNode>();
        bone->name.text = "Bone" + std::to_string(b);
        bone->transform.translation = {float(b), 0, o.boneHeight};
        const int32_t bi = doc.AddBlock(std::move(bone));
        root.childRefs.AddBlockRef(bi);
        instance->boneRefs.AddBlockRef(bi);
        // The negated node position, so the two translations cancel: bone 3 at (3, 0, 40) gets
        // (-3, 0, -40).
        skinData->bones[b].boneTransform.translation = {-float(b), 0, -o.boneHeight};
    }
    for (size_t i = 0; i < v.size(); ++i) {
        // The second bone wraps round: with 25 bones, vertex 24 is bound to bones 24 and 0. The
        // partition repeats this formula, and both must change together.
        const int b0 = static_cast<int>(i) % o.bones, b1 = (b0 + 1) % o.bones;
        skinData->bones[b0].vertexWeights.push_back({static_cast<uint16_t>(i), 0.75f});
        skinData->bones[b1].vertexWeights.push_back({static_cast<uint16_t>(i), 0.25f});
    }
    // Counts are taken once all weights are in, since each vertex adds to two bones' lists.
    for (auto& b : skinData->bones) b.numVertices = static_cast<uint16_t>(b.vertexWeights.size());
    skinData->numBones = static_cast<uint32_t>(o.bones);

    // One partition over everything, in local indices equal to shape indices.
    auto partition = std::make_unique<NiSkinPartition>();
    NiSkinPartition::Partition p;
    p.hasVertexMap = p.hasVertexWeights = p.hasFaces = p.hasBoneIndices = 1;
    p.numWeightsPerVertex = 4;
    for (int b = 0; b < o.bones; ++b) p.bones.push_back(static_cast<uint16_t>(b));
    for (size_t i = 0; i < v.size(); ++i) {
        p.vertexMap.push_back(static_cast<uint16_t>(i));
        const int b0 = static_cast<int>(i) % o.bones, b1 = (b0 + 1) % o.bones;
        p.vertexWeights.push_back({0.75f, 0.25f, 0, 0});
        p.boneIndices.push_back({static_cast<uint8_t>(b0), static_cast<uint8_t>(b1), 0, 0});
    }
    p.triangles = t;
    partition->partitions.push_back(p);
    // One entry, to match the single partition by position.
    instance->partitions.push_back({0x101, 32});

    // Both references must be set before the instance is moved into the document further down.
    instance->dataRef.index = doc.AddBlock(std::move(skinData));
    instance->skinPartitionRef.index = doc.AddBlock(std::move(partition));
    auto shape = std::make_unique<NiTriShape>();
    shape->name.text = "Body";
    shape->flags = 14;
    shape->SetDataRef(doc.AddBlock(std::move(data)));
    shape->SetSkinInstanceRef(doc.AddBlock(std::move(instance)));
    shape->SetShaderPropertyRef(AddLightingShader(doc, 5, 0x80400203, 0x8001));
    root.childRefs.AddBlockRef(doc.AddBlock(std::move(shape)));
}

}  // namespace

std::unique_ptr<NifDocument> MakeOldEditionScene(const SceneOptions& o) {
    auto doc = std::make_unique<NifDocument>();
    doc->header.version = SkyrimVersion(83);
    doc->header.creator = "Kelvane samples";
    auto rootBlock = std::make_unique<BSFadeNode>();
    rootBlock->name.text = "Scene Root";
    rootBlock->flags = 14;
    // Taken before the move, so that the helpers can still add children to the root once the
    // document owns it.
    NiNode* root = rootBlock.get();
    const int32_t rootIndex = doc->AddBlock(std::move(rootBlock));
    if (o.staticBox) AddBox(*doc, *root);
    if (o.strips) AddStrips(*doc, *root);
    if (o.skinned) AddSkinned(*doc, *root, rootIndex, o);
    return SaveAndReload(*doc);
}

// Throws when the load answers anything but 0, so a returned document has loaded successfully.
// bytesOut may be null, and it is filled only after that check, leaving the caller's vector
// untouched on failure.
std::unique_ptr<NifDocument> SaveAndReload(NifDocument& doc, std::vector<uint8_t>* bytesOut) {
    std::vector<uint8_t> bytes;
    doc.SaveToMemory(bytes);
    auto loaded = std::make_unique<NifDocument>();
    const int r = loaded->Load(bytes);
    if (r != 0) throw std::runtime_error("scene did not load again: result " + std::to_string(r));
    if (bytesOut) *bytesOut = std::move(bytes);
    return loaded;
}

}  // namespace kelvane::test
