/*
 * Searches an object's extra data for the optimize-keep marker and adds the concrete extra-data
 * block types to a factory registry.
 */
#include "nif/ExtraData.h"

#include "nif/Document.h"
#include "nif/Factory.h"
#include "nif/Nodes.h"

namespace kelvane {

int CountOptimizeKeepMarkers(const NifDocument& doc, const NiObjectNET& object) {
    int found = 0;
    for (int32_t ref : object.extraDataRefs.indices) {
        const auto* extra = doc.GetBlock<NiStringExtraData>(ref);
        // Adds one per list entry, not per occurrence: a value holding the marker twice counts
        // once, while two entries naming the same block count twice.
        if (extra && extra->value.text.find(kOptimizeKeepMarker) != std::string::npos) ++found;
    }
    return found;
}

void RegisterExtraDataBlocks(NiFactoryRegistry& r) {
    // Each class needs its own entry; BSXFlags is listed although its base NiIntegerExtraData is
    // too.
    r.Add<NiBinaryExtraData, NiFloatExtraData, NiFloatsExtraData, NiStringExtraData, NiStringsExtraData,
          NiBooleanExtraData, NiIntegerExtraData, NiIntegersExtraData, NiVectorExtraData, NiColorExtraData, BSXFlags,
          BSWArray, BSPositionData, BSEyeCenterExtraData, BSPackedCombinedSharedGeomDataExtra, BSInvMarker,
          BSFurnitureMarkerNode, BSDecalPlacementVectorExtraData, BSBehaviorGraphExtraData, BSBound, BSBoneLODExtraData,
          NiTextKeyExtraData, BSDistantObjectLargeRefExtraData, BSClothExtraData, BSConnectPointParents,
          BSConnectPointChildren>();
}

}  // namespace kelvane
