// Steps run after every load and before every save, and the optional save steps.
#include <algorithm>
#include <regex>

#include "nif/Document.h"
#include "nif/Geometry.h"
#include "nif/Nodes.h"
#include "nif/Shaders.h"
#include "nif/Shape.h"

namespace kelvane {

std::string NormalizeTexturePath(std::string_view path, bool terrainFile) {
    if (path.empty()) return {};
    using std::regex;
    constexpr auto icase = regex::ECMAScript | regex::icase;
    // Every pattern but the first is anchored at the start, so one replacement is all.
    constexpr auto once = std::regex_constants::format_first_only;
    static const regex separators("/+|\\\\+", regex::ECMAScript);
    // Everything up to the first textures folder goes, unless the path already starts
    // with it: a nested textures folder inside the mod's own folder must survive.
    static const regex upToTextures("^(?!textures\\\\)(.*?)\\\\textures\\\\", icase);
    static const regex leadingSeparators("^\\\\+", regex::ECMAScript);
    static const regex noTexturesFolder("^(?!^textures\\\\)", icase);
    static const regex noDataFolder("^(?!^Data\\\\)", icase);

    std::string p = std::regex_replace(std::string(path), separators, "\\");
    p = std::regex_replace(p, upToTextures, "", once);
    p = std::regex_replace(p, leadingSeparators, "", once);
    p = std::regex_replace(p, noTexturesFolder, "textures\\", once);
    if (terrainFile) {
        // Behind the Data folder the textures folder can no longer be told from a leading
        // one, and the next load strips it and puts it back in lower case: write it in
        // that form now, so a terrain file normalises the same way on every load.
        static const regex leadingTextures("^textures\\\\", icase);
        p = std::regex_replace(p, leadingTextures, "textures\\", once);
        p = std::regex_replace(p, noDataFolder, "Data\\", once);
    }
    return p;
}

namespace {

void NormalizeInPlace(std::string& path, bool terrainFile) { path = NormalizeTexturePath(path, terrainFile); }

/// Texture paths of every shape's shader: its texture set, and the inline paths of an
/// effect shader.
void NormalizeTexturePaths(NifDocument& doc) {
    for (NiShape* shape : GetShapes(doc)) {
        auto* shader = dynamic_cast<BSShaderProperty*>(GetShaderProperty(doc, shape));
        if (!shader) continue;
        if (auto* set = doc.GetBlock<BSShaderTextureSet>(shader->GetTextureSetRef()))
            for (std::string& t : set->textures) NormalizeInPlace(t, doc.terrainFile);
        if (auto* effect = dynamic_cast<BSEffectShaderProperty*>(shader)) {
            NormalizeInPlace(effect->sourceTexture, doc.terrainFile);
            for (std::string* t : effect->OtherTextures()) NormalizeInPlace(*t, doc.terrainFile);
        }
    }
}

/// Gives each legacy shape the data block its reference names.
void LinkGeometryData(NifDocument& doc) {
    for (auto& block : doc.blockList) {
        auto* shape = dynamic_cast<NiGeometry*>(block.get());
        if (!shape) continue;
        if (auto* data = doc.GetBlock<NiGeometryData>(shape->GetDataRef())) shape->SetGeomData(data);
    }
}

/// Removes every triangle with a corner at or past the shape's vertex count, keeping the
/// order of the others.
void DropBadTriangles(NifDocument& doc) {
    std::vector<Triangle> tris;
    for (NiShape* shape : GetShapes(doc)) {
        if (!shape->GetTriangles(tris)) continue;
        const uint32_t n = shape->GetNumVertices();
        const auto bad = [n](const Triangle& t) { return t.p1 >= n || t.p2 >= n || t.p3 >= n; };
        if (std::none_of(tris.begin(), tris.end(), bad)) continue;
        std::erase_if(tris, bad);
        shape->SetTriangles(tris);
    }
}

}  // namespace

int NifDocument::PostLoad() {
    header.ResolveStringRefs();
    LinkGeometryData(*this);
    NormalizeTexturePaths(*this);
    DropBadTriangles(*this);
    return kLoadOk;
}

void NifDocument::PreSave() { header.RebuildStringTable(hasUnknownBlocks); }

void NifDocument::PruneOnSave() {
    for (NiShape* shape : GetShapes(*this)) shape->UpdateBounds();
    if (hasUnknownBlocks) return;
    bool deleted = false;
    DeleteUnreferencedBlocks(IndexOf(GetRootNode(*this)), deleted);
}

namespace {

/// Depth-first visiting order from the root for the block sort. Each block takes the next
/// key on its first visit; blocks never visited keep their place.
class BlockSorter {
public:
    explicit BlockSorter(NifDocument& doc) : doc_(doc), entries_(doc.NumBlocks()), walked_(doc.NumBlocks(), 0) {
        for (size_t i = 0; i < entries_.size(); ++i) entries_[i] = {-1, static_cast<int32_t>(i)};
    }

