#include "nif/Factory.h"

namespace kelvane {

void RegisterShapeBlocks(NiFactoryRegistry&) {}

}  // namespace kelvane
