// Unique shape names under the root node and its direct child nodes.
#pragma once

#include <string>

#include "nif/Document.h"
#include "nif/Scene.h"

namespace kelvane {

/// Number of distinct children of `node` (resolving to scene objects) named exactly `name`;
/// 0 for an empty name.
size_t CountChildrenNamed(const NifDocument& doc, const NiNode& node, const std::string& name);

/// Renames duplicate shape children of the root's child nodes and of the root itself
/// ("Body", "Body_1", "Body_2", ...). Answers whether any shape was renamed.
bool MakeShapeNamesUnique(NifDocument& doc);

}  // namespace kelvane
