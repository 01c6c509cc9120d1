/*
 * Checks the changes a document makes to its blocks around loading and saving: rewriting texture
 * paths, linking legacy shapes to their data, moving skin vertices between partition and shape,
 * and pruning and sorting blocks. The path tests call NormalizeTexturePath directly and compare it
 * with tables, with a regular-expression model and with its own output. The other tests assemble a
 * file with NifBuilder, load it into a NifDocument, look at the linked blocks, then save and
 * compare bytes or load again. Block references are plain indices in the order of the Add calls,
 * so adding a block in the middle of a fixture means renumbering the references around it. Saving
 * with sort or prune changes the document in memory too, and several tests read the result from
 * there.
 */
#include <gtest/gtest.h>

#include <random>
#include <regex>

#include "nif/Document.h"
#include "nif/Fixups.h"
#include "nif/Geometry.h"
#include "nif/Scene.h"
#include "nif/Shaders.h"
#include "nif/Shapes.h"
#include "nif/Skin.h"
#include "support/Corpus.h"
#include "support/NifBuilder.h"

using namespace kelvane;
using kelvane::test::Bytes;
using kelvane::test::NifBuilder;
using kelvane::test::ReadFileBytes;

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
        // A run that mixes both separators is one separator too.
        {"textures\\/rmor\\a.dds", false, "textures\\rmor\\a.dds"},
        {"a/\\/\\b.dds", false, "textures\\a\\b.dds"},
        {"\\/textures/\\a.dds", true, "Data\\textures\\a.dds"},
        // A run of mixed separators is one separator (found by fuzzing: "/\\" gave two).
        {"texture/\\weapons\\/a.dds", false, "textures\\texture\\weapons\\a.dds"},
        {"textures\\/\\a.dds", true, "Data\\textures\\a.dds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(NormalizeTexturePath(c.in, c.terrain), c.out);
        // Normalising twice changes nothing more (shapes may share a texture set).
        EXPECT_EQ(NormalizeTexturePath(c.out, c.terrain), c.out);
    }
}

namespace {

// The rules as regular expressions, the way they were first written: the scan must give
// the same text for every input.
std::string RegexTexturePath(std::string_view path, bool terrainFile) {
    if (path.empty()) return {};
    using std::regex;
    constexpr auto icase = regex::ECMAScript | regex::icase;
    // The folder rewrites act on the first match alone. Collapsing separators goes without this
    // flag because each run in the path has to shrink.
    constexpr auto once = std::regex_constants::format_first_only;
    const regex separators("[/\\\\]+", regex::ECMAScript);
    const regex upToTextures("^(?!textures\\\\)(.*?)\\\\textures\\\\", icase);
    const regex leadingSeparators("^\\\\+", regex::ECMAScript);
    // This matches a position and no characters, so replacing the match inserts the folder at the
    // front and removes nothing. The Data pattern below works the same way.
    const regex noTexturesFolder("^(?!^textures\\\\)", icase);
    const regex noDataFolder("^(?!^Data\\\\)", icase);
    // Separators come first because the later patterns look for single backslashes.
    // C:/Games//Skyrim would otherwise hide its folders from them.
    std::string p = std::regex_replace(std::string(path), separators, "\\");
    p = std::regex_replace(p, upToTextures, "", once);
    // A leading backslash must go before the folder is inserted, or \a.dds would become
    // textures\\a.dds.
    p = std::regex_replace(p, leadingSeparators, "", once);
    p = std::regex_replace(p, noTexturesFolder, "textures\\", once);
    if (terrainFile) {
        // A terrain path gets its leading folder in lower case, with repeats folded into one.
        // Textures\Textures\a would otherwise give Data\Textures\Textures\a, and a second rewrite
        // would cut that down to Data\textures\a, so saving twice would give two different files.
        const regex leadingTextures("^(?:textures\\\\)+", icase);
        p = std::regex_replace(p, leadingTextures, "textures\\", once);
        p = std::regex_replace(p, noDataFolder, "Data\\", once);
    }
    return p;
}

}  // namespace

