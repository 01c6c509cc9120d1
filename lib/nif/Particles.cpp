#include "nif/Factory.h"

namespace kelvane {

void RegisterParticleBlocks(NiFactoryRegistry&) {}

}  // namespace kelvane
