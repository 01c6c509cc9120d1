// Collision blocks: collision objects, Havok shapes, MOPP trees, compressed meshes,
// rigid bodies, phantoms, constraints, actions, pose arrays and ragdoll templates.
//
// Nothing in the program interprets these values: every field is read, kept and written
// back in file order, and the references are reported so the block graph can renumber,
// keep or drop what they name. Runs of bytes the layout names only by width are kept as
// `FixedBytes`. Links to the scene object a collision object belongs to, and to the
// bodies a constraint or action joins, are non-owning (pointer) references; shapes, data
// and the bodies of collision objects are owned.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "nif/ExtraData.h"
#include "nif/Io.h"

namespace kelvane {

class NiAVObject;
// bhkConstraintDescriptor declares a BlockRefArray<bhkEntity> long before bhkEntity is defined, so
// the name has to be known by then and the array type has to compile while its element type is
// still incomplete.
class bhkEntity;
class bhkShape;
class bhkSerializable;

// ---------------------------------------------------------------------------------------
// Value records shared by several blocks.

/// `N` bytes carried through unchanged.
template <size_t N>
struct FixedBytes {
    // Counts bytes in the file, not sizeof. This record has no optional part, so the minimum is
    // also its exact size; records with lists or type-dependent parts give the size of their
    // shortest form instead.
    static constexpr size_t kMinFileSize = N;
    // States that the record holds no block references. A record that gains a BlockRef or
    // BlockRefArray member has to drop this flag, which is why bhkConstraintDescriptor does not
    // have it.
    static constexpr bool kNoRefs = true;
    std::array<uint8_t, N> bytes{};
    template <class Io>
    void Sync(Io& io) {
        // Single bytes have no byte order, so the run keeps its order in the file however wider
        // values are stored.
        for (uint8_t& b : bytes) io(b);
    }
    friend bool operator==(const FixedBytes&, const FixedBytes&) = default;
};

/// A 4x4 matrix of floats, stored row by row.
struct hkMatrix4 {
    // Sixteen floats of 4 bytes each.
    static constexpr size_t kMinFileSize = 64;
    static constexpr bool kNoRefs = true;
    // Identity by default, so a newly made transform leaves its shape where it is until someone
    // sets it.
    float m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    template <class Io>
    void Sync(Io& io) {
        // The last index runs fastest: m[0][3] lies at byte 12 of the record and m[3][0] at byte
        // 48.
        for (auto& row : m)
            for (float& v : row) io(v);
    }
    friend bool operator==(const hkMatrix4&, const hkMatrix4&) = default;
};

/// A triangle of a packed strips mesh: three corners and its welding info.
struct hkTriangle {
    // The three corners take 6 bytes and the welding info 2.
    static constexpr size_t kMinFileSize = 8;
    static constexpr bool kNoRefs = true;
    Triangle triangle;
    uint16_t weldingInfo = 0;
    template <class Io>
    void Sync(Io& io) {
        io(triangle);
        io(weldingInfo);
    }
};

/// A vertex stored as three half floats (compressed packed strips data).
struct hkHalfVector3 {
    static constexpr size_t kMinFileSize = 6;
    static constexpr bool kNoRefs = true;
    // Raw 16-bit patterns: no conversion to float happens here, so values survive a read and write
    // bit for bit. Code that fills them has to encode half floats itself; 1.0, for example, is
    // 0x3C00.
    uint16_t x = 0, y = 0, z = 0;
    template <class Io>
    void Sync(Io& io) {
        io(x);
        io(y);
        io(z);
    }
};

/// One sub-shape of a packed strips mesh: its collision filter, vertex count and material.
struct hkSubPartData {
    // 1 + 1 + 2 + 4 + 4 bytes, in the order Sync passes them.
    static constexpr size_t kMinFileSize = 12;
    static constexpr bool kNoRefs = true;
    uint8_t layer = 0;
    uint8_t flags = 0;
    uint16_t group = 0;
    uint32_t numVertices = 0;
    uint32_t material = 0;
    template <class Io>
    void Sync(Io& io) {
        // The filter goes through as three separate fields, so their order in the file is fixed by
        // these calls. bhkWorldObject keeps its filter as one 32-bit word instead.
        io(layer);
        io(flags);
        io(group);
        io(numVertices);
        io(material);
    }
};

/// A constraint motor: a type byte, then the values of that type. Any type other than
/// position (1), velocity (2) and spring damper (3) has nothing after its byte.
struct bhkConstraintMotor {
    // The shortest motor is a lone type byte.
    static constexpr size_t kMinFileSize = 1;
    static constexpr bool kNoRefs = true;
    uint8_t type = 0;
    // Declared beside the type, but stored last in each of the three layouts that have values.
    uint8_t enabled = 0;
    float minForce = 0.0f;
    float maxForce = 0.0f;
    float tau = 0.0f;
    float damping = 0.0f;
    float proportionalRecoveryVelocity = 0.0f;
    float constantRecoveryVelocity = 0.0f;
    float velocityTarget = 0.0f;
    uint8_t useVelocityTargetFromConstraintTargets = 0;
    float springConstant = 0.0f;
    float springDamping = 0.0f;

