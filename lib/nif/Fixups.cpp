// Steps run after every load and before every save, and the optional save steps.
#include "nif/Document.h"
#include "nif/Nodes.h"
#include "nif/Shape.h"

namespace kelvane {

void NifDocument::PostLoad() { header.ResolveStringRefs(); }

void NifDocument::PreSave() { header.RebuildStringTable(hasUnknownBlocks); }

void NifDocument::PruneOnSave() {
    for (NiShape* shape : GetShapes(*this)) shape->UpdateBounds();
    if (hasUnknownBlocks) return;
    bool deleted = false;
    DeleteUnreferencedBlocks(IndexOf(GetRootNode(*this)), deleted);
}

void NifDocument::SortBlocks() {}

}  // namespace kelvane
