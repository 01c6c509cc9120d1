#include "optimize/Normals.h"

#include "nif/Geometry.h"
#include "nif/Scene.h"
#include "nif/Shaders.h"
#include "nif/Shapes.h"

namespace kelvane {
namespace {

/// A model-space normal map carries the normals itself in both Skyrim editions, so the
/// vertex normals of such a shape are left as they are.
bool UsesModelSpaceNormals(const NifDocument& doc, const NiShape& shape) {
    const NiFileVersion& v = doc.header.version;
    if (!IsEitherSkyrimEdition(v)) return false;
    const auto* shader = dynamic_cast<const BSShaderProperty*>(GetShaderProperty(doc, &shape));
    return shader && shader->IsModelSpace();
}

/// The data block of a legacy triangle or strip shape, or null for any other shape.
NiGeometryData* LegacyData(const NifDocument& doc, NiShape& shape) {
    if (!dynamic_cast<NiTriShape*>(&shape) && !dynamic_cast<NiTriStrips*>(&shape)) return nullptr;
    return doc.GetBlock<NiGeometryData>(shape.GetDataRef());
}

}  // namespace

void CalcShapeNormals(NifDocument& doc, NiShape& shape, float maxAngleDegrees, bool smoothSeams) {
    if (UsesModelSpaceNormals(doc, shape)) return;
    if (NiGeometryData* data = LegacyData(doc, shape)) {
        data->RecalcNormals(smoothSeams, maxAngleDegrees);
    } else if (auto* packed = dynamic_cast<BSTriShape*>(&shape)) {
        packed->RecalcNormals(smoothSeams, maxAngleDegrees);
    }
}

void CalcShapeTangents(NifDocument& doc, NiShape& shape) {
    if (NiGeometryData* data = LegacyData(doc, shape)) {
        data->CalcTangentSpace();
    } else if (auto* packed = dynamic_cast<BSTriShape*>(&shape)) {
        packed->CalcTangents();
    }
}

}  // namespace kelvane
