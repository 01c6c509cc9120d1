#include "nif/Nodes.h"

#include "nif/Factory.h"

namespace kelvane {

void RegisterNodeBlocks(NiFactoryRegistry& r) {
    r.Add<NiNode>();
    r.Add<BSFadeNode>();
}

}  // namespace kelvane