    void Run() {
        NiNode* root = GetRootNode(doc_);
        if (!root) return;
        const int32_t rootIndex = doc_.IndexOf(root);
        counter_ = rootIndex;
        walked_[static_cast<size_t>(rootIndex)] = 1;
        VisitObjectRefs(root);
        Walk(root);
        doc_.ReorderBlocks(entries_);
    }

private:
    /// Marks `v` visited; true when this was its first visit.
    bool Visit(int32_t v) {
        if (v < 0 || static_cast<size_t>(v) >= entries_.size() || entries_[static_cast<size_t>(v)].first != -1)
            return false;
        entries_[static_cast<size_t>(v)] = {v, counter_ + 1};
        ++counter_;
        return true;
    }

    void VisitShaderTextures(int32_t shaderIndex) {
        if (auto* shader = doc_.GetBlock<BSShaderProperty>(shaderIndex)) Visit(shader->GetTextureSetRef());
    }

    void VisitObjectRefs(NiAVObject* obj) {
        for (int32_t r : obj->extraDataRefs.indices) Visit(r);
        Visit(obj->controllerRef.index);
        for (int32_t r : obj->propertyRefs.indices) {
            Visit(r);
            VisitShaderTextures(r);
        }
        Visit(obj->collisionRef.index);
    }

    void VisitShapeRefs(NiShape* shape) {
        Visit(shape->GetDataRef());
        Visit(shape->GetSkinInstanceRef());
        const int32_t shader = shape->GetShaderPropertyRef();
        Visit(shader);
        VisitShaderTextures(shader);
        Visit(shape->GetAlphaPropertyRef());
    }

    bool IsShape(int32_t i) const { return doc_.GetBlock<NiShape>(i) != nullptr; }
    bool IsNode(int32_t i) const { return doc_.GetBlock<NiNode>(i) != nullptr; }
    bool IsNodeWithChildren(int32_t i) const {
        const NiNode* n = doc_.GetBlock<NiNode>(i);
        return n && !n->childRefs.indices.empty();
    }

    /// Moves the children that `pick` selects to the front, swapping each with the first
    /// position not yet taken.
    template <class Pred>
    static void ToFront(std::vector<int32_t>& c, Pred pick) {
        size_t pos = 0;
        for (size_t i = 0; i < c.size(); ++i)
            if (pick(c[i])) std::swap(c[i], c[pos++]);
    }
    template <class Pred>
    static void ToBack(std::vector<int32_t>& c, Pred pick) {
        size_t pos = c.size();
        for (size_t i = c.size(); i-- > 0;)
            if (pick(c[i])) std::swap(c[i], c[--pos]);
    }

    /// Sorted, de-duplicated, in-range children, then shapes and nodes grouped.
    void OrderChildren(NiNode* node) {
        std::vector<int32_t> c;
        for (int32_t r : node->childRefs.indices)
            if (r >= 0 && static_cast<uint32_t>(r) < doc_.NumBlocks()) c.push_back(r);
        std::sort(c.begin(), c.end());
        c.erase(std::unique(c.begin(), c.end()), c.end());
        const NiFileVersion& v = doc_.header.version;
        if (v.File() == 0x14020007 && v.Stream() > 11 && v.Stream() < 83) {
            ToFront(c, [&](int32_t i) { return IsShape(i); });
            ToFront(c, [&](int32_t i) { return IsNodeWithChildren(i); });
        } else {
            ToBack(c, [&](int32_t i) { return IsShape(i); });
            ToFront(c, [&](int32_t i) { return IsNode(i); });
        }
        node->childRefs.SetIndices(std::move(c));
    }

    /// The node walk, with an explicit stack so a deep scene cannot exhaust the call
    /// stack; each node is walked once, so a damaged file whose children loop back ends.
    void Walk(NiNode* start) {
        struct Frame {
            NiNode* node;
            size_t next;
        };
        std::vector<Frame> stack;
        OrderChildren(start);
        stack.push_back({start, 0});
        while (!stack.empty()) {
            Frame& f = stack.back();
            if (f.next >= f.node->childRefs.indices.size()) {
                for (int32_t e : f.node->effectRefs.indices)
                    if (auto* effect = doc_.GetBlock<NiAVObject>(e)) VisitObjectRefs(effect);
                stack.pop_back();
                continue;
            }
            const int32_t child = f.node->childRefs.indices[f.next++];
            Visit(child);
            NiObject* block = doc_.GetBlock(child);
            if (auto* obj = dynamic_cast<NiAVObject*>(block)) VisitObjectRefs(obj);
            if (auto* node = dynamic_cast<NiNode*>(block)) {
                if (!walked_[static_cast<size_t>(child)]) {
                    walked_[static_cast<size_t>(child)] = 1;
                    OrderChildren(node);
                    stack.push_back({node, 0});  // invalidates `f`
                }
                continue;
            }
            if (auto* shape = dynamic_cast<NiShape*>(block)) VisitShapeRefs(shape);
        }
    }

    NifDocument& doc_;
    std::vector<std::pair<int32_t, int32_t>> entries_;
    std::vector<uint8_t> walked_;
    int32_t counter_ = 0;
};

}  // namespace

void NifDocument::SortBlocks() { BlockSorter(*this).Run(); }

}  // namespace kelvane
