#include "nif/Particles.h"
#include "nif/Factory.h"

namespace kelvane {

void RegisterParticleBlocks(NiFactoryRegistry& r) {
    r.Add<NiParticles>();
    r.Add<NiAutoNormalParticles>();
    r.Add<NiRotatingParticles>();
    r.Add<NiParticleMeshes>();
    r.Add<NiParticlesData>();
    r.Add<NiAutoNormalParticlesData>();
    r.Add<NiRotatingParticlesData>();
    r.Add<NiParticleMeshesData>();
    r.Add<NiPSysData>();
    r.Add<NiMeshPSysData>();
    r.Add<BSStripPSysData>();
    r.Add<NiPSysEmitterCtlrData>();
    r.Add<NiParticleSystem>();
    r.Add<NiMeshParticleSystem>();
    r.Add<BSStripParticleSystem>();
    r.Add<BSMasterParticleSystem>();
    r.Add<NiPSysPositionModifier>();
    r.Add<BSPSysStripUpdateModifier>();
    r.Add<BSParentVelocityModifier>();
    r.Add<BSWindModifier>();
    r.Add<NiPSysColorModifier>();
    r.Add<NiPSysColliderManager>();
    r.Add<NiPSysSpawnModifier>();
    r.Add<NiPSysAgeDeathModifier>();
    r.Add<BSPSysInheritVelocityModifier>();
    r.Add<BSPSysLODModifier>();
    r.Add<BSPSysSimpleColorModifier>();
    r.Add<NiPSysRotationModifier>();
    r.Add<BSPSysScaleModifier>();
    r.Add<NiPSysGravityModifier>();
    r.Add<NiPSysBoundUpdateModifier>();
    r.Add<NiPSysDragModifier>();
    r.Add<BSPSysSubTexModifier>();
    r.Add<NiPSysBombModifier>();
    r.Add<NiPSysGrowFadeModifier>();
    r.Add<NiPSysMeshUpdateModifier>();
    r.Add<BSPSysRecycleBoundModifier>();
    r.Add<BSPSysHavokUpdateModifier>();
    r.Add<NiPSysGravityFieldModifier>();
    r.Add<NiPSysVortexFieldModifier>();
    r.Add<NiPSysDragFieldModifier>();
    r.Add<NiPSysRadialFieldModifier>();
    r.Add<NiPSysTurbulenceFieldModifier>();
    r.Add<NiPSysAirFieldModifier>();
    r.Add<BSPSysArrayEmitter>();
    r.Add<NiPSysSphereEmitter>();
    r.Add<NiPSysCylinderEmitter>();
    r.Add<NiPSysBoxEmitter>();
    r.Add<NiPSysMeshEmitter>();
    r.Add<NiPSysSphericalCollider>();
    r.Add<NiPSysPlanarCollider>();
}

}  // namespace kelvane