    template <class Io>
    void Sync(Io& io) {
        // Must come first: on reading, the switch below picks the layout from the value just read.
        // On writing, the fields of other types stay in memory and do not reach the file, so
        // changing the type also means filling in the fields of the new one.
        io(type);
        switch (type) {
            // Sizes with the type byte included: type 1 takes 1 + 6 * 4 + 1 = 26 bytes, type 2
            // takes 1 + 4 * 4 + 2 = 19 and type 3 takes 1 + 4 * 4 + 1 = 18. A wrong branch would
            // shift whatever follows the motor.
            case 1:
                io(minForce);
                io(maxForce);
                io(tau);
                io(damping);
                io(proportionalRecoveryVelocity);
                io(constantRecoveryVelocity);
                io(enabled);
                break;
            case 2:
                io(minForce);
                io(maxForce);
                io(tau);
                io(velocityTarget);
                io(useVelocityTargetFromConstraintTargets);
                io(enabled);
                break;
            case 3:
                io(minForce);
                io(maxForce);
                io(springConstant);
                io(springDamping);
                io(enabled);
                break;
            // An unknown type is not an error; its byte is kept and written back alone.
            default: break;
        }
    }
};

/// Two pivots, one in each body's space.
struct hkBallAndSocketData {
    static constexpr size_t kMinFileSize = 32;
    static constexpr bool kNoRefs = true;
    Vector4 pivotA;
    Vector4 pivotB;
    template <class Io>
    void Sync(Io& io) {
        io(pivotA);
        io(pivotB);
    }
};

/// Two pivots and the rest length between them.
struct hkStiffSpringData {
    // Two 16-byte pivots and a 4-byte length.
    static constexpr size_t kMinFileSize = 36;
    static constexpr bool kNoRefs = true;
    Vector4 pivotA;
    Vector4 pivotB;
    float length = 0.0f;
    template <class Io>
    void Sync(Io& io) {
        io(pivotA);
        io(pivotB);
        io(length);
    }
};

/// Hinge pivots and axes in both bodies' spaces, kept as their bytes.
using hkHingeData = FixedBytes<128>;

// A hinge with an angle range, a friction limit and a motor. The motor ends the record and varies
// in length, so the whole record does too: 141 bytes with a motor of type 0, 166 with one of type
// 1.
struct hkLimitedHingeData {
    static constexpr size_t kMinFileSize = 128 + 12 + 1;
    static constexpr bool kNoRefs = true;
    hkHingeData hinge;
    float minAngle = 0.0f;
    float maxAngle = 0.0f;
    float maxFriction = 0.0f;
    bhkConstraintMotor motor;
    template <class Io>
    void Sync(Io& io) {
        io(hinge);
        io(minAngle);
        io(maxAngle);
        io(maxFriction);
        io(motor);
    }
};

// Cone, plane and twist limits around two bodies' frames, closed by a motor of variable length. It
// takes 128 + 24 + 1 = 153 bytes when the motor has no values and 152 + 18 = 170 with a motor of
// type 3.
struct hkRagdollData {
    static constexpr size_t kMinFileSize = 128 + 24 + 1;
    static constexpr bool kNoRefs = true;
    /// Pivots, planes, twists and motors of both bodies.
    std::array<Vector4, 8> frames{};
    float coneMaxAngle = 0.0f;
    float planeMinAngle = 0.0f;
    float planeMaxAngle = 0.0f;
    float twistMinAngle = 0.0f;
    float twistMaxAngle = 0.0f;
    float maxFriction = 0.0f;
    bhkConstraintMotor motor;
    template <class Io>
    void Sync(Io& io) {
        // The eight vectors have no names of their own, so a vector's meaning lies in its
        // position; reordering the array changes the joint.
        for (Vector4& v : frames) io(v);
        io(coneMaxAngle);
        io(planeMinAngle);
        io(planeMaxAngle);
        io(twistMinAngle);
        io(twistMaxAngle);
        io(maxFriction);
        io(motor);
    }
};

// Shares the sizes of hkLimitedHingeData, 128 bytes of frames, three floats and a motor, but holds
// the frames as vectors where the hinge keeps raw bytes.
struct hkPrismaticData {
    static constexpr size_t kMinFileSize = 128 + 12 + 1;
    static constexpr bool kNoRefs = true;
    std::array<Vector4, 8> frames{};
    float minDistance = 0.0f;
    float maxDistance = 0.0f;
    float friction = 0.0f;
    bhkConstraintMotor motor;
    template <class Io>
    void Sync(Io& io) {
        for (Vector4& v : frames) io(v);
        io(minDistance);
        io(maxDistance);
        io(friction);
        io(motor);
    }
};

/// Constraint kinds a descriptor can carry.
enum hkConstraintType : uint32_t {
    // These are the numbers stored in the file, so they are written out and have gaps. The values
    // 3 to 5 have no name here and take the default branch in bhkConstraintDescriptor.
    kConstraintBallAndSocket = 0,
    kConstraintHinge = 1,
    kConstraintLimitedHinge = 2,
    kConstraintPrismatic = 6,
    kConstraintRagdoll = 7,
    kConstraintStiffSpring = 8,
};

/// A constraint wrapped inside another block (malleable and breakable constraints,
/// ragdoll templates): its type, the bodies it joins, its priority, the data of its
/// type and a strength. A type without data here has nothing between the priority and
/// the strength. Only the member of the stored type is read and written.
struct bhkConstraintDescriptor {
    // Shortest form: type, an empty body list's count, priority and strength, 4 bytes each.
    static constexpr size_t kMinFileSize = 16;
    // A plain integer rather than the enum type, so a kind not named above is kept as its number
    // and written back unchanged.
    uint32_t type = kConstraintBallAndSocket;
    BlockRefArray<bhkEntity> entities;  ///< non-owning: the joined bodies
    uint32_t priority = 1;
    // The six data members sit side by side, not in a union. Switching the type leaves the old
    // member's values in memory and makes Sync write the new member, which holds its defaults
    // until it is filled.
    hkBallAndSocketData ballAndSocket;
    hkHingeData hinge;
    hkLimitedHingeData limitedHinge;
    hkPrismaticData prismatic;
    hkRagdollData ragdoll;
    hkStiffSpringData stiffSpring;
    float strength = 0.0f;

    template <class Io>
    void Sync(Io& io) {
        io(type);
        // Ptr reports the bodies as non-owning. A rigid body owns its constraints through
        // bhkRigidBody::constraints, so owning links back to the bodies would close a cycle in the
        // block graph.
        io.Ptr(entities);
        io(priority);
        // A hinge joining two bodies takes 4 + (4 + 2 * 4) + 4 + 128 + 4 = 152 bytes; a type
        // without data joining the same two takes 24.
        switch (type) {
            case kConstraintBallAndSocket: io(ballAndSocket); break;
            case kConstraintHinge: io(hinge); break;
            case kConstraintLimitedHinge: io(limitedHinge); break;
            case kConstraintPrismatic: io(prismatic); break;
            case kConstraintRagdoll: io(ragdoll); break;
            case kConstraintStiffSpring: io(stiffSpring); break;
            default: break;
        }
        // Sits after the type's data, so its offset depends on the type; getting the size of any
        // branch above wrong would make this field read the wrong bytes.
        io(strength);
    }
};

/// A bounding volume of the scene's own collision data. A union holds further volumes;
/// any other unnamed type has nothing after its type word.
struct NiBoundingVolume {
    // The type word alone, which is all an unnamed type stores. The union branch uses this value
    // to check its member count.
    static constexpr size_t kMinFileSize = 4;
    static constexpr bool kNoRefs = true;
    /// Unions nested deeper than this are refused: real files nest one or two levels, and
    /// a damaged file must not be able to recurse without bound.
    static constexpr int kMaxDepth = 32;

    enum Type : uint32_t { kSphere = 0, kBox = 1, kCapsule = 2, kUnion = 4, kHalfSpace = 5 };
    uint32_t type = kSphere;
    // Shared by the sphere, box, capsule and half space. Reading one type does not reset the
    // fields of the others, so look at the type before trusting a field.
    Vector3 center;
    float radius = 0.0f;  ///< sphere, capsule
    std::array<Vector3, 3> axes{};  ///< box
    Vector3 extents;  ///< box
    Vector3 origin;  ///< capsule
    float extent = 0.0f;  ///< capsule
    // Members are held by value, so the volumes form a tree without cycles, and copying a union
    // copies everything beneath it. A vector of the enclosing, still incomplete type is allowed
    // since C++17.
    std::vector<NiBoundingVolume> children;  ///< union
    Vector3 normal;  ///< half space
    float constant = 0.0f;  ///< half space

