#include "nif/Factory.h"

namespace kelvane {

void RegisterExtraDataBlocks(NiFactoryRegistry&) {}

}  // namespace kelvane
