#include "nif/Factory.h"

namespace kelvane {

void RegisterAnimationBlocks(NiFactoryRegistry&) {}

}  // namespace kelvane
