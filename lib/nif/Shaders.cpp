#include "nif/Shaders.h"

#include "nif/Factory.h"

namespace kelvane {

void RegisterShaderBlocks(NiFactoryRegistry& r) {
    r.Add<NiShadeProperty>();
    r.Add<NiSpecularProperty>();
    r.Add<NiTexturingProperty>();
    r.Add<NiVertexColorProperty>();
    r.Add<NiDitherProperty>();
    r.Add<NiFogProperty>();
    r.Add<NiWireframeProperty>();
    r.Add<NiZBufferProperty>();
    r.Add<WaterShaderProperty>();
    r.Add<HairShaderProperty>();
    r.Add<DistantLODShaderProperty>();
    r.Add<BSDistantTreeShaderProperty>();
    r.Add<TallGrassShaderProperty>();
    r.Add<VolumetricFogShaderProperty>();
    r.Add<SkyShaderProperty>();
    r.Add<TileShaderProperty>();
    r.Add<BSShaderPPLightingProperty>();
    r.Add<Lighting30ShaderProperty>();
    r.Add<BSLightingShaderProperty>();
    r.Add<BSEffectShaderProperty>();
    r.Add<BSWaterShaderProperty>();
    r.Add<BSSkyShaderProperty>();
    r.Add<NiAlphaProperty>();
    r.Add<NiMaterialProperty>();
    r.Add<NiStencilProperty>();
    r.Add<BSShaderTextureSet>();
}

}  // namespace kelvane