TEST(TexturePaths, SameAsTheRegularExpressions) {
    // These sit at the edges of the patterns. x\textures has no separator after the name, so it
    // does not count as a folder and becomes textures\x\textures; texturesa\b merely begins with
    // the same letters; a path of separators alone ends as textures\.
    const char* cases[] = {"a/\\b.dds",
                           "\\\\",
                           "/",
                           "x\\textures",
                           "x\\textures\\",
                           "x\ny\\textures\\a",
                           "x\ry\\Textures\\a",
                           "a\\TEXTURES\\b\\textures\\c",
                           "textures",
                           "texturesa\\b",
                           "DATA\\Textures\\a",
                           "Data/textures/x",
                           "\\textures\\a.dds",
                           "//TeXtUrEs//",
                           "\ntextures\\a"};
    for (const char* c : cases)
        for (bool terrain : {false, true}) {
            SCOPED_TRACE(c);
            EXPECT_EQ(NormalizeTexturePath(c, terrain), RegexTexturePath(c, terrain));
        }
    // Random texts from pieces that make the rules fire, in every order.
    const char* pieces[] = {"textures", "Textures", "TEXTURES", "data", "Data",    "\\", "\\\\", "/",   "//",
                            "a",        "x.dds",    "\n",       "\r",   "texture", "s",  " ",    "\xE9"};
    // The seed is fixed and the numbers are reduced with a plain remainder, not a library
    // distribution, so the same 4000 paths are built with each standard library and a failure can
    // be repeated.
    std::mt19937 rng(20);
    for (int i = 0; i < 4000; ++i) {
        std::string path;
        // Zero to eight pieces, so the empty path takes part as well. The pieces "texture" and "s"
        // can meet and form the folder name across a joint.
        const int n = static_cast<int>(rng() % 9);
        for (int k = 0; k < n; ++k) path += pieces[rng() % std::size(pieces)];
        for (bool terrain : {false, true}) {
            SCOPED_TRACE(path);
            // ASSERT leaves the test at the first difference, where EXPECT could report thousands.
            ASSERT_EQ(NormalizeTexturePath(path, terrain), RegexTexturePath(path, terrain));
        }
    }
}

// Every path built from up to four pieces (separators of both kinds, the folder names the
// rewrite looks for in both cases, a line break) is at its fixed point after one rewrite,
// so that a save of a saved file never changes a path again.
TEST(TexturePaths, OneRewriteReachesTheFixedPoint) {
    const std::vector<std::string> pieces = {"\\", "/", "textures", "Textures", "Data", "data", "a.dds", "\n"};
    std::vector<std::string> paths = {""};
    // The list grows level by level: begin and end enclose the paths of the previous length, and
    // each of them is extended by all eight pieces. With the empty path that makes 1 + 8 + 64 +
    // 512 + 4096 = 4681 paths.
    for (size_t begin = 0, length = 0; length < 4; ++length) {
        // The end is taken before the inner loop appends to the same vector. Reading paths.size()
        // in the loop condition would chase its own growth and never finish.
        const size_t end = paths.size();
        // The sum of path and piece is a finished temporary before push_back may move the storage,
        // so reading paths[i] while growing the vector is sound.
        for (size_t i = begin; i < end; ++i)
            for (const std::string& piece : pieces) paths.push_back(paths[i] + piece);
        begin = end;
    }
    for (const std::string& path : paths) {
        for (const bool terrain : {false, true}) {
            const std::string once = NormalizeTexturePath(path, terrain);
            ASSERT_EQ(NormalizeTexturePath(once, terrain), once) << "from \"" << path << "\" terrain " << terrain;
        }
    }
}

TEST(TexturePaths, OverlongPathIsKeptAsRead) {
    // Up to the limit a path is normalised; past it (damaged text) it is left alone, and
    // no length makes the rewrite run out of stack.
    const std::string atLimit = "a/" + std::string(kMaxTexturePathLength - 2, 'b');
    EXPECT_EQ(NormalizeTexturePath(atLimit, false), "textures\\a\\" + std::string(kMaxTexturePathLength - 2, 'b'));
    // One length just past the limit fixes the boundary, and the large one shows that the work
    // does not grow into deep recursion.
    for (size_t n : {kMaxTexturePathLength + 1, size_t{200000}}) {
        std::string path;
        while (path.size() < n) path += "x/";
        // The loop adds two characters at a time and can overshoot by one, so the text is trimmed
        // to the exact length.
        path.resize(n);
        EXPECT_EQ(NormalizeTexturePath(path, true), path);
    }
}

