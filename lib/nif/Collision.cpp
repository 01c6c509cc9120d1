#include "nif/Factory.h"

namespace kelvane {

void RegisterCollisionBlocks(NiFactoryRegistry&) {}

}  // namespace kelvane
