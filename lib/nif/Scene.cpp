/*
 * Finds shapes, nodes and shaders by testing the dynamic type of a document's blocks, and adds one
 * node beneath the root. The pointers returned are borrowed from the document's smart pointers, so
 * they last only as long as those blocks do. Each lookup scans or resolves afresh, and nothing is
 * cached between calls.
 */
#include "nif/Scene.h"

#include "nif/Nodes.h"
#include "nif/Shaders.h"
#include "nif/Shape.h"

namespace kelvane {

int32_t AddNodeUnderRoot(NifDocument& doc, const std::string& name, const TransformTRS& transform) {
    NiNode* root = GetRootNode(doc);
    if (!root) return -1;
    auto node = std::make_unique<NiNode>();
    node->name.text = name;
    node->transform = transform;
    // Added to the document first, because the root's child list needs the index that AddBlock
    // returns.
    const int32_t index = doc.AddBlock(std::move(node));
    root->childRefs.AddBlockRef(index);
    return index;
}

std::vector<NiShape*> GetShapes(const NifDocument& doc) {
    std::vector<NiShape*> shapes;
    for (auto& b : doc.blockList)
        if (NiShape* s = b ? b->AsShape() : nullptr) shapes.push_back(s);
    return shapes;
}

std::vector<std::string> GetShapeNames(const NifDocument& doc) {
    std::vector<std::string> names;
    for (NiShape* s : GetShapes(doc)) names.push_back(s->name.text);
    return names;
}

NiNode* GetRootNode(const NifDocument& doc) {
    // A null entry is skipped, since dynamic_cast of a null pointer gives null.
    for (auto& b : doc.blockList)
        if (auto* n = dynamic_cast<NiNode*>(b.get())) return n;
    return nullptr;
}

NiShader* GetShaderProperty(const NifDocument& doc, const NiShape* shape) {
    if (!shape) return nullptr;
    if (auto* s = doc.GetBlock<NiShader>(shape->GetShaderPropertyRef())) return s;
    for (int32_t ref : shape->propertyRefs.indices)
        if (auto* s = doc.GetBlock<NiShader>(ref)) return s;
    return nullptr;
}

}  // namespace kelvane