namespace {

// Builds a node whose name is entered in the builder's string table, so the order of these calls
// also fixes the order of the strings in the file. The child indices may name blocks that are
// added later or not at all.
NiNode Node(NifBuilder& b, const std::string& name, std::vector<int32_t> children = {}) {
    NiNode n;
    n.name.index = b.Str(name);
    n.childRefs.SetIndices(std::move(children));
    return n;
}

// Gives a label for any index: the object's name when the block has one, its class name for other
// blocks such as a texture set, and "none" when there is no block.
std::string NameAt(const NifDocument& doc, int32_t i) {
    auto* o = doc.GetBlock<NiObjectNET>(i);
    return o ? o->name.text : std::string(doc.GetBlock(i) ? doc.GetBlock(i)->BlockName() : "none");
}

// Takes the document by non-const reference because pruning and sorting change it. A failed save
// is reported but does not stop the caller, which then gets whatever bytes were written.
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
    // The child list holds a duplicate and an index past the last block. After the round trip both
    // are gone and two children are left.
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
    // The result is loaded from the saved bytes, so the order and the references are checked as
    // they stand in the file.
    ASSERT_EQ(sorted.Load(Save(*doc, false, true)), kLoadOk);
    // Root and the unreached block stay; the others follow their first visit: the root's
    // own references, then the children in ascending order, each walked before the next.
    std::vector<std::string> names;
    for (int32_t i = 0; i < static_cast<int32_t>(sorted.NumBlocks()); ++i) names.push_back(NameAt(sorted, i));
    EXPECT_EQ(names, (std::vector<std::string>{"root", "orphan", "BSShaderTextureSet", "b", "a", "c"}));
    // Old block 2 is now 3 and old block 4 stayed 4, so the children {4, 2, 4, 99} read {3, 4}.
    // The texture set moved from 5 to 2, and old block 3 went to 5 behind its parent.
    EXPECT_EQ(sorted.GetBlock<NiNode>(0)->childRefs.indices, (std::vector<int32_t>{3, 4}));
    EXPECT_EQ(sorted.GetBlock<NiNode>(0)->extraDataRefs.indices, (std::vector<int32_t>{2}));
    EXPECT_EQ(sorted.GetBlock<NiNode>(4)->childRefs.indices, (std::vector<int32_t>{5}));
}

TEST(BlockSort, ChildrenThatLoopBackDoNotHangTheWalk) {
    NifBuilder b(83);
    NiNode root = Node(b, "root", {1});
    b.Add(root);
    // Node a points back to the root and c points back to a, so the walk has to stop at blocks it
    // has visited. Without that check it would recurse for ever.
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
    // This string takes index 0 ahead of the node names. Dropping it would shift the indices of
    // all the others, including any the unknown block may hold in bytes that cannot be
    // interpreted.
    b.Str("only the unknown block uses this");
    // The children are in descending order and one later node is referenced by nobody, so both
    // sorting and pruning would have something to do if they ran.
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
    // Now the node nobody references is pruned, which takes four blocks to three, and the children
    // {2, 1} are put in ascending order.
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
    // The counts have to be taken before the list is moved into the data block, since a moved-from
    // vector no longer has a dependable size.
    data.numTriangles = static_cast<uint16_t>(tris.size());
    data.numTrianglePoints = 3u * data.numTriangles;
    data.triangles = std::move(tris);
    // The pair is not linked yet. The caller sets dataRef to the index the data block will get and
    // adds both blocks.
    return {NiTriShape{}, std::move(data)};
}

}  // namespace

