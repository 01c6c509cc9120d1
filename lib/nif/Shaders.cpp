/*
 * Registers with the block factory the classes that the shader header declares with NI_BLOCK;
 * intermediate bases such as BSShaderProperty and NiFlagProperty are not in the list.
 */
#include "nif/Shaders.h"

#include "nif/Factory.h"

namespace kelvane {

void RegisterShaderBlocks(NiFactoryRegistry& r) {
    // The list is kept by hand, so declaring a new block class does not register it.
    r.Add<NiShadeProperty, NiSpecularProperty, NiTexturingProperty, NiVertexColorProperty, NiDitherProperty,
          NiFogProperty, NiWireframeProperty, NiZBufferProperty, WaterShaderProperty, HairShaderProperty,
          DistantLODShaderProperty, BSDistantTreeShaderProperty, TallGrassShaderProperty, VolumetricFogShaderProperty,
          SkyShaderProperty, TileShaderProperty, BSShaderPPLightingProperty, Lighting30ShaderProperty,
          BSLightingShaderProperty, BSEffectShaderProperty, BSWaterShaderProperty, BSSkyShaderProperty, NiAlphaProperty,
          NiMaterialProperty, NiStencilProperty, BSShaderTextureSet>();
}

}  // namespace kelvane