    template <class Io>
    void Sync(Io& io) {
        // Depth counts the unions around a volume, so the outermost starts at 0. Callers go
        // through Sync, which keeps the limit counted from the top.
        SyncNested(io, 0);
    }

    template <class Io>
    void SyncNested(Io& io, int depth) {
        io(type);
        switch (type) {
            case kSphere:
                io(center);
                io(radius);
                break;
            case kBox:
                io(center);
                for (Vector3& a : axes) io(a);
                io(extents);
                break;
            case kCapsule:
                io(center);
                io(origin);
                io(extent);
                io(radius);
                break;
            case kUnion: {
                // Unions at depths 0 to 31 pass and one at depth 32 fails, so 32 may be nested
                // inside one another and a 33rd is refused. The check has no reading condition, so
                // it holds for writing as well.
                if (depth >= kMaxDepth) {
                    io.Fail();
                    return;
                }
                // The count is written from the list; the nesting depth travels with each
                // member, which the generic array helper cannot carry.
                uint32_t count = static_cast<uint32_t>(children.size());
                // On reading, the size taken from the current list is replaced by the count in the
                // file; on writing, that size is what goes out.
                io(count);
                // Other passes discard this branch at compile time and walk the members already
                // present. Clearing first means that a refused count leaves an empty list rather
                // than the members of an earlier read.
                if constexpr (Io::kReading) {
                    children.clear();
                    // Has to come before the resize, or a damaged count could ask for a huge
                    // allocation. Members take at least 4 bytes each, so a count of 1000 is
                    // checked as at least 4000 bytes of input.
                    if (!io.stream().CanHold(count, kMinFileSize)) return;
                    children.resize(count);
                }
                for (NiBoundingVolume& c : children) {
                    c.SyncNested(io, depth + 1);
                    // Stops at the first failed member; otherwise a failure deep in the tree would
                    // still run through the remaining members at each level above it.
                    if (!io.ok()) return;
                }
                break;
            }
            case kHalfSpace:
                // The center comes last here, whereas the sphere, box and capsule begin with it.
                io(normal);
                io(constant);
                io(center);
                break;
            default: break;
        }
    }
};

// ---------------------------------------------------------------------------------------
// Collision objects: the link between a scene object and its physics.

class NiCollisionObject : public NiObject {
    NI_BLOCK(NiCollisionObject, "NiCollisionObject")
public:
    BlockRef targetRef;  ///< non-owning: the scene object this belongs to

    template <class Io>
    void Sync(Io& io) {
        // Base fields come first in the file. Sync is a member template and so cannot be virtual:
        // a derived Sync hides this one, and one that leaves out the base call loses the base
        // fields and shifts all that follows.
        NiObject::Sync(io);
        // With a plain io call this object would be reported as the owner of the scene object it
        // belongs to.
        io.Ptr(targetRef);
    }
};

/// The scene's own (non-Havok) collision data.
class NiCollisionData : public NiCollisionObject {
    NI_BLOCK(NiCollisionData, "NiCollisionData")
public:
    uint32_t propagationMode = 0;
    uint32_t collisionMode = 0;
    uint8_t useBoundingVolume = 0;
    NiBoundingVolume boundingVolume;  ///< present when `useBoundingVolume` is 1

    template <class Io>
    void Sync(Io& io) {
        NiCollisionObject::Sync(io);
        io(propagationMode);
        io(collisionMode);
        io(useBoundingVolume);
        // Compares with exactly 1. Any other value, 2 for example, is kept and written back with
        // no volume after it, and a volume still held in memory is then left out.
        if (useBoundingVolume == 1) io(boundingVolume);
    }
};

// Common layout of the collision objects that name a body block. It has no block name of its own;
// the classes below supply the names stored in files.
class bhkNiCollisionObject : public NiCollisionObject {
public:
    uint16_t flags = 1;
    BlockRef bodyRef;  ///< owning: the rigid body or phantom

    template <class Io>
    void Sync(Io& io) {
        NiCollisionObject::Sync(io);
        io(flags);
        // Passed without Ptr, unlike the target, so the body counts as owned by this collision
        // object.
        io(bodyRef);
    }
};

// Adds no fields: it is read and written by the inherited Sync and differs from its siblings by
// block name and class alone.
class bhkCollisionObject : public bhkNiCollisionObject {
    NI_BLOCK(bhkCollisionObject, "bhkCollisionObject")
};

class bhkPCollisionObject : public bhkNiCollisionObject {
    NI_BLOCK(bhkPCollisionObject, "bhkPCollisionObject")
};

class bhkSPCollisionObject : public bhkPCollisionObject {
    NI_BLOCK(bhkSPCollisionObject, "bhkSPCollisionObject")
};

/// The newer physics system's collision object: it names a physics-system data block and
/// a body within it instead of a body block, so the inherited `bodyRef` is not stored.
class bhkNPCollisionObject : public bhkCollisionObject {
    NI_BLOCK(bhkNPCollisionObject, "bhkNPCollisionObject")
public:
    BlockRef dataRef;  ///< owning: the physics system
    uint32_t bodyId = 0;

    template <class Io>
    void Sync(Io& io) {
        // Calls NiCollisionObject directly because the Sync of the nearer base would put `bodyRef`
        // between the flags and `dataRef`. Skipping that base also skips its flags, so they are
        // passed here by hand. Code that sees this object as a bhkCollisionObject finds `bodyRef`
        // untouched by reading.
        NiCollisionObject::Sync(io);
        io(flags);
        io(dataRef);
        io(bodyId);
    }
};

class bhkBlendCollisionObject : public bhkCollisionObject {
    NI_BLOCK(bhkBlendCollisionObject, "bhkBlendCollisionObject")
public:
    float heirGain = 0.0f;
    float velocityGain = 0.0f;

    template <class Io>
    void Sync(Io& io) {
        // The two gains follow the complete layout of an ordinary collision object: target, flags,
        // body.
        bhkCollisionObject::Sync(io);
        io(heirGain);
        io(velocityGain);
    }
};

// ---------------------------------------------------------------------------------------
// Havok object bases.

class bhkRefObject : public NiObject {};
// An empty level has no Sync, so a call such as bhkSerializable::Sync resolves to the nearest base
// that has one, NiObject here. A field added at such a level needs its own Sync and changes the
// layout of each block below it.
class bhkSerializable : public bhkRefObject {};

// ---------------------------------------------------------------------------------------
// Shapes.

class bhkShape : public bhkSerializable {};

// Puts material and radius ahead of the fields of the sphere, box, capsule, convex vertices and
// multi-sphere shapes.
class bhkSphereRepShape : public bhkShape {
public:
    uint32_t material = 0;
    float radius = 0.0f;