TEST(PostLoad, LegacyShapesAreLinkedAndLoseTrianglesPastTheirVertices) {
    NifBuilder b(83);
    // With three vertices the highest valid index is 2, so the second and fourth triangles, which
    // name vertex 3, are dropped on load. The other two keep their order.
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
        // A shape without vertices is enough here, because the paths are found through the shape's
        // shader reference and not through its geometry. The blocks run: shape, data, shader,
        // texture set, then shape, data, effect shader, and last the loose set as block 7.
        auto [lit, litData] = LegacyShape(0, {});
        lit.dataRef = 1;
        lit.shaderPropertyRef = 2;
        b.Add(lit);
        b.Add(litData);
        BSLightingShaderProperty shader;
        shader.textureSetRef = 3;
        b.Add(shader);
        BSShaderTextureSet set(3);
        // One path with mixed separators, one empty slot that must not gain a folder, and one
        // absolute path that loses everything before its textures folder.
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
        EXPECT_EQ(
            doc->GetBlock<BSShaderTextureSet>(3)->textures,
            (std::vector<std::string>{pre + "textures\\Armor\\Iron\\a.dds", "", pre + "textures\\armor\\b_n.dds"}));
        auto* e = doc->GetBlock<BSEffectShaderProperty>(6);
        EXPECT_EQ(e->sourceTexture, pre + "textures\\effects\\glow.dds");
        EXPECT_EQ(e->greyscaleTexture, pre + "textures\\effects\\textures\\grad.dds");
        // A texture that was never set stays empty for terrain too, where a prefix on its own
        // would name a folder.
        EXPECT_EQ(e->normalTexture, "");
        EXPECT_EQ(doc->GetBlock<BSShaderTextureSet>(7)->textures.front(), "loose/c.dds");
    }
}

namespace {

const NiFileVersion kSpecial = SkyrimVersion(100);

PackedVertex Vertex(float x, float y, float z) {
    // The floats are small multiples of powers of two, which even a 16-bit float stores exactly,
    // so comparing vertices for equality after a round trip cannot fail on rounding.
    PackedVertex v;
    v.position = {x, y, z};
    v.bitangentX = 0.25f;
    v.uv = {x * 0.5f, y * 0.5f};
    v.normal = {128, 255, 128};
    v.tangent = {255, 128, 128};
    v.bitangentY = 10;
    v.bitangentZ = 20;
    v.boneWeights = {0.75f, 0.25f, 0.0f, 0.0f};
    v.boneIndices = {0, 1, 0, 0};
    return v;
}

NiSkinPartition::Partition Part(std::vector<uint16_t> map, std::vector<Triangle> tris, const VertexDesc& desc) {
    // The vertex map lists which of the shape's vertices the partition uses, and the weights and
    // bone indices have one entry for each element of it. The triangles carry the shape's own
    // vertex numbers, not positions in the map: {1, 3, 2} with the map {1, 2, 3} comes back from
    // the shape unchanged.
    NiSkinPartition::Partition p;
    p.numWeightsPerVertex = 4;
    p.bones = {0, 1};
    p.hasVertexMap = 1;
    p.vertexMap = map;
    p.hasVertexWeights = 1;
    p.vertexWeights.assign(map.size(), {0.75f, 0.25f, 0.0f, 0.0f});
    p.hasFaces = 1;
    p.triangles = tris;
    p.trianglesCopy = tris;
    p.hasBoneIndices = 1;
    p.boneIndices.assign(map.size(), {0, 1, 0, 0});
    p.vertexDesc = desc;
    return p;
}

/// A Special Edition skinned shape (block 1) whose four vertices live in its skin
/// partition (block 3), split over two partitions; the second holds a triangle with a
/// corner past the vertex count. `edit` may change the blocks before they are written.
template <class Shape = BSTriShape>
NifBuilder SkinnedFixture(const std::function<void(Shape&, NiSkinPartition&)>& edit = {}) {
    // The references assume the order of the Add calls below: root 0, shape 1, skin instance 2,
    // partition 3.
    NifBuilder b(100);
    NiNode root;
    root.name.index = b.Str("Scene Root");
    root.childRefs.SetIndices({1});
    Shape shape;
    shape.name.index = b.Str("body");
    shape.skinInstanceRef = 2;
    shape.vertexDesc.SetFlags(VertexFlags::kVertex | VertexFlags::kUVs | VertexFlags::kNormals |
                              VertexFlags::kTangents | VertexFlags::kSkinned);
    // The descriptor's layout follows from its flags, so this comes after SetFlags and before the
    // partition copies the descriptor. Another order would leave the two blocks disagreeing, which
    // refuses the load.
    shape.UpdateVertexDescriptor(kSpecial);
    NiSkinInstance skin;
    skin.skinPartitionRef = 3;
    skin.skeletonRootRef = 0;
    NiSkinPartition part;
    part.vertexDesc = shape.vertexDesc;
    part.vertexData = {Vertex(0, 0, 0), Vertex(1, 0, 0), Vertex(0, 1, 0), Vertex(1, 1, 0.5f)};
    part.vertexSize = part.vertexDesc.VertexSize();
    part.partitions.push_back(Part({0, 1, 2}, {{0, 1, 2}}, part.vertexDesc));
    part.partitions.push_back(Part({1, 2, 3}, {{1, 3, 2}, {2, 3, 4}}, part.vertexDesc));
    // The edit runs after both blocks are filled in, so it can override any field, and before they
    // are added to the file.
    if (edit) edit(shape, part);
    b.Add(root);
    b.Add(shape);
    b.Add(skin);
    b.Add(part);
    return b;
}

}  // namespace

