#include "nif/Collision.h"

#include "nif/Factory.h"

namespace kelvane {

void RegisterCollisionBlocks(NiFactoryRegistry& r) {
    r.Add<NiCollisionObject>();
    r.Add<NiCollisionData>();
    r.Add<bhkCollisionObject>();
    r.Add<bhkNPCollisionObject>();
    r.Add<bhkPCollisionObject>();
    r.Add<bhkSPCollisionObject>();
    r.Add<bhkBlendCollisionObject>();
    r.Add<bhkPhysicsSystem>();
    r.Add<bhkRagdollSystem>();
    r.Add<bhkPlaneShape>();
    r.Add<bhkMultiSphereShape>();
    r.Add<bhkConvexListShape>();
    r.Add<bhkConvexVerticesShape>();
    r.Add<bhkBoxShape>();
    r.Add<bhkSphereShape>();
    r.Add<bhkTransformShape>();
    r.Add<bhkConvexTransformShape>();
    r.Add<bhkCapsuleShape>();
    r.Add<bhkNiTriStripsShape>();
    r.Add<bhkListShape>();
    r.Add<hkPackedNiTriStripsData>();
    r.Add<bhkPackedNiTriStripsShape>();
    r.Add<bhkLiquidAction>();
    r.Add<bhkOrientHingedBodyAction>();
    r.Add<bhkSimpleShapePhantom>();
    r.Add<bhkAabbPhantom>();
    r.Add<bhkHingeConstraint>();
    r.Add<bhkLimitedHingeConstraint>();
    r.Add<bhkRagdollConstraint>();
    r.Add<bhkBreakableConstraint>();
    r.Add<bhkStiffSpringConstraint>();
    r.Add<bhkPrismaticConstraint>();
    r.Add<bhkMalleableConstraint>();
    r.Add<bhkBallAndSocketConstraint>();
    r.Add<bhkBallSocketConstraintChain>();
    r.Add<bhkRigidBody>();
    r.Add<bhkRigidBodyT>();
    r.Add<bhkCompressedMeshShape>();
    r.Add<bhkCompressedMeshShapeData>();
    r.Add<bhkMoppBvTreeShape>();
    r.Add<bhkPoseArray>();
    r.Add<bhkRagdollTemplate>();
    r.Add<bhkRagdollTemplateData>();
}

}  // namespace kelvane
