#include "optimize/ShapeNames.h"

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

bool RenameDuplicates(const NifDocument& doc, NiNode& node) {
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
        if (CountChildrenNamed(doc, node, base) <= 1) continue;
        size_t k = n;
        while (CountChildrenNamed(doc, node, base + "_" + std::to_string(k)) > 0) ++k;
        shape->name.text = base + "_" + std::to_string(k);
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
