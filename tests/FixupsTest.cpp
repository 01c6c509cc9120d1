#include <gtest/gtest.h>

#include "nif/Document.h"
#include "nif/Geometry.h"
#include "nif/Shaders.h"
#include "support/NifBuilder.h"

using namespace kelvane;
using kelvane::test::Bytes;
using kelvane::test::NifBuilder;

TEST(TexturePaths, NormalForm) {
    struct Case {
        const char* in;
        bool terrain;
        const char* out;
    };
    const Case cases[] = {
        {"textures\\a.dds", false, "textures\\a.dds"},
        {"\\\\textures\\\\a.dds", false, "textures\\a.dds"},
        {"Armor\\a.dds", false, "textures\\Armor\\a.dds"},
        {"D:\\Mods\\textures\\b\\c.dds", false, "textures\\b\\c.dds"},
        {"", false, ""},
        {"", true, ""},
        {"textures\\a.dds", true, "Data\\textures\\a.dds"},
        {"Data\\textures\\a.dds", true, "Data\\textures\\a.dds"},
        // A textures folder inside the mod's own folder stays.
        {"textures\\MyMod\\textures\\a.dds", false, "textures\\MyMod\\textures\\a.dds"},
        {"Textures\\MyMod\\Textures\\a.dds", false, "Textures\\MyMod\\Textures\\a.dds"},
        {"Data\\textures\\MyMod\\textures\\a.dds", true, "Data\\textures\\MyMod\\textures\\a.dds"},
        // Case of the leading folder is kept; forward slashes become one backslash.
        {"Textures\\a.dds", false, "Textures\\a.dds"},
        {"C:/Games//Skyrim/Data/TEXTURES/armor/b.dds", false, "textures\\armor\\b.dds"},
        {"\\a.dds", false, "textures\\a.dds"},
        {"data\\meshes\\x.dds", true, "Data\\textures\\data\\meshes\\x.dds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(NormalizeTexturePath(c.in, c.terrain), c.out);
        // Normalising twice changes nothing more (shapes may share a texture set).
        EXPECT_EQ(NormalizeTexturePath(c.out, c.terrain), c.out);
    }
}

namespace {

NiNode Node(NifBuilder& b, const std::string& name, std::vector<int32_t> children = {}) {
    NiNode n;
    n.name.index = b.Str(name);
    n.childRefs.SetIndices(std::move(children));
    return n;
}

std::string NameAt(const NifDocument& doc, int32_t i) {
    auto* o = doc.GetBlock<NiObjectNET>(i);
    return o ? o->name.text : std::string(doc.GetBlock(i) ? doc.GetBlock(i)->BlockName() : "none");
}

std::vector<uint8_t> Save(NifDocument& doc, bool prune, bool sort) {
    std::vector<uint8_t> out;
    SaveOptions o;
    o.pruneOnSave = prune;
    o.sortOnSave = sort;
    EXPECT_EQ(doc.SaveToMemory(out, o), kSaveOk);
    return out;
}

}  // namespace

TEST(BlockSort, DepthFirstFromTheRootLeavingUnreachedBlocksInPlace) {
    NifBuilder b(100);
    NiNode root = Node(b, "root", {4, 2, 4, 99});
    root.extraDataRefs.SetIndices({5});
    b.Add(root);
    NiNode orphan = Node(b, "orphan");
    b.Add(orphan);
    NiNode nb = Node(b, "b");
    b.Add(nb);
    NiNode nc = Node(b, "c");
    b.Add(nc);
    NiNode na = Node(b, "a", {3});
    b.Add(na);
    BSShaderTextureSet extra(1);
    b.Add(extra);
    auto doc = b.Load();

    NifDocument sorted;
    ASSERT_EQ(sorted.Load(Save(*doc, false, true)), kLoadOk);
    // Root and the unreached block stay; the others follow their first visit: the root's
    // own references, then the children in ascending order, each walked before the next.
    std::vector<std::string> names;
    for (int32_t i = 0; i < static_cast<int32_t>(sorted.NumBlocks()); ++i) names.push_back(NameAt(sorted, i));
    EXPECT_EQ(names, (std::vector<std::string>{"root", "orphan", "BSShaderTextureSet", "b", "a", "c"}));
    EXPECT_EQ(sorted.GetBlock<NiNode>(0)->childRefs.indices, (std::vector<int32_t>{3, 4}));
    EXPECT_EQ(sorted.GetBlock<NiNode>(0)->extraDataRefs.indices, (std::vector<int32_t>{2}));
    EXPECT_EQ(sorted.GetBlock<NiNode>(4)->childRefs.indices, (std::vector<int32_t>{5}));
}

TEST(BlockSort, ChildrenThatLoopBackDoNotHangTheWalk) {
    NifBuilder b(83);
    NiNode root = Node(b, "root", {1});
    b.Add(root);
    NiNode a = Node(b, "a", {2, 0});
    b.Add(a);
    NiNode c = Node(b, "c", {1});
    b.Add(c);
    auto doc = b.Load();
    const auto out = Save(*doc, false, true);
    EXPECT_FALSE(out.empty());
    EXPECT_EQ(doc->NumBlocks(), 3u);
}

TEST(SaveSteps, UnknownBlocksKeepTheStringTableAndSkipPruneAndSort) {
    NifBuilder b(100);
    b.Str("only the unknown block uses this");
    NiNode root = Node(b, "root", {3, 2});
    b.Add(root);
    b.Add("SomeFutureBlock", Bytes().I32(0).U32(7));
    NiNode child = Node(b, "child");
    b.Add(child);
    NiNode other = Node(b, "other");
    b.Add(other);
    NiNode unreferenced = Node(b, "unreferenced");
    b.Add(unreferenced);
    const auto bytes = b.Build();

    NifDocument doc;
    ASSERT_EQ(doc.Load(bytes), kLoadOk);
    ASSERT_TRUE(doc.hasUnknownBlocks);
    EXPECT_EQ(Save(doc, true, true), bytes) << "nothing deleted, moved or dropped from the string table";
    EXPECT_EQ(doc.header.strings.front(), "only the unknown block uses this");

    // Without the unknown block the same options do prune and sort.
    NifBuilder k(100);
    NiNode root2 = Node(k, "root", {2, 1});
    k.Add(root2);
    NiNode child2 = Node(k, "child");
    k.Add(child2);
    NiNode other2 = Node(k, "other");
    k.Add(other2);
    NiNode unreferenced2 = Node(k, "unreferenced");
    k.Add(unreferenced2);
    auto known = k.Load();
    EXPECT_EQ(Save(*known, false, false), k.Build()) << "with both options off nothing moves";
    Save(*known, true, true);
    ASSERT_EQ(known->NumBlocks(), 3u);
    EXPECT_EQ(NameAt(*known, 2), "other");
    EXPECT_EQ(known->GetBlock<NiNode>(0)->childRefs.indices, (std::vector<int32_t>{1, 2}));
}

namespace {

/// A legacy shape over `numVertices` vertices with the given triangles.
std::pair<NiTriShape, NiTriShapeData> LegacyShape(uint16_t numVertices, std::vector<Triangle> tris) {
    NiTriShapeData data;
    data.numVertices = numVertices;
    data.vertices.resize(numVertices);
    data.hasTriangles = 1;
    data.numTriangles = static_cast<uint16_t>(tris.size());
    data.numTrianglePoints = 3u * data.numTriangles;
    data.triangles = std::move(tris);
    return {NiTriShape{}, std::move(data)};
}

}  // namespace

TEST(PostLoad, LegacyShapesAreLinkedAndLoseTrianglesPastTheirVertices) {
    NifBuilder b(83);
    auto [shape, data] = LegacyShape(3, {{0, 1, 2}, {0, 1, 3}, {2, 1, 0}, {3, 0, 1}});
    shape.dataRef = 1;
    b.Add(shape);
    b.Add(data);
    // A shape whose data reference names a block of another class is left unlinked.
    NiTriShape wrong;
    wrong.dataRef = 0;
    b.Add(wrong);
    auto doc = b.Load();
    auto* s = doc->GetBlock<NiTriShape>(0);
    ASSERT_EQ(s->GetGeomData(), doc->GetBlock(1));
    std::vector<Triangle> tris;
    ASSERT_TRUE(s->GetTriangles(tris));
    EXPECT_EQ(tris, (std::vector<Triangle>{{0, 1, 2}, {2, 1, 0}}));
    EXPECT_EQ(doc->GetBlock<NiTriShape>(2)->GetGeomData(), nullptr);
}

TEST(PostLoad, TexturePathsOfEveryShapeShader) {
    for (bool terrain : {false, true}) {
        SCOPED_TRACE(terrain);
        NifBuilder b(83);
        auto [lit, litData] = LegacyShape(0, {});
        lit.dataRef = 1;
        lit.shaderPropertyRef = 2;
        b.Add(lit);
        b.Add(litData);
        BSLightingShaderProperty shader;
        shader.textureSetRef = 3;
        b.Add(shader);
        BSShaderTextureSet set(3);
        set.textures = {"Armor\\Iron/a.dds", "", "C:\\Skyrim\\Data\\Textures\\armor\\b_n.dds"};
        b.Add(set);
        auto [fx, fxData] = LegacyShape(0, {});
        fx.dataRef = 5;
        fx.shaderPropertyRef = 6;
        b.Add(fx);
        b.Add(fxData);
        BSEffectShaderProperty effect;
        effect.sourceTexture = "effects/glow.dds";
        effect.greyscaleTexture = "textures\\effects\\textures\\grad.dds";
        b.Add(effect);
        // A texture set no shape reaches through its shader is left as it is.
        BSShaderTextureSet loose(1);
        loose.textures = {"loose/c.dds"};
        b.Add(loose);

        auto doc = b.Load(terrain);
        const std::string pre = terrain ? "Data\\" : "";
        EXPECT_EQ(doc->GetBlock<BSShaderTextureSet>(3)->textures,
                  (std::vector<std::string>{pre + "textures\\Armor\\Iron\\a.dds", "", pre + "textures\\armor\\b_n.dds"}));
        auto* e = doc->GetBlock<BSEffectShaderProperty>(6);
        EXPECT_EQ(e->sourceTexture, pre + "textures\\effects\\glow.dds");
        EXPECT_EQ(e->greyscaleTexture, pre + "textures\\effects\\textures\\grad.dds");
        EXPECT_EQ(e->normalTexture, "");
        EXPECT_EQ(doc->GetBlock<BSShaderTextureSet>(7)->textures.front(), "loose/c.dds");
    }
}
