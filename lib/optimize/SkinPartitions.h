// Skin partitions rebuilt from a shape's triangles and its skin data within the target
// edition's bone limit, and the body-part flags that follow them.
#pragma once

#include "nif/Document.h"

namespace kelvane {

class NiShape;
class NiSkinInstance;
class NiSkinPartition;
class BSTriShape;

/// Bones a partition may use at the document's version: 18 for the older stream versions
/// (above 11, below 83), 80 for the Special Edition, 0 (no limit) otherwise.
size_t PartitionBoneLimit(const NiFileVersion& version);

/// Recomputes the shape's partition block. Does nothing unless the skin instance, its skin
/// data and its partition block resolve and the shape has triangles.
void RebuildSkinPartitions(NifDocument& doc, NiShape& shape);

/// Visible and start-of-bone-set flags of a dismember skin instance's body parts.
void UpdatePartitionFlags(NifDocument& doc, NiShape& shape);

/// Gives a skin instance that has no partition block one partition over all of the
/// shape's triangles, for the rebuild to fill. Answers the new block.
NiSkinPartition* AddSinglePartition(NifDocument& doc, NiSkinInstance& instance, const NiShape& shape);

}  // namespace kelvane
