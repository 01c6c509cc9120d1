// The steps run after every load and before every save, and the optional save steps;
// nif/Fixups.h lists them in order.
#include "nif/Fixups.h"

#include <algorithm>
#include <string_view>

#include "nif/Geometry.h"
#include "nif/Nodes.h"
#include "nif/Scene.h"
#include "nif/Shaders.h"
#include "nif/Shape.h"
#include "nif/Shapes.h"
#include "nif/Skin.h"

namespace kelvane {

namespace {

char AsciiLowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

/// Whether `text` at `at` starts with `word` (ASCII, ignoring case).
bool StartsWithNoCase(std::string_view text, size_t at, std::string_view word) {
    if (text.size() - at < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (AsciiLowerChar(text[at + i]) != AsciiLowerChar(word[i])) return false;
    return true;
}

}  // namespace

std::string NormalizeTexturePath(std::string_view path, bool terrainFile) {
    if (path.empty()) return {};
    // No real path comes near this; a longer one is damaged text, kept as read.
    if (path.size() > kMaxTexturePathLength) return std::string(path);

    // A run of separators of either kind, mixed too, is one backslash: taking slashes and
    // backslashes as separate runs turned a\/b into a\\b, which only the next load
    // collapsed, so a saved file changed again on its next save.
    std::string p;
    p.reserve(path.size() + 14);
    for (size_t i = 0; i < path.size();) {
        const char c = path[i];
        if (c != '/' && c != '\\') {
            p += c;
            ++i;
            continue;
        }
        while (i < path.size() && (path[i] == '/' || path[i] == '\\')) ++i;
        p += '\\';
    }
    // Everything up to and with the first "\textures\" goes, unless the path already
    // starts with the folder: a nested textures folder inside the mod's own folder must
    // survive. What goes must be one line (a line break stops the match).
    if (!StartsWithNoCase(p, 0, "textures\\")) {
        for (size_t at = 0; at < p.size(); ++at) {
            if (p[at] == '\n' || p[at] == '\r') break;
            if (p[at] == '\\' && StartsWithNoCase(p, at, "\\textures\\")) {
                p.erase(0, at + 10);
                break;
            }
        }
    }
    size_t lead = 0;
    while (lead < p.size() && p[lead] == '\\') ++lead;
    p.erase(0, lead);
    if (!StartsWithNoCase(p, 0, "textures\\")) p.insert(0, "textures\\");
    if (terrainFile) {
        // Behind the Data folder the textures folder can no longer be told from a leading
        // one: the next load strips everything up to the first one and puts it back in
        // lower case. A textures folder right behind the leading one would go the same way
        // on that load, so the leading run becomes one lower-case folder now, and a terrain
        // file normalises the same way on every load.
        size_t run = 0;
        while (StartsWithNoCase(p, run, "textures\\")) run += 9;
        p.replace(0, run, "textures\\");
        if (!StartsWithNoCase(p, 0, "Data\\")) p.insert(0, "Data\\");
    }
    return p;
}

namespace {

bool NormalizeInPlace(std::string& path, bool terrainFile) {
    std::string normal = NormalizeTexturePath(path, terrainFile);
    if (normal == path) return false;
    path = std::move(normal);
    return true;
}

/// The skin partition whose vertex buffer belongs to `shape`, or null.
NiSkinPartition* PartitionOf(const NifDocument& doc, const BSTriShape& shape) {
    const auto* skin = doc.GetBlock<NiSkinInstance>(shape.skinInstanceRef.index);
    return skin ? doc.GetBlock<NiSkinPartition>(skin->skinPartitionRef.index) : nullptr;
}

/// Whether the partition's vertex buffer can become the shape's without losing or
/// reinterpreting anything: the records were read with the partition's attribute flags,
/// so the shape must describe them the same way, and a shape that states a vertex count
/// of its own (its own records, or a dynamic array) must state the same one.
bool PartitionAgrees(const BSTriShape& shape, const NiSkinPartition& part) {
    if (part.vertexData.empty()) return true;
    if (shape.vertexDesc.Flags() != part.vertexDesc.Flags()) return false;
    return shape.numVertices == 0 || shape.numVertices == part.vertexData.size();
}

}  // namespace

namespace fixups {

bool NormalizeTexturePaths(NifDocument& doc, const std::vector<NiShape*>& shapes) {
    bool changed = false;
    for (NiShape* shape : shapes) {
        auto* shader = dynamic_cast<BSShaderProperty*>(GetShaderProperty(doc, shape));
        if (!shader) continue;
        if (auto* set = doc.GetBlock<BSShaderTextureSet>(shader->GetTextureSetRef()))
            for (std::string& t : set->textures) changed |= NormalizeInPlace(t, doc.terrainFile);
        if (auto* effect = dynamic_cast<BSEffectShaderProperty*>(shader)) {
            changed |= NormalizeInPlace(effect->sourceTexture, doc.terrainFile);
            for (std::string* t : effect->OtherTextures()) changed |= NormalizeInPlace(*t, doc.terrainFile);
        }
    }
    return changed;
}

void LinkGeometryData(NifDocument& doc, const std::vector<NiShape*>& shapes) {
    for (NiShape* any : shapes) {
        auto* shape = dynamic_cast<NiGeometry*>(any);
        if (!shape) continue;
        if (auto* data = doc.GetBlock<NiGeometryData>(shape->GetDataRef())) shape->SetGeomData(data);
    }
}

bool DropBadTriangles(NifDocument&, const std::vector<NiShape*>& shapes) {
    bool dropped = false;
    std::vector<Triangle> tris;
    for (NiShape* shape : shapes) {
        if (!shape->GetTriangles(tris)) continue;
        const uint32_t n = shape->GetNumVertices();
        const auto bad = [n](const Triangle& t) { return t.p1 >= n || t.p2 >= n || t.p3 >= n; };
        if (std::none_of(tris.begin(), tris.end(), bad)) continue;
        std::erase_if(tris, bad);
        shape->SetTriangles(tris);
        dropped = true;
    }
    return dropped;
}

bool NormaliseAsLoaded(NifDocument& doc) {
    const std::vector<NiShape*> shapes = GetShapes(doc);
    const bool paths = NormalizeTexturePaths(doc, shapes);
    const bool triangles = DropBadTriangles(doc, shapes);
    return paths || triangles;
}

// The steps over the whole document, for a caller that runs one alone.
bool NormalizeTexturePaths(NifDocument& doc) { return NormalizeTexturePaths(doc, GetShapes(doc)); }
void LinkGeometryData(NifDocument& doc) { LinkGeometryData(doc, GetShapes(doc)); }
bool DropBadTriangles(NifDocument& doc) { return DropBadTriangles(doc, GetShapes(doc)); }
LoadResult MoveSkinVerticesIn(NifDocument& doc) { return MoveSkinVerticesIn(doc, GetShapes(doc)); }
void CopyDynamicPositions(NifDocument& doc) { CopyDynamicPositions(doc, GetShapes(doc)); }

LoadResult MoveSkinVerticesIn(NifDocument& doc, const std::vector<NiShape*>& shapes) {
    if (!VerticesInPartition(doc.header.version)) return kLoadOk;
    std::vector<std::pair<BSTriShape*, NiSkinPartition*>> moves;
    for (NiShape* s : shapes) {
        auto* shape = dynamic_cast<BSTriShape*>(s);
        NiSkinPartition* part = shape ? PartitionOf(doc, *shape) : nullptr;
        if (!part) continue;
        if (!PartitionAgrees(*shape, *part)) return kLoadDamaged;
        // A partition without records has nothing to move; the shape keeps what it holds
        // (a dynamic shape its vertex count and positions).
        if (!part->vertexData.empty()) moves.emplace_back(shape, part);
    }
    std::vector<Triangle> joined;
    for (auto [shape, part] : moves) {
        shape->vertexData = part->vertexData;
        shape->numVertices = static_cast<uint16_t>(part->vertexData.size());
        joined.clear();
        for (const NiSkinPartition::Partition& p : part->partitions)
            joined.insert(joined.end(), p.triangles.begin(), p.triangles.end());
        shape->SetTriangles(joined);
    }
    return kLoadOk;
}

void CopyDynamicPositions(NifDocument&, const std::vector<NiShape*>& shapes) {
    for (NiShape* s : shapes) {
        auto* shape = dynamic_cast<BSDynamicTriShape*>(s);
        if (!shape) continue;
        const bool bitangentFromW = !shape->HasVertices();
        const size_t n =
            std::min({size_t{shape->GetNumVertices()}, shape->vertexData.size(), shape->dynamicData.size()});
        for (size_t i = 0; i < n; ++i) {
            const Vector4& d = shape->dynamicData[i];
            PackedVertex& v = shape->vertexData[i];
            v.position = {d.x, d.y, d.z};
            if (bitangentFromW) v.bitangentX = d.w;
        }
    }
}

void PreparePackedShapesForSave(NifDocument& doc) {
    const NiFileVersion& v = doc.header.version;
    for (NiShape* s : GetShapes(doc)) {
        auto* shape = dynamic_cast<BSTriShape*>(s);
        if (!shape) continue;
        if (auto* dynamic = dynamic_cast<BSDynamicTriShape*>(shape)) dynamic->CalcDynamicData();
        shape->UpdateVertexDescriptor(v);
        if (!VerticesInPartition(v)) continue;
        NiSkinPartition* part = PartitionOf(doc, *shape);
        if (!part) continue;
        // The buffer goes back with the shape's current layout; every partition record
        // states the same descriptor, so none keeps a stale record size.
        part->vertexData = shape->vertexData;
        part->numVertices = static_cast<uint32_t>(part->vertexData.size());
        part->vertexDesc = shape->vertexDesc;
        part->vertexSize = shape->vertexDesc.VertexSize();
        part->dataSize = part->numVertices * part->vertexSize;
        for (NiSkinPartition::Partition& p : part->partitions) p.vertexDesc = shape->vertexDesc;
    }
}

}  // namespace fixups

LoadResult NifDocument::PostLoad(bool asRead) {
    header.ResolveStringRefs();
    // The steps add and remove no block: the shapes are found once for all of them.
    const std::vector<NiShape*> shapes = GetShapes(*this);
    fixups::LinkGeometryData(*this, shapes);
    if (!asRead) fixups::NormalizeTexturePaths(*this, shapes);
    if (const LoadResult result = fixups::MoveSkinVerticesIn(*this, shapes); result != kLoadOk) return result;
    fixups::CopyDynamicPositions(*this, shapes);
    if (!asRead) fixups::DropBadTriangles(*this, shapes);
    return kLoadOk;
}

void NifDocument::PreSave(bool keepStringTable) {
    fixups::PreparePackedShapesForSave(*this);
    if (!keepStringTable) header.RebuildStringTable(hasUnknownBlocks);
}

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
        const int32_t skin = shape->GetSkinInstanceRef();
        Visit(skin);
        if (auto* instance = doc_.GetBlock<NiSkinInstance>(skin)) {
            Visit(instance->dataRef.index);
            Visit(instance->skinPartitionRef.index);
        } else if (auto* bsInstance = doc_.GetBlock<BSSkinInstance>(skin)) {
            Visit(bsInstance->dataRef.index);
        }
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
        if (IsBeforeSkyrimStream(v)) {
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