    template <class Io>
    void Sync(Io& io) {
        bhkShape::Sync(io);
        io(material);
        io(radius);
    }
};

// An empty level, but it is the element type of bhkConvexListShape's sub-shape list, so its place
// in the hierarchy matters.
class bhkConvexShape : public bhkSphereRepShape {};

class bhkSphereShape : public bhkConvexShape {
    NI_BLOCK(bhkSphereShape, "bhkSphereShape")
};

class bhkBoxShape : public bhkConvexShape {
    NI_BLOCK(bhkBoxShape, "bhkBoxShape")
public:
    // Kept rather than skipped, so that the fields after it stay at their offsets and the same
    // bytes are written back.
    FixedBytes<8> unused;
    Vector3 dimensions;
    float unusedFloat = 0.0f;

    template <class Io>
    void Sync(Io& io) {
        bhkConvexShape::Sync(io);
        io(unused);
        io(dimensions);
        io(unusedFloat);
    }
};

class bhkCapsuleShape : public bhkConvexShape {
    NI_BLOCK(bhkCapsuleShape, "bhkCapsuleShape")
public:
    FixedBytes<8> unused;
    Vector3 firstPoint;
    // The two end radii are stored apart from the inherited `radius`, and nothing here derives one
    // from another; resizing a capsule means setting all three.
    float radius1 = 0.0f;
    Vector3 secondPoint;
    float radius2 = 0.0f;

    template <class Io>
    void Sync(Io& io) {
        bhkConvexShape::Sync(io);
        io(unused);
        io(firstPoint);
        io(radius1);
        io(secondPoint);
        io(radius2);
    }
};

class bhkConvexVerticesShape : public bhkConvexShape {
    NI_BLOCK(bhkConvexVerticesShape, "bhkConvexVerticesShape")
public:
    FixedBytes<12> verticesProperty;
    FixedBytes<12> normalsProperty;
    std::vector<Vector4> vertices;
    std::vector<Vector4> normals;  ///< plane equations

    template <class Io>
    void Sync(Io& io) {
        bhkConvexShape::Sync(io);
        io(verticesProperty);
        io(normalsProperty);
        // Each list has its own count, as the two lengths differ in general. A box with 8 corners
        // and 6 planes takes (4 + 8 * 16) + (4 + 6 * 16) = 232 bytes here.
        io.template Counted<uint32_t>(vertices);
        io.template Counted<uint32_t>(normals);
    }
};

class bhkMultiSphereShape : public bhkSphereRepShape {
    NI_BLOCK(bhkMultiSphereShape, "bhkMultiSphereShape")
public:
    FixedBytes<8> shapeProperty;
    std::vector<BoundingSphere> spheres;

    template <class Io>
    void Sync(Io& io) {
        // The base is bhkSphereRepShape, not bhkConvexShape, so a cast to the convex type does not
        // find this shape.
        bhkSphereRepShape::Sync(io);
        io(shapeProperty);
        io.template Counted<uint32_t>(spheres);
    }
};

class bhkTransformShape : public bhkShape {
    NI_BLOCK(bhkTransformShape, "bhkTransformShape")
public:
    BlockRef shapeRef;
    uint32_t material = 0;
    float radius = 0.0f;
    FixedBytes<8> unused;
    hkMatrix4 transform;

    template <class Io>
    void Sync(Io& io) {
        bhkShape::Sync(io);
        // The reference comes before material and radius. That is why the class declares both
        // itself instead of taking them from bhkSphereRepShape, which would store them first.
        io(shapeRef);
        io(material);
        io(radius);
        io(unused);
        io(transform);
    }
};

// Same layout as its base. It derives from bhkTransformShape and not from bhkConvexShape, so code
// that tests for the convex type does not match it.
class bhkConvexTransformShape : public bhkTransformShape {
    NI_BLOCK(bhkConvexTransformShape, "bhkConvexTransformShape")
};

class bhkConvexListShape : public bhkShape {
    NI_BLOCK(bhkConvexListShape, "bhkConvexListShape")
public:
    BlockRefArray<bhkConvexShape> subShapes;
    uint32_t material = 0;
    float radius = 0.0f;
    uint32_t unknownInt = 0;
    float unknownFloat = 0.0f;
    FixedBytes<12> childShapeProperty;
    uint8_t useCachedAabb = 0;
    float closestPointMinDistance = 0.0f;

    template <class Io>
    void Sync(Io& io) {
        bhkShape::Sync(io);
        // The sub-shapes open the block, so the offsets of all the later fields depend on their
        // number.
        io(subShapes);
        io(material);
        io(radius);
        io(unknownInt);
        io(unknownFloat);
        io(childShapeProperty);
        io(useCachedAabb);
        io(closestPointMinDistance);
    }
};

class bhkHeightFieldShape : public bhkShape {};

class bhkPlaneShape : public bhkHeightFieldShape {
    NI_BLOCK(bhkPlaneShape, "bhkPlaneShape")
public:
    uint32_t material = 0;
    FixedBytes<12> unused;
    Vector3 normal;
    float constant = 0.0f;
    Vector4 halfExtents;
    Vector4 center;

    template <class Io>
    void Sync(Io& io) {
        bhkHeightFieldShape::Sync(io);
        // After the base, the block has a fixed size: 4 + 12 + 12 + 4 + 16 + 16 = 64 bytes.
        io(material);
        io(unused);
        io(normal);
        io(constant);
        io(halfExtents);
        io(center);
    }
};

class bhkBvTreeShape : public bhkShape {};

/// A shape with a MOPP code tree over the sub-shapes of the shape it names.
class bhkMoppBvTreeShape : public bhkBvTreeShape {
    NI_BLOCK(bhkMoppBvTreeShape, "bhkMoppBvTreeShape")
public:
    BlockRef shapeRef;
    std::array<uint32_t, 3> unused{};
    float shapeScale = 1.0f;
    // Follows from `code` on writing, so code can be replaced without touching this field. After
    // such a change and before a write, `code.size()` is the value to use.
    uint32_t codeSize = 0;
    Vector3 origin;
    float scale = 0.0f;
    uint8_t buildType = 0;  ///< user version 12 and later
    std::vector<uint8_t> code;

    template <class Io>
    void Sync(Io& io) {
        bhkBvTreeShape::Sync(io);
        io(shapeRef);
        for (uint32_t& w : unused) io(w);
        io(shapeScale);
        // The size comes before the origin and build type; it is written from the code.
        if constexpr (Io::kWriting) codeSize = static_cast<uint32_t>(code.size());
        // On reading, the number is held here until the array call at the end uses it, since other
        // fields lie in between.
        io(codeSize);
        io(origin);
        io(scale);
        // Older files lack this byte, so the code starts 20 bytes after the beginning of
        // `codeSize` in them (4 + 12 + 4) and 21 bytes after it in newer ones. Testing the wrong
        // version would shift the code by one byte.
        if (io.version().User() > 11) io(buildType);
        io.Array(codeSize, code);
    }
};

class bhkNiTriStripsShape : public bhkShape {
    NI_BLOCK(bhkNiTriStripsShape, "bhkNiTriStripsShape")
public:
    uint32_t material = 0;
    float radius = 0.1f;
    FixedBytes<20> unused;
    uint32_t growBy = 1;
    Vector4 scale{1.0f, 1.0f, 1.0f, 0.0f};
    // Typed as NiObject, so the list is not tied to one geometry class.
    BlockRefArray<NiObject> stripsData;
    std::vector<uint32_t> filters;

