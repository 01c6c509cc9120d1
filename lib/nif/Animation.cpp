/*
 * Gives the factory registry the concrete animation blocks declared in the header, from time
 * controllers through interpolators and key data to sequences and their notes. The work is a
 * single call whose template arguments are the block types, so the set is fixed when the program
 * is compiled. Shared bases that carry no NI_BLOCK line are left out of the list. How a block is
 * read and written is settled by the Sync template of its class; nothing here touches a file or
 * keeps state.
 */
#include "nif/Animation.h"
#include "nif/Factory.h"

namespace kelvane {

// A new animation block needs its class, its NI_BLOCK line and an entry in this list. Base and
// derived blocks are entered separately, as NiKeyframeController and NiTransformController are,
// because naming one type in the argument list does not bring in the other.
void RegisterAnimationBlocks(NiFactoryRegistry& r) {
    r.Add<NiKeyframeController, NiTransformController, NiAlphaController, BSNiAlphaPropertyTestRefController,
          NiLightDimmerController, NiLightRadiusController, NiVisController, BSMaterialEmittanceMultController,
          BSRefractionStrengthController, BSRefractionFirePeriodController, NiRollController,
          BSLightingShaderPropertyFloatController, BSLightingShaderPropertyColorController,
          BSLightingShaderPropertyUShortController, BSEffectShaderPropertyFloatController,
          BSEffectShaderPropertyColorController, NiMaterialColorController, NiLightColorController,
          NiFloatExtraDataController, NiPSysModifierActiveCtlr, NiPSysEmitterLifeSpanCtlr, NiPSysEmitterSpeedCtlr,
          NiPSysEmitterInitialRadiusCtlr, NiPSysEmitterDeclinationCtlr, NiPSysGravityStrengthCtlr,
          NiPSysEmitterDeclinationVarCtlr, NiPSysFieldMagnitudeCtlr, NiPSysFieldAttenuationCtlr,
          NiPSysFieldMaxDistanceCtlr, NiPSysAirFieldAirFrictionCtlr, NiPSysAirFieldInheritVelocityCtlr,
          NiPSysAirFieldSpreadCtlr, NiPSysInitialRotSpeedCtlr, NiPSysInitialRotSpeedVarCtlr, NiPSysInitialRotAngleCtlr,
          NiPSysInitialRotAngleVarCtlr, NiPSysEmitterPlanarAngleCtlr, NiPSysEmitterPlanarAngleVarCtlr,
          NiPSysEmitterCtlr, BSPSysMultiTargetEmitterCtlr, NiPSysResetOnLoopCtlr, NiPSysUpdateCtlr, bhkBlendController,
          BSFrustumFOVController, NiLookAtController, NiUVController, NiPathController, BSLagBoneController,
          BSProceduralLightningController, NiBoneLODController, NiBSBoneLODController, NiGeomMorpherController,
          NiMultiTargetTransformController, NiFlipController, NiTextureTransformController, NiControllerManager,
          NiFloatInterpolator, NiBoolInterpolator, NiBoolTimelineInterpolator, NiPoint3Interpolator,
          NiTransformInterpolator, BSRotAccumTransfInterpolator, NiBlendBoolInterpolator, NiBlendFloatInterpolator,
          NiBlendPoint3Interpolator, NiBlendTransformInterpolator, NiPathInterpolator, NiLookAtInterpolator,
          BSTreadTransfInterpolator, NiBSplineCompFloatInterpolator, NiBSplineCompPoint3Interpolator,
          NiBSplineTransformInterpolator, NiBSplineCompTransformInterpolator, NiFloatData, NiPosData, NiBoolData,
          NiColorData, NiUVData, NiKeyframeData, NiTransformData, NiMorphData, NiVisData, NiBSplineData,
          NiBSplineBasisData, NiStringPalette, NiSequence, NiControllerSequence, BSAnimNote, BSAnimNotes>();
}

}  // namespace kelvane
