#include "nif/Factory.h"

namespace kelvane {

void RegisterSkinBlocks(NiFactoryRegistry&) {}

}  // namespace kelvane
