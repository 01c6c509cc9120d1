// Lookups and the one edit that know the node, shape and shader classes, over a
// document's block list: the document itself only knows blocks as NiObject.
#pragma once

#include <string>
#include <vector>

#include "geometry/Math.h"
#include "nif/Document.h"

namespace kelvane {

class NiNode;
class NiShape;
class NiShader;

/// Every shape block (legacy or packed), in block order.
std::vector<NiShape*> GetShapes(const NifDocument& doc);
/// The names of the same shapes, in the same order.
std::vector<std::string> GetShapeNames(const NifDocument& doc);
/// The first block when it is a node, otherwise the first node in block order, or null.
NiNode* GetRootNode(const NifDocument& doc);
/// The shader the shape's shader reference names, else the first shader among its
/// properties, or null.
NiShader* GetShaderProperty(const NifDocument& doc, const NiShape* shape);

/// Adds a node with this name and transform as the root's last child; its index, or -1
/// when the document has no root node.
int32_t AddNodeUnderRoot(NifDocument& doc, const std::string& name, const TransformTRS& transform);

}  // namespace kelvane