    template <class Io>
    void Sync(Io& io) {
        bhkShape::Sync(io);
        io(material);
        io(radius);
        io(unused);
        io(growBy);
        io(scale);
        io(stripsData);
        // The filters have their own count; nothing here matches it to the number of strips
        // blocks.
        io.template Counted<uint32_t>(filters);
    }
};

class bhkShapeCollection : public bhkShape {};

class bhkListShape : public bhkShapeCollection {
    NI_BLOCK(bhkListShape, "bhkListShape")
public:
    BlockRefArray<bhkShape> subShapes;
    uint32_t material = 0;
    FixedBytes<12> childShapeProperty;
    FixedBytes<12> childFilterProperty;
    // Counted separately from `subShapes`. Adding or removing a sub-shape does not change this
    // list.
    std::vector<uint32_t> filters;

    template <class Io>
    void Sync(Io& io) {
        bhkShapeCollection::Sync(io);
        io(subShapes);
        io(material);
        io(childShapeProperty);
        io(childFilterProperty);
        io.template Counted<uint32_t>(filters);
    }
};

class bhkPackedNiTriStripsShape : public bhkShapeCollection {
    NI_BLOCK(bhkPackedNiTriStripsShape, "bhkPackedNiTriStripsShape")
public:
    std::vector<hkSubPartData> subShapes;  ///< stream 11 and earlier; later in the data
    uint32_t userData = 0;
    uint32_t unused1 = 0;
    float radius = 0.1f;
    uint32_t unused2 = 0;
    Vector4 scale{1.0f, 1.0f, 1.0f, 0.0f};
    // The copies of radius and scale are separate stored values. Neither is derived from its first
    // field, so an edit to one does not reach the other.
    float radiusCopy = 0.1f;
    Vector4 scaleCopy{1.0f, 1.0f, 1.0f, 0.0f};
    BlockRef dataRef;

    template <class Io>
    void Sync(Io& io) {
        bhkShapeCollection::Sync(io);
        // At stream 11 the block opens with this list; at stream 12 it opens with `userData`, and
        // entries held here are not written. No code here moves them to
        // hkPackedNiTriStripsData::subShapes, so converting between the two layouts has to do
        // that. The count is 16 bits wide, which limits the list to 65535 entries.
        if (io.version().Stream() <= 11) io.template Counted<uint16_t>(subShapes);
        io(userData);
        io(unused1);
        io(radius);
        io(unused2);
        io(scale);
        io(radiusCopy);
        io(scaleCopy);
        io(dataRef);
    }
};

/// The triangles and vertices of a packed strips shape.
class hkPackedNiTriStripsData : public bhkRefObject {
    NI_BLOCK(hkPackedNiTriStripsData, "hkPackedNiTriStripsData")
public:
    std::vector<hkTriangle> triangles;
    uint32_t numVertices = 0;
    uint8_t compressed = 0;
    std::vector<Vector3> vertices;  ///< when not compressed
    std::vector<hkHalfVector3> compressedVertices;  ///< when compressed
    std::vector<hkSubPartData> subShapes;

    template <class Io>
    void Sync(Io& io) {
        bhkRefObject::Sync(io);
        io.template Counted<uint32_t>(triangles);
        // The vertex count precedes the compression byte that decides which list it counts.
        if constexpr (Io::kWriting)
            numVertices = static_cast<uint32_t>(compressed ? compressedVertices.size() : vertices.size());
        // On writing, the count was just taken from the list that `compressed` selects, so the
        // flag has to be set to match the filled list beforehand. The other list is ignored.
        io(numVertices);
        io(compressed);
        // Any nonzero value selects half floats. Ten vertices then take 60 bytes instead of 120,
        // so a wrong flag would misplace the sub-shapes that follow.
        if (compressed) {
            io.Array(numVertices, compressedVertices);
        } else {
            io.Array(numVertices, vertices);
        }
        io.template Counted<uint16_t>(subShapes);
    }
};

/// A chunk of a compressed mesh: its own vertex, index, strip and welding lists.
struct bhkCMSChunk {
    // 24 bytes of fixed fields (16 + 4 + 2 + 2) and four empty lists of 4 bytes each for their
    // counts.
    static constexpr size_t kMinFileSize = 40;
    static constexpr bool kNoRefs = true;
    Vector4 translation;
    uint32_t materialIndex = 0;
    uint16_t reference = 0;
    uint16_t transformIndex = 0;
    // Holds single 16-bit values, not points, and its count is a count of those values. The
    // chunk's other three lists work the same way.
    std::vector<uint16_t> vertices;
    std::vector<uint16_t> indices;
    std::vector<uint16_t> strips;
    std::vector<uint16_t> weldingInfo;

    template <class Io>
    void Sync(Io& io) {
        io(translation);
        io(materialIndex);
        io(reference);
        io(transformIndex);
        // The four lists vary in length, so a chunk has no fixed size and the start of the next is
        // known after these have been read.
        io.template Counted<uint32_t>(vertices);
        io.template Counted<uint32_t>(indices);
        io.template Counted<uint32_t>(strips);
        io.template Counted<uint32_t>(weldingInfo);
    }
};

struct bhkCMSChunkMaterial {
    static constexpr size_t kMinFileSize = 8;
    static constexpr bool kNoRefs = true;
    uint32_t material = 0;
    uint32_t filter = 0;
    template <class Io>
    void Sync(Io& io) {
        io(material);
        io(filter);
    }
};

struct bhkCMSChunkTransform {
    // Two 16-byte vectors.
    static constexpr size_t kMinFileSize = 32;
    static constexpr bool kNoRefs = true;
    Vector4 translation;
    Vector4 rotation;
    template <class Io>
    void Sync(Io& io) {
        io(translation);
        io(rotation);
    }
};

struct bhkCMSBigTriangle {
    // 6 + 4 + 2 bytes in the file. In memory the 32-bit material is usually aligned and the struct
    // padded, so its fields are passed one by one rather than copied as a block.
    static constexpr size_t kMinFileSize = 12;
    static constexpr bool kNoRefs = true;
    Triangle triangle;
    uint32_t material = 0;
    uint16_t weldingInfo = 0;
    template <class Io>
    void Sync(Io& io) {
        io(triangle);
        io(material);
        io(weldingInfo);
    }
};

// Holds the mesh for bhkCompressedMeshShape in two forms: large triangles with full-precision
// vertices, and chunks with 16-bit values. The lists are stored one after another with their own
// counts, so their order in Sync is the only thing that tells them apart.
class bhkCompressedMeshShapeData : public bhkRefObject {
    NI_BLOCK(bhkCompressedMeshShapeData, "bhkCompressedMeshShapeData")
public:
    uint32_t bitsPerIndex = 0;
    uint32_t bitsPerWIndex = 0;
    uint32_t maskWIndex = 0;
    uint32_t maskIndex = 0;
    float error = 0.0f;
    Vector4 boundsMin;
    Vector4 boundsMax;
    uint8_t weldingType = 0;
    uint8_t materialType = 0;
    // All three material lists hold 32-bit entries, whatever the number in their names.
    std::vector<uint32_t> materials32;
    std::vector<uint32_t> materials16;
    std::vector<uint32_t> materials8;
    std::vector<bhkCMSChunkMaterial> chunkMaterials;
    uint32_t numNamedMaterials = 0;  ///< no entries follow it in the file
    std::vector<bhkCMSChunkTransform> chunkTransforms;
    std::vector<Vector4> bigVertices;
    std::vector<bhkCMSBigTriangle> bigTriangles;
    std::vector<bhkCMSChunk> chunks;
    uint32_t numConvexPieceA = 0;

