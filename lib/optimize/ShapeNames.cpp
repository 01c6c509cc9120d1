#include "optimize/ShapeNames.h"

#include <unordered_map>
#include <unordered_set>

#include "nif/Nodes.h"
#include "nif/Scene.h"
#include "nif/Shape.h"

namespace kelvane {

size_t CountChildrenNamed(const NifDocument& doc, const NiNode& node, const std::string& name) {
    if (name.empty()) return 0;
    std::unordered_set<int32_t> seen;
    size_t count = 0;
    for (int32_t ref : node.childRefs.indices) {
        const auto* child = doc.GetBlock<NiAVObject>(ref);
        if (!child || !seen.insert(ref).second) continue;
        if (child->name.text == name) ++count;
    }
    return count;
}

namespace {

/// The names of a node's distinct children (scene objects), each with how many bear it,
/// kept up to date as shapes are renamed, so each question is one lookup.
class ChildNames {
public:
    ChildNames(const NifDocument& doc, const NiNode& node) {
        std::unordered_set<int32_t> seen;
        for (int32_t ref : node.childRefs.indices) {
            const auto* child = doc.GetBlock<NiAVObject>(ref);
            if (child && seen.insert(ref).second && !child->name.text.empty()) ++count_[child->name.text];
        }
    }
    size_t Count(const std::string& name) const {
        const auto it = count_.find(name);
        return it == count_.end() ? 0 : it->second;
    }
    void Rename(const std::string& from, const std::string& to) {
        if (const auto it = count_.find(from); it != count_.end() && --it->second == 0) count_.erase(it);
        ++count_[to];
    }

private:
    std::unordered_map<std::string, size_t> count_;
};

/// Gives every shape child after the first a name no other child bears when its own is
/// shared: "NAME_k", k counting up from the number after the last suffix given. One pass
/// over the children with a lookup per name tried; the suffixes tried only grow, so the
/// whole is linear in the children.
bool RenameDuplicates(const NifDocument& doc, NiNode& node) {
    ChildNames names(doc, node);
    bool renamed = false;
    size_t n = 0;
    for (int32_t ref : node.childRefs.indices) {
        auto* shape = doc.GetBlock<NiShape>(ref);
        if (!shape) continue;
        if (n == 0) {
            n = 1;
            continue;
        }
        const std::string base = shape->name.text;
        if (base.empty() || names.Count(base) <= 1) continue;
        size_t k = n;
        while (names.Count(base + "_" + std::to_string(k)) > 0) ++k;
        shape->name.text = base + "_" + std::to_string(k);
        names.Rename(base, shape->name.text);
        n = k + 1;
        renamed = true;
    }
    return renamed;
}

}  // namespace

bool MakeShapeNamesUnique(NifDocument& doc) {
    NiNode* root = GetRootNode(doc);
    if (!root) return false;
    bool renamed = false;
    for (int32_t ref : root->childRefs.indices)
        if (auto* child = doc.GetBlock<NiNode>(ref); child && child != root) renamed |= RenameDuplicates(doc, *child);
    renamed |= RenameDuplicates(doc, *root);
    return renamed;
}

}  // namespace kelvane
