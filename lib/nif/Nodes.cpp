#include "nif/Nodes.h"

#include "nif/Factory.h"

namespace kelvane {

void RegisterNodeBlocks(NiFactoryRegistry& r) {
    r.Add<NiNode>();
    r.Add<BSFadeNode>();
    r.Add<BSValueNode>();
    r.Add<BSLeafAnimNode>();
    r.Add<BSTreeNode>();
    r.Add<BSOrderedNode>();
    r.Add<BSMultiBoundNode>();
    r.Add<BSDebrisNode>();
    r.Add<BSBlastNode>();
    r.Add<BSDamageStage>();
    r.Add<NiBone>();
    r.Add<NiSortAdjustNode>();
    r.Add<NiRangeLODData>();
    r.Add<NiScreenLODData>();
    r.Add<NiLODNode>();
    r.Add<NiBillboardNode>();
    r.Add<NiSwitchNode>();
    r.Add<NiSequenceStreamHelper>();
    r.Add<NiPalette>();
    r.Add<NiPersistentSrcTextureRendererData>();
    r.Add<NiPixelData>();
    r.Add<NiSourceTexture>();
    r.Add<NiSourceCubeMap>();
    r.Add<NiTextureEffect>();
    r.Add<NiAmbientLight>();
    r.Add<NiDirectionalLight>();
    r.Add<NiPointLight>();
    r.Add<NiSpotLight>();
    r.Add<NiCamera>();
    r.Add<NiDefaultAVObjectPalette>();
    r.Add<BSMultiBound>();
    r.Add<BSMultiBoundOBB>();
    r.Add<BSMultiBoundAABB>();
    r.Add<BSMultiBoundSphere>();
}

}  // namespace kelvane