    template <class Io>
    void Sync(Io& io) {
        bhkRefObject::Sync(io);
        io(bitsPerIndex);
        io(bitsPerWIndex);
        io(maskWIndex);
        io(maskIndex);
        io(error);
        io(boundsMin);
        io(boundsMax);
        io(weldingType);
        io(materialType);
        io.template Counted<uint32_t>(materials32);
        io.template Counted<uint32_t>(materials16);
        io.template Counted<uint32_t>(materials8);
        io.template Counted<uint32_t>(chunkMaterials);
        // Passed as a plain number, not as a list count. The next four bytes are already the count
        // of `chunkTransforms`, so reading entries after a nonzero value would lose the place in
        // the file.
        io(numNamedMaterials);
        io.template Counted<uint32_t>(chunkTransforms);
        io.template Counted<uint32_t>(bigVertices);
        io.template Counted<uint32_t>(bigTriangles);
        io.template Counted<uint32_t>(chunks);
        io(numConvexPieceA);
    }
};

class bhkCompressedMeshShape : public bhkShape {
    NI_BLOCK(bhkCompressedMeshShape, "bhkCompressedMeshShape")
public:
    BlockRef targetRef;  ///< non-owning: the scene object the mesh belongs to
    uint32_t userData = 0;
    float radius = 0.005f;
    float unknownFloat = 0.0f;
    Vector4 scale{1.0f, 1.0f, 1.0f, 0.0f};
    // Stored separately from `radius`, as `scaleCopy` is from `scale`; a change to the first value
    // has to be repeated here if the two are meant to agree.
    float radiusCopy = 0.005f;
    Vector4 scaleCopy{1.0f, 1.0f, 1.0f, 0.0f};
    BlockRef dataRef;

    template <class Io>
    void Sync(Io& io) {
        bhkShape::Sync(io);
        // A pointer reference, unlike `dataRef` below, so the shape owns its mesh data but not the
        // scene object.
        io.Ptr(targetRef);
        io(userData);
        io(radius);
        io(unknownFloat);
        io(scale);
        io(radiusCopy);
        io(scaleCopy);
        io(dataRef);
    }
};

// ---------------------------------------------------------------------------------------
// World objects: bodies and phantoms.

class bhkWorldObject : public bhkSerializable {
public:
    // Owned by the body or phantom, and the first field of either kind, ahead of the filter.
    BlockRef shapeRef;
    uint32_t havokFilter = 0;
    uint32_t unused1 = 0;
    uint8_t broadPhaseType = 1;
    FixedBytes<3> unused2;
    FixedBytes<12> cinfoProperty;

    template <class Io>
    void Sync(Io& io) {
        bhkSerializable::Sync(io);
        io(shapeRef);
        io(havokFilter);
        io(unused1);
        // This byte and the three kept after it fill one 4-byte word, so the property bytes start
        // on a multiple of 4.
        io(broadPhaseType);
        io(unused2);
        io(cinfoProperty);
    }
};

class bhkPhantom : public bhkWorldObject {};
class bhkShapePhantom : public bhkPhantom {};

class bhkSimpleShapePhantom : public bhkShapePhantom {
    NI_BLOCK(bhkSimpleShapePhantom, "bhkSimpleShapePhantom")
public:
    FixedBytes<8> unused;
    hkMatrix4 transform;

    template <class Io>
    void Sync(Io& io) {
        bhkShapePhantom::Sync(io);
        // Adds 8 + 64 = 72 bytes to the world object's fields.
        io(unused);
        io(transform);
    }
};

class bhkAabbPhantom : public bhkShapePhantom {
    NI_BLOCK(bhkAabbPhantom, "bhkAabbPhantom")
public:
    FixedBytes<8> unused;
    Vector4 boundsMin;
    Vector4 boundsMax;

    template <class Io>
    void Sync(Io& io) {
        bhkShapePhantom::Sync(io);
        io(unused);
        io(boundsMin);
        io(boundsMax);
    }
};

// The type that constraint lists name. Phantoms branch off at bhkWorldObject beside it, so they
// are world objects but not entities.
class bhkEntity : public bhkWorldObject {};

// A body's state, mass properties and motion settings, followed by the constraints it owns. The
// layout has two forms, split at user version 12, and four fields exist in the newer form alone.
class bhkRigidBody : public bhkEntity {
    NI_BLOCK(bhkRigidBody, "bhkRigidBody")
public:
    uint8_t collisionResponse = 1;
    uint8_t unusedByte = 0;
    uint16_t processContactCallbackDelay = 0xFFFF;
    uint32_t unknownInt = 0;
    // A second stored copy beside the inherited `havokFilter`. Sync does not keep them equal, so
    // changing a body's filter means setting both.
    uint32_t havokFilterCopy = 0;
    FixedBytes<12> unused2;
    Vector4 translation;
    // The identity quaternion, with w as the last component; all zeros would not be a rotation.
    Vector4 rotation{0.0f, 0.0f, 0.0f, 1.0f};
    Vector4 linearVelocity;
    Vector4 angularVelocity;
    FixedBytes<48> inertiaTensor;
    Vector4 center;
    float mass = 1.0f;
    float linearDamping = 0.1f;
    float angularDamping = 0.05f;
    float timeFactor = 1.0f;  ///< user version 12 and later
    float gravityFactor = 1.0f;  ///< user version 12 and later
    float friction = 0.5f;
    float rollingFrictionMultiplier = 0.0f;  ///< user version 12 and later
    float restitution = 0.4f;
    float maxLinearVelocity = 104.4f;
    float maxAngularVelocity = 31.57f;
    float penetrationDepth = 0.15f;
    uint8_t motionSystem = 1;
    uint8_t deactivatorType = 1;
    uint8_t solverDeactivation = 1;
    uint8_t qualityType = 1;
    std::array<uint8_t, 4> unknownBytes{};
    uint32_t unknownInt1 = 0;
    uint32_t unknownInt2 = 0;
    uint32_t unknownInt3 = 0;  ///< user version 12 and later
    BlockRefArray<bhkSerializable> constraints;
    uint32_t bodyFlags = 0;  ///< u32 up to user version 11, u16 after