TEST(SkinVertices, MoveIntoTheShapeOnLoadAndBackOnSave) {
    const NifBuilder b = SkinnedFixture();
    const auto bytes = b.Build();
    NifDocument doc;
    ASSERT_EQ(doc.Load(bytes), kLoadOk);
    auto* shape = doc.GetBlock<BSTriShape>(1);
    auto* part = doc.GetBlock<NiSkinPartition>(3);
    ASSERT_EQ(shape->GetNumVertices(), 4u);
    // Loading fills the shape's empty vertex list from the partition, and the partition keeps its
    // own copy.
    EXPECT_EQ(shape->vertexData, part->vertexData);
    EXPECT_EQ(shape->GetPositions()[3], (Vector3{1, 1, 0.5f}));
    // Both partitions' triangles in order, less the one past the last vertex.
    std::vector<Triangle> tris;
    shape->GetTriangles(tris);
    EXPECT_EQ(tris, (std::vector<Triangle>{{0, 1, 2}, {1, 3, 2}}));

    std::vector<uint8_t> saved;
    ASSERT_EQ(doc.SaveToMemory(saved), kSaveOk);
    // Identical bytes also show that the partition still holds the triangle {2, 3, 4}. Dropping it
    // affected the shape's list alone.
    EXPECT_EQ(saved, bytes);
}

TEST(SkinVertices, ThePartitionTakesTheShapesCurrentLayoutOnSave) {
    auto doc = SkinnedFixture().Load();
    auto* shape = doc->GetBlock<BSTriShape>(1);
    // The new flag changes the vertex layout in the shape while the partition still has the old
    // one. The save has to carry descriptor, record size and vertices over together.
    shape->SetVertexColors(true);
    shape->vertexData[2].position = {0, 2, 0};
    std::vector<uint8_t> saved;
    ASSERT_EQ(doc->SaveToMemory(saved), kSaveOk);

    NifDocument again;
    ASSERT_EQ(again.Load(saved), kLoadOk);
    auto* part = again.GetBlock<NiSkinPartition>(3);
    EXPECT_TRUE(part->vertexDesc.HasFlag(VertexFlags::kVertexColors));
    EXPECT_EQ(part->vertexSize, part->vertexDesc.RecordSize(true));
    // Four vertices times the new record size. A size left from the old layout would make a reader
    // lose its place in the buffer.
    EXPECT_EQ(part->dataSize, 4 * part->vertexSize);
    for (const auto& p : part->partitions) EXPECT_EQ(p.vertexDesc, part->vertexDesc);
    auto* reread = again.GetBlock<BSTriShape>(1);
    EXPECT_EQ(reread->vertexData[2].position, (Vector3{0, 2, 0}));
    // Colours that are switched on without values start as opaque white.
    EXPECT_EQ(reread->vertexData[0].color, (ByteColor4{255, 255, 255, 255}));
}

