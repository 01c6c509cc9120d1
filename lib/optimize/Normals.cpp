#include "optimize/Normals.h"

namespace kelvane {

// Filled in with the normals pass.
void CalcShapeNormals(NifDocument&, NiShape&, float, bool) {}
void CalcShapeTangents(NifDocument&, NiShape&) {}

}  // namespace kelvane