    template <class Io>
    void Sync(Io& io) {
        bhkEntity::Sync(io);
        // Decided once, because four places below depend on it and have to agree. For equal
        // constraint lists the newer form is 14 bytes longer: four extra 4-byte fields, less the 2
        // bytes saved by the narrower flags.
        const bool newer = io.version().User() > 11;
        io(collisionResponse);
        io(unusedByte);
        io(processContactCallbackDelay);
        io(unknownInt);
        io(havokFilterCopy);
        io(unused2);
        io(translation);
        io(rotation);
        io(linearVelocity);
        io(angularVelocity);
        io(inertiaTensor);
        io(center);
        io(mass);
        io(linearDamping);
        io(angularDamping);
        if (newer) {
            // When an older file is read, the newer fields keep the values they had, which are the
            // defaults for a fresh body. Writing that body in the newer form then stores those
            // defaults.
            io(timeFactor);
            io(gravityFactor);
        }
        io(friction);
        if (newer) io(rollingFrictionMultiplier);
        io(restitution);
        io(maxLinearVelocity);
        io(maxAngularVelocity);
        io(penetrationDepth);
        io(motionSystem);
        io(deactivatorType);
        io(solverDeactivation);
        io(qualityType);
        for (uint8_t& b : unknownBytes) io(b);
        io(unknownInt1);
        io(unknownInt2);
        if (newer) io(unknownInt3);
        // The constraints are owned, while they name their bodies through Ptr, so ownership runs
        // one way, from body to constraint.
        io(constraints);
        if (newer) {
            // The member stays 32 bits wide for both forms, but this form has room for 16 of them;
            // a value such as 0x10001 does not fit.
            io.template As<uint16_t>(bodyFlags);
        } else {
            io(bodyFlags);
        }
    }
};

// Stored exactly like bhkRigidBody. The block name is the sole difference in the file, so changing
// a block from one to the other changes no field.
class bhkRigidBodyT : public bhkRigidBody {
    NI_BLOCK(bhkRigidBodyT, "bhkRigidBodyT")
};

// ---------------------------------------------------------------------------------------
// Actions.

class bhkLiquidAction : public bhkSerializable {
    NI_BLOCK(bhkLiquidAction, "bhkLiquidAction")
public:
    // Seven 32-bit words, 28 bytes, kept as integers. A word that carries a float keeps its exact
    // bits this way, but has to be reinterpreted before its value can be used.
    std::array<uint32_t, 7> words{};

    template <class Io>
    void Sync(Io& io) {
        bhkSerializable::Sync(io);
        for (uint32_t& w : words) io(w);
    }
};

class bhkOrientHingedBodyAction : public bhkSerializable {
    NI_BLOCK(bhkOrientHingedBodyAction, "bhkOrientHingedBodyAction")
public:
    BlockRef bodyRef;  ///< non-owning: the body the action turns
    uint32_t unknownInt1 = 0;
    uint32_t unknownInt2 = 0;
    FixedBytes<8> unused1;
    Vector4 hingeAxis;
    Vector4 forwardAxis;
    float strength = 0.0f;
    float damping = 0.0f;
    FixedBytes<8> unused2;

    template <class Io>
    void Sync(Io& io) {
        bhkSerializable::Sync(io);
        // Ptr keeps the body from being reported as a child of the action that acts on it.
        io.Ptr(bodyRef);
        io(unknownInt1);
        io(unknownInt2);
        io(unused1);
        io(hingeAxis);
        io(forwardAxis);
        io(strength);
        io(damping);
        io(unused2);
    }
};

// ---------------------------------------------------------------------------------------
// Constraints. Each begins with the bodies it joins (non-owning) and its priority.

class bhkConstraint : public bhkSerializable {
public:
    // Passed through Ptr, as are the links of bhkConstraintDescriptor. The list has its own count,
    // and nothing here requires two bodies.
    BlockRefArray<bhkEntity> entities;
    uint32_t priority = 1;

    template <class Io>
    void Sync(Io& io) {
        // The derived constraints call this before their own data, so bodies and priority lead
        // each of those blocks.
        bhkSerializable::Sync(io);
        io.Ptr(entities);
        io(priority);
    }
};

class bhkHingeConstraint : public bhkConstraint {
    NI_BLOCK(bhkHingeConstraint, "bhkHingeConstraint")
public:
    // The same record type serves bhkConstraintDescriptor, as do those of the five constraint
    // classes that follow. Changing such a record alters both the standalone block and the wrapped
    // form.
    hkHingeData hinge;

    template <class Io>
    void Sync(Io& io) {
        bhkConstraint::Sync(io);
        io(hinge);
    }
};

class bhkLimitedHingeConstraint : public bhkConstraint {
    NI_BLOCK(bhkLimitedHingeConstraint, "bhkLimitedHingeConstraint")
public:
    // Ends with a motor, so the size of this block depends on the motor's type.
    hkLimitedHingeData limitedHinge;

    template <class Io>
    void Sync(Io& io) {
        bhkConstraint::Sync(io);
        io(limitedHinge);
    }
};

class bhkRagdollConstraint : public bhkConstraint {
    NI_BLOCK(bhkRagdollConstraint, "bhkRagdollConstraint")
public:
    hkRagdollData ragdoll;

    template <class Io>
    void Sync(Io& io) {
        bhkConstraint::Sync(io);
        io(ragdoll);
    }
};

class bhkPrismaticConstraint : public bhkConstraint {
    NI_BLOCK(bhkPrismaticConstraint, "bhkPrismaticConstraint")
public:
    hkPrismaticData prismatic;

    template <class Io>
    void Sync(Io& io) {
        bhkConstraint::Sync(io);
        io(prismatic);
    }
};

class bhkStiffSpringConstraint : public bhkConstraint {
    NI_BLOCK(bhkStiffSpringConstraint, "bhkStiffSpringConstraint")
public:
    hkStiffSpringData stiffSpring;

    template <class Io>
    void Sync(Io& io) {
        bhkConstraint::Sync(io);
        io(stiffSpring);
    }
};

class bhkBallAndSocketConstraint : public bhkConstraint {
    NI_BLOCK(bhkBallAndSocketConstraint, "bhkBallAndSocketConstraint")
public:
    hkBallAndSocketData ballAndSocket;