TEST(SkinVertices, APartitionThatDisagreesWithItsShapeRefusesTheLoad) {
    struct Case {
        const char* label;
        std::function<void(BSDynamicTriShape&, NiSkinPartition&)> edit;
    };
    const Case cases[] = {
        {"descriptor flags differ",
         [](BSDynamicTriShape&, NiSkinPartition& p) {
             // Flag, layout and size are changed together so that the partition agrees with itself
             // and differs from the shape alone.
             p.vertexDesc.SetFlag(VertexFlags::kVertexColors, true);
             p.vertexDesc.UpdateLayout(true);
             p.vertexSize = p.vertexDesc.VertexSize();
         }},
        {"shape states another vertex count",
         [](BSDynamicTriShape& s, NiSkinPartition&) {
             // Three vertices here against four in the partition. A shape that states no vertices,
             // as in the plain fixture, is accepted.
             s.vertexData.resize(3);
             s.dynamicData.resize(3);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto bytes = SkinnedFixture<BSDynamicTriShape>([&](BSDynamicTriShape& s, NiSkinPartition& p) {
                               // The shape and partition are first made to agree, with four
                               // vertices each and one descriptor in all places. The case's edit
                               // then breaks a single thing, so the refusal can be put down to
                               // that.
                               s.vertexDesc.SetFlag(VertexFlags::kVertex, true);
                               s.UpdateVertexDescriptor(kSpecial);
                               p.vertexDesc = s.vertexDesc;
                               p.vertexSize = p.vertexDesc.VertexSize();
                               for (auto& part : p.partitions) part.vertexDesc = s.vertexDesc;
                               s.vertexData.resize(4);
                               s.dynamicData.resize(4);
                               c.edit(s, p);
                           }).Build();
        NifDocument doc;
        EXPECT_EQ(doc.Load(bytes), kLoadDamaged);
        // A refused document is left empty, without the blocks that had been read before the
        // mismatch was found.
        EXPECT_EQ(doc.NumBlocks(), 0u);
    }
}

TEST(DynamicShapes, PositionsComeFromTheDynamicArraySoASaveKeepsThem) {
    for (uint32_t stream : {83u, 100u}) {
        SCOPED_TRACE(stream);
        NifBuilder b(stream);
        BSDynamicTriShape shape;  // no position in its records
        shape.name.index = b.Str("head");
        shape.SetSkinned(false);
        shape.numVertices = 3;
        // The ordinary records get zero positions and a bitangentX of 0.25, both different from
        // the dynamic array below, so the values checked after loading can have come from nowhere
        // else.
        shape.vertexData.assign(3, Vertex(0, 0, 0));
        shape.dynamicData = {{1, 2, 3, 0.5f}, {-4, 5, 6, -0.5f}, {7, -8, 9, 1.0f}};
        shape.SetTriangles({{0, 1, 2}});
        shape.UpdateVertexDescriptor(b.version);
        b.Add(shape);
        const auto bytes = b.Build();
        NifDocument doc;
        ASSERT_EQ(doc.Load(bytes), kLoadOk);
        auto* loaded = doc.GetBlock<BSDynamicTriShape>(0);
        EXPECT_EQ(loaded->vertexData[1].position, (Vector3{-4, 5, 6}));
        // The fourth component of a dynamic entry is the vertex's bitangentX, and it has to travel
        // with the position or a save would lose it.
        EXPECT_FLOAT_EQ(loaded->vertexData[1].bitangentX, -0.5f);
        std::vector<uint8_t> saved;
        ASSERT_EQ(doc.SaveToMemory(saved), kSaveOk);
        EXPECT_EQ(saved, bytes);
    }
}

TEST(SkinVertices, SkyrimSpecialEditionMeshesKeepTheirBytes) {
    KELVANE_NEED_CORPUS();
    for (const char* name : {"femalefeet_1.nif", "maleheadargonian.nif", "eyesmale.nif", "maleorchair27.nif"}) {
        SCOPED_TRACE(name);
        const auto bytes = ReadFileBytes(test::CorpusDir() + "/sse/" + name);
        ASSERT_FALSE(bytes.empty());
        NifDocument doc;
        ASSERT_EQ(doc.Load(bytes), kLoadOk);
        // One skinned shape with vertices and triangles is enough for a file. The check guards
        // against a byte comparison that passes although nothing was moved into the shapes.
        bool moved = false;
        for (NiShape* s : GetShapes(doc))
            if (auto* shape = dynamic_cast<BSTriShape*>(s); shape && shape->IsSkinned())
                moved = moved || (shape->GetNumVertices() > 0 && shape->GetNumTriangles() > 0);
        EXPECT_TRUE(moved) << "a skinned shape holds its vertices and triangles after loading";
        std::vector<uint8_t> saved;
        ASSERT_EQ(doc.SaveToMemory(saved), kSaveOk);
        EXPECT_TRUE(saved == bytes);
    }
}

TEST(SkinVertices, BodyMeshPartitionsComeBackUnchanged) {
    KELVANE_NEED_CORPUS();
    // This file's string table holds one string no block uses, which the save drops; the
    // vertex buffers must still come back byte for byte.
    const auto bytes = ReadFileBytes(test::CorpusDir() + "/sse/body1m_0.nif");
    NifDocument doc;
    ASSERT_EQ(doc.Load(bytes), kLoadOk);
    // Offsets and sizes are noted before the save. The dropped string shortens the header, so the
    // same blocks start elsewhere in the saved bytes and need the second list of offsets.
    std::vector<std::pair<size_t, size_t>> partitions;  // loaded offset, size
    for (uint32_t i = 0; i < doc.NumBlocks(); ++i)
        if (doc.GetBlock<NiSkinPartition>(i))
            partitions.emplace_back(doc.loadedBlockOffsets[i], doc.header.blockSizes[i]);
    ASSERT_EQ(partitions.size(), 2u);
    for (NiShape* s : GetShapes(doc)) EXPECT_GT(s->GetNumVertices(), 0u);

    std::vector<uint8_t> saved;
    std::vector<size_t> offsets;
    ASSERT_EQ(doc.SaveToMemory(saved, {}, &offsets), kSaveOk);
    size_t k = 0;
    for (uint32_t i = 0; i < doc.NumBlocks(); ++i) {
        if (!doc.GetBlock<NiSkinPartition>(i)) continue;
        // The nth partition before the save is paired with the nth after it, which relies on the
        // save keeping their order.
        const auto [from, size] = partitions[k++];
        // This stops the test before std::equal could read past the end of a file that came out
        // too short.
        ASSERT_LE(offsets[i] + size, saved.size());
        EXPECT_TRUE(std::equal(bytes.begin() + from, bytes.begin() + from + size, saved.begin() + offsets[i]));
    }
    // A second round trip changes nothing more.
    NifDocument again;
    ASSERT_EQ(again.Load(saved), kLoadOk);
    std::vector<uint8_t> twice;
    again.SaveToMemory(twice);
    EXPECT_TRUE(twice == saved);
}

TEST(BlockSort, ShapeReferencesFollowTheirShape) {
    NifBuilder b(100);
    NiNode root = Node(b, "root", {1, 2});
    b.Add(root);
    BSTriShape shape;
    shape.name.index = b.Str("shape");
    // The references are scattered on purpose: none of the shape's dependants is already where the
    // sort should put it.
    shape.skinInstanceRef = 6;
    shape.shaderPropertyRef = 5;
    shape.alphaPropertyRef = 3;
    b.Add(shape);
    NiNode n = Node(b, "n");
    b.Add(n);
    NiAlphaProperty alpha;
    b.Add(alpha);
    BSShaderTextureSet set(1);
    b.Add(set);
    BSLightingShaderProperty shader;
    shader.textureSetRef = 4;
    b.Add(shader);
    NiSkinInstance skin;
    skin.skinPartitionRef = 7;
    b.Add(skin);
    NiSkinPartition part;
    b.Add(part);
    auto doc = b.Load();

    Save(*doc, false, true);
    std::vector<std::string> order;
    for (uint32_t i = 0; i < doc->NumBlocks(); ++i) order.emplace_back(doc->GetBlock(i)->BlockName());
    // Nodes before shapes among the children; a shape's skin, partition, shader, texture
    // set and alpha right after it.
    EXPECT_EQ(order, (std::vector<std::string>{"NiNode", "NiNode", "BSTriShape", "NiSkinInstance", "NiSkinPartition",
                                               "BSLightingShaderProperty", "BSShaderTextureSet", "NiAlphaProperty"}));
    auto* s = doc->GetBlock<BSTriShape>(2);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->skinInstanceRef.index, 3);
    EXPECT_EQ(s->shaderPropertyRef.index, 5);
    EXPECT_EQ(s->alphaPropertyRef.index, 7);
    EXPECT_EQ(doc->GetBlock<BSLightingShaderProperty>(5)->textureSetRef.index, 6);
    // The list reads {1, 2} as it did before, but 1 now means the node n and 2 the shape, which
    // have changed places.
    EXPECT_EQ(doc->GetBlock<NiNode>(0)->childRefs.indices, (std::vector<int32_t>{1, 2}));
}
