/*
 * Makes the particle block types declared in Particles.h known to a factory registry, in a single
 * call that has to be made on each registry expected to handle them.
 */
#include "nif/Particles.h"
#include "nif/Factory.h"

namespace kelvane {

void RegisterParticleBlocks(NiFactoryRegistry& r) {
    // The list matches the classes that carry NI_BLOCK in Particles.h. Shared bases such as
    // NiPSysModifier, NiPSysEmitter and NiPSysCollider have no NI_BLOCK and stay out, so a new
    // block type needs both the macro and an entry here.
    r.Add<NiParticles, NiAutoNormalParticles, NiRotatingParticles, NiParticleMeshes, NiParticlesData,
          NiAutoNormalParticlesData, NiRotatingParticlesData, NiParticleMeshesData, NiPSysData, NiMeshPSysData,
          BSStripPSysData, NiPSysEmitterCtlrData, NiParticleSystem, NiMeshParticleSystem, BSStripParticleSystem,
          BSMasterParticleSystem, NiPSysPositionModifier, BSPSysStripUpdateModifier, BSParentVelocityModifier,
          BSWindModifier, NiPSysColorModifier, NiPSysColliderManager, NiPSysSpawnModifier, NiPSysAgeDeathModifier,
          BSPSysInheritVelocityModifier, BSPSysLODModifier, BSPSysSimpleColorModifier, NiPSysRotationModifier,
          BSPSysScaleModifier, NiPSysGravityModifier, NiPSysBoundUpdateModifier, NiPSysDragModifier,
          BSPSysSubTexModifier, NiPSysBombModifier, NiPSysGrowFadeModifier, NiPSysMeshUpdateModifier,
          BSPSysRecycleBoundModifier, BSPSysHavokUpdateModifier, NiPSysGravityFieldModifier, NiPSysVortexFieldModifier,
          NiPSysDragFieldModifier, NiPSysRadialFieldModifier, NiPSysTurbulenceFieldModifier, NiPSysAirFieldModifier,
          BSPSysArrayEmitter, NiPSysSphereEmitter, NiPSysCylinderEmitter, NiPSysBoxEmitter, NiPSysMeshEmitter,
          NiPSysSphericalCollider, NiPSysPlanarCollider>();
}

}  // namespace kelvane