    template <class Io>
    void Sync(Io& io) {
        bhkConstraint::Sync(io);
        io(ballAndSocket);
    }
};

class bhkMalleableConstraint : public bhkConstraint {
    NI_BLOCK(bhkMalleableConstraint, "bhkMalleableConstraint")
public:
    // The descriptor brings its own body list and priority besides the inherited ones. Both sets
    // are stored and nothing here keeps them equal, so rejoining the constraint to other bodies
    // means updating both lists.
    bhkConstraintDescriptor descriptor;

    template <class Io>
    void Sync(Io& io) {
        bhkConstraint::Sync(io);
        io(descriptor);
    }
};

class bhkBreakableConstraint : public bhkConstraint {
    NI_BLOCK(bhkBreakableConstraint, "bhkBreakableConstraint")
public:
    bhkConstraintDescriptor descriptor;
    uint8_t removeWhenBroken = 0;

    template <class Io>
    void Sync(Io& io) {
        bhkConstraint::Sync(io);
        io(descriptor);
        // Comes after the descriptor's strength, and so at an offset that depends on the wrapped
        // constraint's type.
        io(removeWhenBroken);
    }
};

/// A chain of ball-and-socket joints (not a `bhkConstraint`: its entity list comes last).
class bhkBallSocketConstraintChain : public bhkSerializable {
    NI_BLOCK(bhkBallSocketConstraintChain, "bhkBallSocketConstraintChain")
public:
    std::vector<Vector4> pivots;
    float tau = 1.0f;
    float damping = 0.6f;
    float constraintForceMixing = 1.1920929e-08f;
    float maxErrorDistance = 0.1f;
    BlockRefArray<bhkEntity> entities;  ///< non-owning
    // A stored number of its own, not the count of `entities`, which that list carries itself.
    // Sync does not derive it, so resizing the list leaves it at 2 or at whatever was read.
    uint32_t numEntities = 2;
    BlockRef entityARef;  ///< non-owning
    BlockRef entityBRef;  ///< non-owning
    uint32_t priority = 0;

    template <class Io>
    void Sync(Io& io) {
        bhkSerializable::Sync(io);
        io.template Counted<uint32_t>(pivots);
        io(tau);
        io(damping);
        io(constraintForceMixing);
        io(maxErrorDistance);
        io.Ptr(entities);
        io(numEntities);
        // These two bodies are stored apart from the list above. Like it they go through Ptr, so
        // the chain owns none of the bodies it names.
        io.Ptr(entityARef);
        io.Ptr(entityBRef);
        io(priority);
    }
};

// ---------------------------------------------------------------------------------------
// Physics carried as extra data, ragdoll templates and pose arrays.

/// A whole physics system serialized by the engine, kept as its bytes.
class bhkPhysicsSystem : public BSExtraData {
    NI_BLOCK(bhkPhysicsSystem, "bhkPhysicsSystem")
public:
    // Passed together with `data` as the count that precedes the bytes.
    uint32_t size = 0;
    std::vector<uint8_t> data;

    template <class Io>
    void Sync(Io& io) {
        BSExtraData::Sync(io);
        // The bytes are not parsed, so references or offsets inside them stay as they are when the
        // blocks around them are renumbered. bhkNPCollisionObject::bodyId refers into this kind of
        // block.
        io.Counted(size, data);
    }
};

// Same layout as bhkPhysicsSystem, declared as a separate class with its own block name; neither
// derives from the other, so a cast from one to the other fails.
class bhkRagdollSystem : public BSExtraData {
    NI_BLOCK(bhkRagdollSystem, "bhkRagdollSystem")
public:
    uint32_t size = 0;
    std::vector<uint8_t> data;

    template <class Io>
    void Sync(Io& io) {
        BSExtraData::Sync(io);
        io.Counted(size, data);
    }
};

// Named ahead of its definition because the template's bone list refers to it.
class bhkRagdollTemplateData;

/// A named ragdoll: its bones' template data blocks (owned).
class bhkRagdollTemplate : public NiExtraData {
    NI_BLOCK(bhkRagdollTemplate, "bhkRagdollTemplate")
public:
    uint32_t numBones = 0;  ///< kept as read; the bone list carries its own count
    BlockRefArray<bhkRagdollTemplateData> bones;

    template <class Io>
    void Sync(Io& io) {
        NiExtraData::Sync(io);
        // Two numbers stand side by side in the file, this one and the list's own count. Adding a
        // bone changes the second alone.
        io(numBones);
        io(bones);
    }
};

class bhkRagdollTemplateData : public NiObject {
    NI_BLOCK(bhkRagdollTemplateData, "bhkRagdollTemplateData")
public:
    NiStringIndex name;
    float mass = 9.0f;
    float restitution = 0.8f;
    float friction = 0.3f;
    float radius = 1.0f;
    uint32_t material = 0;
    uint32_t numConstraints = 0;
    std::vector<bhkConstraintDescriptor> constraints;

    template <class Io>
    void Sync(Io& io) {
        NiObject::Sync(io);
        io(name);
        io(mass);
        io(restitution);
        io(friction);
        io(radius);
        io(material);
        // The constraints are descriptors stored inline, not block references. Each takes at least
        // 16 bytes, and its length depends on its type, so they have to be read in order.
        io.Counted(numConstraints, constraints);
    }
};

/// One bone's placement in a pose: translation, rotation quaternion, scale.
struct bhkPoseTransform {
    // 12 bytes of translation, 16 of rotation and 12 of scale.
    static constexpr size_t kMinFileSize = 40;
    static constexpr bool kNoRefs = true;
    Vector3 translation;
    // Together with the unit scale below, this makes a default transform leave its bone unmoved.
    Vector4 rotation{0.0f, 0.0f, 0.0f, 1.0f};
    Vector3 scale{1.0f, 1.0f, 1.0f};
    template <class Io>
    void Sync(Io& io) {
        io(translation);
        io(rotation);
        io(scale);
    }
};

struct bhkPose {
    // An empty pose is just its count.
    static constexpr size_t kMinFileSize = 4;
    static constexpr bool kNoRefs = true;
    std::vector<bhkPoseTransform> transforms;
    template <class Io>
    void Sync(Io& io) {
        // Each pose carries its own count, and nothing here ties it to the number of bones in the
        // bhkPoseArray or to the other poses.
        io.template Counted<uint32_t>(transforms);
    }
};

class bhkPoseArray : public NiObject {
    NI_BLOCK(bhkPoseArray, "bhkPoseArray")
public:
    std::vector<NiStringIndex> bones;
    std::vector<bhkPose> poses;

    template <class Io>
    void Sync(Io& io) {
        NiObject::Sync(io);
        // The bone names come once, ahead of all the poses. After them, two poses of three
        // transforms take 4 + 2 * (4 + 3 * 40) = 252 bytes.
        io.template Counted<uint32_t>(bones);
        io.template Counted<uint32_t>(poses);
    }
};

}  // namespace kelvane
