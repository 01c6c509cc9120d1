#include "nif/Shaders.h"

#include "nif/Factory.h"

namespace kelvane {

void RegisterShaderBlocks(NiFactoryRegistry& r) { r.Add<NiAlphaProperty>(); }

}  // namespace kelvane
