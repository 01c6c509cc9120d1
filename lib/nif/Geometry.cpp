#include "nif/Factory.h"

namespace kelvane {

void RegisterGeometryBlocks(NiFactoryRegistry&) {}

}  // namespace kelvane
