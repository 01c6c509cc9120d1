/*
 * Adds the node, bound, level-of-detail, camera, palette, texture and light blocks to a factory
 * registry in one call.
 */
#include "nif/Nodes.h"

#include "nif/Factory.h"

namespace kelvane {

void RegisterNodeBlocks(NiFactoryRegistry& r) {
    // Each type listed carries an NI_BLOCK name; the shared bases such as NiLight have none and
    // are left out.
    r.Add<NiNode, BSFadeNode, BSValueNode, BSLeafAnimNode, BSTreeNode, BSOrderedNode, BSMultiBoundNode, BSDebrisNode,
          BSBlastNode, BSDamageStage, NiBone, NiSortAdjustNode, NiRangeLODData, NiScreenLODData, NiLODNode,
          NiBillboardNode, NiSwitchNode, NiSequenceStreamHelper, NiPalette, NiPersistentSrcTextureRendererData,
          NiPixelData, NiSourceTexture, NiSourceCubeMap, NiTextureEffect, NiAmbientLight, NiDirectionalLight,
          NiPointLight, NiSpotLight, NiCamera, NiDefaultAVObjectPalette, BSMultiBound, BSMultiBoundOBB,
          BSMultiBoundAABB, BSMultiBoundSphere>();
}

}  // namespace kelvane
