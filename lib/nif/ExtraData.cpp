#include "nif/ExtraData.h"

#include "nif/Document.h"
#include "nif/Factory.h"
#include "nif/Nodes.h"

namespace kelvane {

int CountOptimizeKeepMarkers(const NifDocument& doc, const NiObjectNET& object) {
    int found = 0;
    for (int32_t ref : object.extraDataRefs.indices) {
        const auto* extra = doc.GetBlock<NiStringExtraData>(ref);
        if (extra && extra->value.text.find(kOptimizeKeepMarker) != std::string::npos) ++found;
    }
    return found;
}

void RegisterExtraDataBlocks(NiFactoryRegistry& r) {
    r.Add<NiBinaryExtraData>();
    r.Add<NiFloatExtraData>();
    r.Add<NiFloatsExtraData>();
    r.Add<NiStringExtraData>();
    r.Add<NiStringsExtraData>();
    r.Add<NiBooleanExtraData>();
    r.Add<NiIntegerExtraData>();
    r.Add<NiIntegersExtraData>();
    r.Add<NiVectorExtraData>();
    r.Add<NiColorExtraData>();
    r.Add<BSXFlags>();
    r.Add<BSWArray>();
    r.Add<BSPositionData>();
    r.Add<BSEyeCenterExtraData>();
    r.Add<BSPackedCombinedSharedGeomDataExtra>();
    r.Add<BSInvMarker>();
    r.Add<BSFurnitureMarkerNode>();
    r.Add<BSDecalPlacementVectorExtraData>();
    r.Add<BSBehaviorGraphExtraData>();
    r.Add<BSBound>();
    r.Add<BSBoneLODExtraData>();
    r.Add<NiTextKeyExtraData>();
    r.Add<BSDistantObjectLargeRefExtraData>();
    r.Add<BSClothExtraData>();
    r.Add<BSConnectPointParents>();
    r.Add<BSConnectPointChildren>();
}

}  // namespace kelvane
