/*
 * Registers the concrete collision block classes with the block factory it is given, through one
 * Add call whose template arguments are the classes themselves. Bases without a block name, such
 * as bhkShape, bhkEntity or bhkConstraint, are absent from the list, since files store their
 * derived classes instead.
 */
#include "nif/Collision.h"

#include "nif/Factory.h"

namespace kelvane {

// Giving a new class its NI_BLOCK name does not register it here; it also has to join this list.
void RegisterCollisionBlocks(NiFactoryRegistry& r) {
    r.Add<NiCollisionObject, NiCollisionData, bhkCollisionObject, bhkNPCollisionObject, bhkPCollisionObject,
          bhkSPCollisionObject, bhkBlendCollisionObject, bhkPhysicsSystem, bhkRagdollSystem, bhkPlaneShape,
          bhkMultiSphereShape, bhkConvexListShape, bhkConvexVerticesShape, bhkBoxShape, bhkSphereShape,
          bhkTransformShape, bhkConvexTransformShape, bhkCapsuleShape, bhkNiTriStripsShape, bhkListShape,
          hkPackedNiTriStripsData, bhkPackedNiTriStripsShape, bhkLiquidAction, bhkOrientHingedBodyAction,
          bhkSimpleShapePhantom, bhkAabbPhantom, bhkHingeConstraint, bhkLimitedHingeConstraint, bhkRagdollConstraint,
          bhkBreakableConstraint, bhkStiffSpringConstraint, bhkPrismaticConstraint, bhkMalleableConstraint,
          bhkBallAndSocketConstraint, bhkBallSocketConstraintChain, bhkRigidBody, bhkRigidBodyT, bhkCompressedMeshShape,
          bhkCompressedMeshShapeData, bhkMoppBvTreeShape, bhkPoseArray, bhkRagdollTemplate, bhkRagdollTemplateData>();
}

}  // namespace kelvane
