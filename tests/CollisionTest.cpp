/*
 * Builds byte images of collision blocks by hand, reads them as typed blocks and writes them back,
 * expecting the same bytes and the right block references. Small helpers append fields in disk
 * order and return the buffer they were given, so calls chain; Rows() combines them into labelled
 * cases for the round-trip test. Further tests feed in damaged images, which must be reported as
 * failed, and load, edit and save whole documents to see that string names and block indices stay
 * in step. The last test repeats the byte comparison on blocks taken from corpus files.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "nif/Collision.h"
#include "nif/Factory.h"
#include "nif/Nodes.h"
#include "support/Corpus.h"
#include "support/BlockRows.h"
#include "support/NifBuilder.h"

using namespace kelvane;
using namespace kelvane::test;

namespace {

// The two arguments are the user and stream numbers. The builders below branch on them: RigidBody
// and Mopp on User() above 11, PackedShape on Stream() up to 11. kOld and kSpecial fall on the
// same side of both tests, which is why one image can serve for the two of them.
const NiFileVersion kOld = TestVersion(12, 83);
const NiFileVersion kSpecial = TestVersion(12, 100);
const NiFileVersion kUser11 = TestVersion(11, 34);
const NiFileVersion kStream11 = TestVersion(11, 11);

/// `n` distinct floats, so neighbouring fields never hold equal bytes.
Bytes& Floats(Bytes& b, int n, float start = 1.0f) {
    // Quarter steps are exact in binary, so the values stay distinct: n = 4 from 1.0 gives 1.0,
    // 1.25, 1.5 and 1.75. Callers pass another start where two float groups meet and should not
    // look alike.
    for (int i = 0; i < n; ++i) b.F32(start + 0.25f * static_cast<float>(i));
    return b;
}

/// `n` bytes counting up from `start`.
Bytes& Run(Bytes& b, size_t n, uint8_t start = 1) {
    // The cast wraps past 255, but the longest run used here is 128 bytes from 1, which ends at
    // 128 with no value repeated.
    for (size_t i = 0; i < n; ++i) b.U8(static_cast<uint8_t>(start + i));
    return b;
}

// A reference list on disk: a 32-bit count, then that many signed block indices. The count comes
// from the list itself, so the two cannot disagree; tests that need a false count write the words
// directly.
Bytes& Refs(Bytes& b, std::initializer_list<int32_t> refs) {
    b.U32(static_cast<uint32_t>(refs.size()));
    for (int32_t r : refs) b.I32(r);
    return b;
}

/// A motor of the given type with its values.
Bytes& Motor(Bytes& b, uint8_t type) {
    // The type byte decides how much follows: 25 bytes for type 1, 18 for type 2, 17 for type 3,
    // and nothing for another value. The limited hinge rows use 0 and 9 to cover that last case.
    b.U8(type);
    switch (type) {
        case 1: Floats(b, 6, 10.0f).U8(1); break;
        case 2: Floats(b, 4, 20.0f).U8(1).U8(1); break;
        case 3: Floats(b, 4, 30.0f).U8(0); break;
        default: break;
    }
    return b;
}

/// The data of a wrapped constraint of the given type (what follows its priority).
Bytes& DescriptorData(Bytes& b, uint32_t type) {
    // A type without a case here adds no data; the descriptor rows use 13 for that. Types 2, 6 and
    // 7 end in a motor, whose own type byte sets the final length, so a reader has to follow two
    // nested choices to find the end.
    switch (type) {
        case 0: Floats(b, 8); break;
        case 1: Run(b, 128); break;
        case 2:
            Run(b, 128);
            Floats(b, 3);
            Motor(b, 1);
            break;
        case 6:
            Floats(b, 32 + 3);
            Motor(b, 2);
            break;
        case 7:
            Floats(b, 32 + 6);
            Motor(b, 3);
            break;
        case 8: Floats(b, 9); break;
        default: break;
    }
    return b;
}

// A wrapped constraint carries its own type and entity pair, separate from those of the block
// around it. The closing float follows data of variable length, so it reads back correctly only if
// that data was consumed to the exact byte.
Bytes& Descriptor(Bytes& b, uint32_t type, int32_t entityA, int32_t entityB) {
    b.U32(type);
    Refs(b, {entityA, entityB}).U32(1);
    return DescriptorData(b, type).F32(5.0f);
}

/// Shape, filter, unused word, broad-phase type, three bytes, cinfo property.
Bytes& WorldObject(Bytes& b, int32_t shape) {
    // Comes to 28 bytes: three words, the broad-phase byte, then 15 counted bytes for the last two
    // fields. The shape goes first, so it is also the first owning reference of a body or phantom.
    b.I32(shape).U32(0x0000000B).U32(0).U8(1);
    return Run(b, 3 + 12);
}

// The body's bytes for version `v`, with block 1 as its shape. Above user version 11 there are
// three more floats and one more word, while the last field shrinks from four bytes to two, so the
// newer form is 14 bytes longer for the same constraints.
Bytes RigidBody(const NiFileVersion& v, std::initializer_list<int32_t> constraints) {
    const bool newer = v.User() > 11;
    Bytes b;
    WorldObject(b, 1);
    b.U8(1).U8(0).U16(0xFFFF).U32(0).U32(0x0000000B);
    Run(b, 12);
    Floats(b, 16);  // translation, rotation, linear and angular velocity
    Floats(b, 12, 5.0f);  // inertia tensor
    Floats(b, 4, 9.0f);  // center
    b.F32(25.0f).F32(0.1f).F32(0.05f);
    if (newer) b.F32(1.0f).F32(1.0f);
    b.F32(0.5f);
    if (newer) b.F32(0.0f);
    b.F32(0.4f).F32(104.4f).F32(31.57f).F32(0.15f);
    Run(b, 8);
    b.U32(0).U32(0);
    if (newer) b.U32(0);
    Refs(b, constraints);
    // The width of this last field depends on the version too. Writing four bytes in the newer
    // form would leave two unread at the end of the block.
    if (newer) {
        b.U16(0x0001);
    } else {
        b.U32(0x0001);
    }
    return b;
}

// A tree over shape 1 with five code bytes, 0x20 to 0x24. The code size is the sixth word, at byte
// 20, ahead of the origin and the optional build type; DamagedBlockFailsTheLoad overwrites it at
// that offset, so a field added before it must move that offset as well.
Bytes Mopp(const NiFileVersion& v) {
    Bytes b;
    b.I32(1).U32(0).U32(0).U32(0).F32(1.0f).U32(5);
    Floats(b, 4, -10.0f);
    if (v.User() > 11) b.U8(1);
    return Run(b, 5, 0x20);
}

// Up to stream 11 the shape itself starts with a 16-bit count and its sub-shape entries, 12 bytes
// each. Later streams leave them out here, and PackedData ends with an entry of the same layout.
// The reference to the data block comes last in both forms.
Bytes PackedShape(const NiFileVersion& v) {
    Bytes b;
    if (v.Stream() <= 11) b.U16(1).U8(2).U8(0).U16(5).U32(3).U32(7);
    b.U32(0).U32(0).F32(0.1f).U32(0);
    Floats(b, 4);
    b.F32(0.1f);
    Floats(b, 4);
    return b.I32(1);
}

// Two triangles of four 16-bit values, then three vertices and one sub-shape. The flag byte after
// the vertex count selects the vertex format: 18 bytes of half floats or 36 bytes of full ones.
// The sub-shape behind them is misread if the wrong width is taken.
Bytes PackedData(bool compressed) {
    Bytes b;
    b.U32(2).U16(0).U16(1).U16(2).U16(0x11).U16(2).U16(1).U16(0).U16(0x22);
    b.U32(3).U8(compressed ? 1 : 0);
    if (compressed) {
        // Consecutive bit patterns tell the nine components apart. Vertex 1 starts at component 3,
        // so its x is 0x3C03, the value VersionedFieldsAndReadValues looks for.
        for (int i = 0; i < 9; ++i) b.U16(static_cast<uint16_t>(0x3C00 + i));
    } else {
        Floats(b, 9);
    }
    return b.U16(1).U8(2).U8(0).U16(5).U32(3).U32(7);
}

// A run of counted lists, nearly all with one or two entries so that the layout of an entry is
// exercised and not just its count. An entry of the wrong size would shift the lists behind it,
// which the round trip would show.
Bytes CompressedMeshData() {
    Bytes b;
    b.U32(17).U32(15).U32(0x7FFF).U32(0x1FFFF).F32(0.001f);
    Floats(b, 8);  // bounds
    b.U8(0).U8(1);  // welding and material types
    b.U32(1).U32(0xAA);  // 32-bit materials
    b.U32(1).U32(0xBB);  // 16-bit materials
    b.U32(1).U32(0xCC);  // 8-bit materials
    b.U32(1).U32(0x1234).U32(0x0B);  // chunk materials
    b.U32(0);  // named materials (no entries)
    b.U32(1);
    Floats(b, 8);  // chunk transforms
    b.U32(2);
    Floats(b, 8, 3.0f);  // big vertices
    b.U32(1).U16(0).U16(1).U16(0).U32(0x1234).U16(0);  // big triangles
    // The one chunk is four floats, a 32-bit word and two 16-bit words, then four lists of 16-bit
    // values. Their counts are in values, not in bytes or vertices: 3 is followed by three
    // numbers, 1 by one.
    b.U32(1);  // chunks
    Floats(b, 4);
    b.U32(0).U16(0).U16(0);
    b.U32(3).U16(1).U16(2).U16(3);
    b.U32(3).U16(0).U16(1).U16(2);
    b.U32(1).U16(3);
    b.U32(3).U16(0).U16(0).U16(0);
    return b.U32(0);
}

// Block 1 is the target, a non-owning pointer, so the rows list it under pointers. `volume` is
// appended as it stands: it has to begin with its own type word, and an empty one adds nothing.
Bytes BoundingData(uint8_t use, const Bytes& volume) {
    Bytes b;
    b.I32(1).U32(1).U32(2).U8(use);
    return b.Raw(volume.data);
}

// A round-trip case with the references its block must report. Owning and non-owning links are
// kept apart because only the owning ones make a block count as referenced.
struct Row : BlockRow {
    std::vector<int32_t> children;  ///< owning references, in field order
    std::vector<int32_t> pointers;  ///< non-owning references, in field order
};

std::vector<Row> Rows() {
    std::vector<Row> rows;
    const std::vector<NiFileVersion> editions = {kOld, kSpecial};
    // Adds the same bytes once per edition, so it suits only layouts that do not differ between
    // the two. The stream number picks the label suffix, which tells the two rows apart in a
    // failure message.
    auto each = [&](const std::string& label, const std::string& type, const Bytes& b, std::vector<int32_t> children,
                    std::vector<int32_t> pointers) {
        for (const NiFileVersion& v : editions)
            rows.push_back({{label + (v.Stream() == 83 ? ", old" : ", special"), type, v, b.data}, children, pointers});
    };
    // For a layout tied to one version: the caller names the version, and must build the bytes for
    // that same version.
    auto one = [&](const std::string& label, const std::string& type, const NiFileVersion& v, const Bytes& b,
                   std::vector<int32_t> children, std::vector<int32_t> pointers) {
        rows.push_back({{label, type, v, b.data}, children, pointers});
    };

    // Collision objects.
    each("collision object", "NiCollisionObject", Bytes().I32(4), {}, {4});
    each("no bounding volume", "NiCollisionData", BoundingData(0, {}), {}, {1});
    each("sphere volume", "NiCollisionData", BoundingData(1, Floats(Bytes().U32(0), 4)), {}, {1});
    {
        Bytes box, capsule, half, nested, other;
        Floats(box.U32(1), 3 + 9 + 3);
        Floats(capsule.U32(2), 3 + 3 + 2);
        Floats(half.U32(5), 3 + 1 + 3);
        // A union of a sphere and a union holding a half space.
        nested.U32(4).U32(2);
        // The union's bytes are type 4, a count of 2, a sphere (type 0 and four floats), then a
        // second union with a count of 1 and the half space. That makes 68 bytes, and the reader
        // has to recurse to find where each member ends.
        Floats(nested.U32(0), 4);
        nested.U32(4).U32(1).Raw(half.data);
        other.U32(3);
        each("box volume", "NiCollisionData", BoundingData(1, box), {}, {1});
        each("capsule volume", "NiCollisionData", BoundingData(1, capsule), {}, {1});
        each("half-space volume", "NiCollisionData", BoundingData(1, half), {}, {1});
        each("nested union volume", "NiCollisionData", BoundingData(1, nested), {}, {1});
        each("unnamed volume type has no data", "NiCollisionData", BoundingData(1, other), {}, {1});
        // Together with the rows for 0 and 1, this pins down the flag: a volume follows for 1 but
        // not for 0 or 2, so the reader cannot treat it as a plain non-zero test.
        each("volume flag 2 reads no volume", "NiCollisionData", BoundingData(2, {}), {}, {1});
    }
    for (const char* type : {"bhkCollisionObject", "bhkPCollisionObject", "bhkSPCollisionObject"})
        each("havok collision object", type, Bytes().I32(3).U16(0x81).I32(4), {4}, {3});
    each("np collision object", "bhkNPCollisionObject", Bytes().I32(3).U16(0x80).I32(5).U32(7), {5}, {3});
    each("blend collision object", "bhkBlendCollisionObject", Bytes().I32(3).U16(1).I32(4).F32(1.0f).F32(0.5f), {4},
         {3});

    // Extra data.
    for (const char* type : {"bhkPhysicsSystem", "bhkRagdollSystem"}) {
        each("binary physics", type, Run(Bytes().U32(6), 6), {}, {});
        each("empty binary physics", type, Bytes().U32(0), {}, {});
    }
    each("ragdoll template", "bhkRagdollTemplate", Refs(Bytes().I32(0).U32(2), {5, 6}), {5, 6}, {});
    {
        Bytes b;
        // Two descriptors of different length stand back to back. The type 7 one takes 194 bytes:
        // 20 up to its priority, 152 of floats, 18 of motor and the closing float. The second is
        // found only if the first was read to its exact end. Both entity pairs are reported as
        // pointers, in order.
        b.I32(0).F32(9.0f).F32(0.8f).F32(0.3f).F32(1.0f).U32(7).U32(2);
        Descriptor(b, 7, 2, 3);
        Descriptor(b, 1, 4, 5);
        each("ragdoll template data", "bhkRagdollTemplateData", b, {}, {2, 3, 4, 5});
    }
    {
        Bytes b;
        // Two bone names, then two poses: the first has two transforms of ten floats each, the
        // second has none. The empty pose checks that a zero count is kept as a pose of its own.
        b.U32(2).I32(0).I32(1).U32(2).U32(2);
        Floats(b, 20);
        b.U32(0);
        each("pose array", "bhkPoseArray", b, {}, {});
    }

    // Shapes.
    {
        Bytes b;
        b.U32(7);
        Run(b, 12);
        each("plane", "bhkPlaneShape", Floats(b, 3 + 1 + 4 + 4), {}, {});
    }
    {
        Bytes b;
        b.U32(7).F32(0.1f);
        Run(b, 8).U32(2);
        each("multi sphere", "bhkMultiSphereShape", Floats(b, 8), {}, {});
    }
    {
        Bytes b;
        Refs(b, {2, 3}).U32(7).F32(0.1f).U32(0).F32(1.0f);
        Run(b, 12).U8(1).F32(0.01f);
        each("convex list", "bhkConvexListShape", b, {2, 3}, {});
    }
    {
        Bytes b;
        b.U32(7).F32(0.01f);
        Run(b, 24).U32(3);
        Floats(b, 12).U32(2);
        Floats(b, 8, -1.0f);
        each("convex vertices", "bhkConvexVerticesShape", b, {}, {});
    }
    {
        Bytes b;
        b.U32(7).F32(0.05f);
        Run(b, 8);
        each("box", "bhkBoxShape", Floats(b, 4), {}, {});
    }
    each("sphere", "bhkSphereShape", Bytes().U32(7).F32(0.5f), {}, {});
    for (const char* type : {"bhkTransformShape", "bhkConvexTransformShape"}) {
        Bytes b;
        b.I32(2).U32(7).F32(0.05f);
        Run(b, 8);
        each("transform shape", type, Floats(b, 16), {2}, {});
    }
    {
        Bytes b;
        b.U32(7).F32(0.05f);
        Run(b, 8);
        each("capsule", "bhkCapsuleShape", Floats(b, 8), {}, {});
    }
    {
        Bytes b;
        b.U32(7).F32(0.1f);
        Run(b, 20).U32(1);
        Floats(b, 4);
        Refs(b, {2}).U32(2).U32(0x0B).U32(0x0C);
        each("tri strips shape", "bhkNiTriStripsShape", b, {2}, {});
    }
    {
        Bytes b;
        Refs(b, {2, 3, 4}).U32(7);
        Run(b, 24).U32(3).U32(1).U32(2).U32(3);
        each("list shape", "bhkListShape", b, {2, 3, 4}, {});
    }
    each("mopp tree with build type", "bhkMoppBvTreeShape", Mopp(kOld), {1}, {});
    one("mopp tree, user 11 has no build type", "bhkMoppBvTreeShape", kUser11, Mopp(kUser11), {1}, {});
    each("packed strips shape, sub-shapes in the data", "bhkPackedNiTriStripsShape", PackedShape(kOld), {1}, {});
    one("packed strips shape, stream 11 keeps sub-shapes", "bhkPackedNiTriStripsShape", kStream11,
        PackedShape(kStream11), {1}, {});
    each("packed strips data", "hkPackedNiTriStripsData", PackedData(false), {}, {});
    each("packed strips data, half floats", "hkPackedNiTriStripsData", PackedData(true), {}, {});
    {
        Bytes b;
        // The target comes first as a pointer (3) and the data block near the end as an owned
        // reference (2). Using different indices shows at once if the two kinds were swapped.
        b.I32(3).U32(0).F32(0.005f).F32(0.0f);
        Floats(b, 4).F32(0.005f);
        Floats(b, 4).I32(2);
        each("compressed mesh", "bhkCompressedMeshShape", b, {2}, {3});
    }
    each("compressed mesh data", "bhkCompressedMeshShapeData", CompressedMeshData(), {}, {});

    // Bodies and phantoms.
    for (const char* type : {"bhkRigidBody", "bhkRigidBodyT"}) {
        // The shape is expected before the constraints because references are reported in field
        // order, and the shape belongs to the world object part at the front.
        each("rigid body", type, RigidBody(kOld, {6, 7}), {1, 6, 7}, {});
        one("rigid body, user 11", type, kUser11, RigidBody(kUser11, {6}), {1, 6}, {});
    }
    {
        Bytes b;
        WorldObject(b, 1);
        Run(b, 8);
        each("simple shape phantom", "bhkSimpleShapePhantom", Floats(b, 16), {1}, {});
        Bytes c;
        WorldObject(c, 1);
        Run(c, 8);
        each("aabb phantom", "bhkAabbPhantom", Floats(c, 8), {1}, {});
    }

    // Actions.
    each("liquid action", "bhkLiquidAction", Bytes().U32(1).U32(2).U32(3).U32(4).U32(5).U32(6).U32(7), {}, {});
    {
        Bytes b;
        b.I32(2).U32(0).U32(0);
        Run(b, 8);
        Floats(b, 10);
        each("orient hinged body action", "bhkOrientHingedBodyAction", Run(b, 8, 0x40), {}, {2});
    }

    // Constraints: entities and priority, then the data of the class.
    auto constraint = [](Bytes& b) -> Bytes& { return Refs(b, {2, 3}).U32(1); };
    {
        Bytes b;
        each("hinge", "bhkHingeConstraint", Run(constraint(b), 128), {}, {2, 3});
    }
    // Types 1 to 3 have data of different lengths; 0 and 9 have none. An unknown type such as 9
    // must still be kept and written back as its single byte.
    for (uint8_t motor : {0, 1, 2, 3, 9}) {
        Bytes b;
        Run(constraint(b), 128);
        Floats(b, 3);
        each("limited hinge, motor " + std::to_string(motor), "bhkLimitedHingeConstraint", Motor(b, motor), {}, {2, 3});
    }
    {
        Bytes b;
        Floats(constraint(b), 32 + 6);
        each("ragdoll", "bhkRagdollConstraint", Motor(b, 1), {}, {2, 3});
        Bytes c;
        Floats(constraint(c), 32 + 3);
        each("prismatic", "bhkPrismaticConstraint", Motor(c, 3), {}, {2, 3});
        Bytes d;
        each("stiff spring", "bhkStiffSpringConstraint", Floats(constraint(d), 9), {}, {2, 3});
        Bytes e;
        each("ball and socket", "bhkBallAndSocketConstraint", Floats(constraint(e), 8), {}, {2, 3});
    }
    // The block's own entities are 2 and 3 and the descriptor's are 4 and 5, so the expected
    // pointers show that both lists are visited, the outer one first. The breakable form differs
    // from the malleable one by a byte after the descriptor.
    for (uint32_t type : {0u, 1u, 2u, 6u, 7u, 8u, 13u}) {
        const std::string t = std::to_string(type);
        Bytes m;
        Descriptor(constraint(m), type, 4, 5);
        each("malleable, descriptor type " + t, "bhkMalleableConstraint", m, {}, {2, 3, 4, 5});
        Bytes b;
        Descriptor(constraint(b), type, 4, 5).U8(1);
        each("breakable, descriptor type " + t, "bhkBreakableConstraint", b, {}, {2, 3, 4, 5});
    }
    {
        Bytes b;
        b.U32(2);
        Floats(b, 8).F32(1.0f).F32(0.6f).F32(1e-8f).F32(0.1f);
        // The same pair is stored in two separate lists, and both are reported: a repeated index
        // is not merged, since each place has to be remapped by itself.
        Refs(b, {2, 3}).U32(2).I32(2).I32(3).U32(0);
        each("ball socket chain", "bhkBallSocketConstraintChain", b, {}, {2, 3, 2, 3});
    }
    return rows;
}

// Besides the bytes, this checks how each link is classed. A link reported as the wrong kind could
// still round-trip perfectly, yet give wrong answers about which blocks are in use.
TEST(CollisionBlocks, RoundTripEveryTypeAndForm) {
    ExpectRoundTrips(Rows(), [](const Row& row, NiObject& block) {
        EXPECT_EQ(OwningRefs(block, row.version), row.children);
        EXPECT_EQ(PointerRefs(block, row.version), row.pointers);
    });
}

TEST(CollisionBlocks, VersionedFieldsAndReadValues) {
    // The build-type byte sits between the origin and the code from user version 12 on.
    auto mopp = ReadBlock("bhkMoppBvTreeShape", Mopp(kOld).data, kOld);
    auto* tree = BlockCast<bhkMoppBvTreeShape>(mopp.get());
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->buildType, 1);
    EXPECT_EQ(tree->code, (std::vector<uint8_t>{0x20, 0x21, 0x22, 0x23, 0x24}));
    EXPECT_EQ(Mopp(kOld).data.size(), Mopp(kUser11).data.size() + 1);

    // The code size is written from the code.
    tree->code.push_back(0x25);
    // The block was read with five code bytes and now holds six. Had the old size been written,
    // the reread would give 5.
    const auto written = WriteBlock(*tree, kOld);
    auto reread = ReadBlock("bhkMoppBvTreeShape", written, kOld);
    EXPECT_EQ(BlockCast<bhkMoppBvTreeShape>(reread.get())->code.size(), 6u);

    // A motor of type 0 is its type byte alone.
    bhkConstraintMotor motor;
    std::vector<uint8_t> bytes;
    NiFileVersion v = kOld;
    NiOutStream out(bytes, &v);
    NiWriter w(out);
    w(motor);
    EXPECT_EQ(bytes, std::vector<uint8_t>{0});

    // Compressed packed data keeps its half floats; the count follows the list in use.
    auto packed = ReadBlock("hkPackedNiTriStripsData", PackedData(true).data, kSpecial);
    auto* data = BlockCast<hkPackedNiTriStripsData>(packed.get());
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(data->compressedVertices.size(), 3u);
    EXPECT_EQ(data->compressedVertices[1].x, 0x3C03);
    // The flag fills one vertex list and leaves the other empty, so code that wants positions has
    // to look at the list in use.
    EXPECT_TRUE(data->vertices.empty());
    ASSERT_EQ(data->subShapes.size(), 1u);
    EXPECT_EQ(data->subShapes[0].numVertices, 3u);
}

/// A block whose counts claim more than its bytes hold is refused without allocating.
TEST(CollisionBlocks, DamagedCountsAreRefused) {
    struct Case {
        const char* label;
        const char* type;
        Bytes bytes;
    };
    // Forty unions, each holding just the next one, around a type 3 volume that needs no data. The
    // counts are true and no bytes are missing, so the nesting depth alone has to make the read
    // fail.
    Bytes deepUnion;
    deepUnion.I32(-1).U32(0).U32(0).U8(1);
    for (int i = 0; i < 40; ++i) deepUnion.U32(4).U32(1);
    deepUnion.U32(3);
    Bytes chunkList = CompressedMeshData();
    chunkList.data.resize(chunkList.data.size() - 64);  // cut at the chunk list
    chunkList.U32(0x7FFFFFFF);
    // The oversized counts far exceed the bytes behind them. The packed vertex count of
    // 0x20000000, at six bytes per compressed vertex, would ask for 3 GiB while two bytes remain;
    // the mopp case claims 4,294,967,280 code bytes and supplies one.
    std::vector<Case> cases = {
        {"mopp code size", "bhkMoppBvTreeShape",
         Bytes().I32(1).U32(0).U32(0).U32(0).F32(1).U32(0xFFFFFFF0).F32(0).F32(0).F32(0).F32(1).U8(0).U8(0x10)},
        {"compressed mesh chunk count", "bhkCompressedMeshShapeData", chunkList},
        {"compressed mesh big vertex count", "bhkCompressedMeshShapeData",
         Floats(Bytes().U32(0).U32(0).U32(0).U32(0).F32(0), 8)
             .U8(0)
             .U8(0)
             .U32(0)
             .U32(0)
             .U32(0)
             .U32(0)
             .U32(0)
             .U32(0)
             .U32(0x40000000)},
        {"packed data sub-shape count", "hkPackedNiTriStripsData",
         Bytes().U32(0).U32(0).U8(0).U16(0xFFFF).U8(1).U8(0).U16(0).U32(0).U32(0)},
        {"packed data vertex count", "hkPackedNiTriStripsData", Bytes().U32(0).U32(0x20000000).U8(1).U16(0)},
        {"packed data triangle count", "hkPackedNiTriStripsData", Bytes().U32(0x7FFFFFFF).U32(0).U8(0).U16(0)},
        {"ragdoll descriptor count", "bhkRagdollTemplateData",
         Bytes().I32(0).F32(1).F32(1).F32(1).F32(1).U32(0).U32(0x10000000).U32(13).U32(0).U32(1).F32(1)},
        {"descriptor entity count", "bhkMalleableConstraint",
         Bytes().U32(0).U32(1).U32(13).U32(0x3FFFFFFF).I32(1).U32(1).F32(1)},
        {"convex vertex count", "bhkConvexVerticesShape", Floats(Bytes().U32(0).F32(0), 6).U32(0x0FFFFFFF).U32(0)},
        {"pose transform count", "bhkPoseArray", Bytes().U32(0).U32(1).U32(0x08000000)},
        {"bounding volume union count", "NiCollisionData",
         Bytes().I32(-1).U32(0).U32(0).U8(1).U32(4).U32(0xFFFFFFFF).U32(3)},
        {"bounding volume nesting", "NiCollisionData", deepUnion},
        {"truncated rigid body", "bhkRigidBody",
         [] {
             Bytes b = RigidBody(kSpecial, {});
             // In this version the body ends with a four-byte constraint count and a two-byte
             // field. Dropping three bytes removes that field and the last byte of the count, so
             // the read runs out inside a count.
             b.data.resize(b.data.size() - 3);
             return b;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        bool failed = false;
        // A failed read still returns a block, as the assertion below requires. The flag is what
        // reports the damage, so testing the pointer for null would miss it.
        auto block = ReadBlock(c.type, c.bytes.data, kSpecial, nullptr, &failed);
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(failed);
    }
}

/// The same counts inside a whole file fail the load as a damaged file, as does a block
/// whose read stops short of its recorded size.
TEST(CollisionBlocks, DamagedBlockFailsTheLoad) {
    NiNode root;
    // Covers both directions of a wrong size. With 1000 the code would run past the block; with 2
    // the reader takes two of the five code bytes and stops three short of the recorded block
    // size.
    for (const bool shortCode : {false, true}) {
        SCOPED_TRACE(shortCode ? "code size smaller than the code" : "code size past the block");
        NifBuilder b(100);
        b.Add(root);
        Bytes mopp = Mopp(kSpecial);
        // The size word sits after the shape, three words and the scale.
        const uint32_t size = shortCode ? 2 : 1000;
        std::memcpy(mopp.data.data() + 20, &size, 4);
        b.Add("bhkMoppBvTreeShape", mopp.data);
        NifDocument doc;
        const auto bytes = b.Build();
        EXPECT_EQ(doc.Load(bytes), kLoadDamaged);
        // A failed load must not leave the blocks read before the damage, such as the valid root,
        // in the document.
        EXPECT_EQ(doc.NumBlocks(), 0u);
    }
}

/// Bone and template names live in the string table: they are resolved on load and
/// renumbered when a save rebuilds the table.
TEST(CollisionBlocks, NamesSurviveAStringTableRebuild) {
    NifBuilder b(100);
    // No block refers to this string, so the save has something to drop. The four uses below share
    // three names, as "Bip01 Head" serves both a bone and the template data, hence the three
    // strings expected after reloading.
    b.Str("unused");
    bhkPoseArray poses;
    poses.bones = {NiStringIndex("Bip01 Head"), NiStringIndex("Bip01 Neck")};
    poses.bones[0].index = b.Str("Bip01 Head");
    poses.bones[1].index = b.Str("Bip01 Neck");
    bhkRagdollTemplateData data;
    data.name.index = b.Str("Bip01 Head");
    bhkRagdollTemplate ragdoll;
    ragdoll.name.index = b.Str("Ragdoll");
    // Index 1 is the template data, the second block added below. Changing the order of the Add
    // calls would break this link and the GetBlock indices further down.
    ragdoll.bones.AddBlockRef(1);
    b.Add(poses);
    b.Add(data);
    b.Add(ragdoll);
    auto doc = b.Load();
    auto* loaded = doc->GetBlock<bhkPoseArray>(0);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->bones[1].get(), "Bip01 Neck");

    std::vector<uint8_t> saved;
    ASSERT_EQ(doc->SaveToMemory(saved), kSaveOk);
    NifDocument reloaded;
    ASSERT_EQ(reloaded.Load(saved), kLoadOk);
    EXPECT_EQ(reloaded.header.strings.size(), 3u);  // the unused entry is gone
    auto* pose = reloaded.GetBlock<bhkPoseArray>(0);
    auto* templateData = reloaded.GetBlock<bhkRagdollTemplateData>(1);
    auto* ragdollAgain = reloaded.GetBlock<bhkRagdollTemplate>(2);
    ASSERT_TRUE(pose && templateData && ragdollAgain);
    EXPECT_EQ(pose->bones[0].get(), "Bip01 Head");
    EXPECT_EQ(pose->bones[1].get(), "Bip01 Neck");
    EXPECT_EQ(templateData->name.get(), "Bip01 Head");
    EXPECT_EQ(ragdollAgain->name.get(), "Ragdoll");
    EXPECT_EQ(ragdollAgain->bones.indices, std::vector<int32_t>{1});
}

/// A small physics graph: the node's collision object targets the node and owns the body;
/// the body owns its shape tree and a constraint joining it to a second body.
class CollisionGraph : public ::testing::Test {
protected:
    // Block indices in the built file, from kRoot = 0 to kOtherBody = 7, with kCount = 8 as the
    // array size. The order must match the `blocks` array in Build(), because the links are set
    // from these values before any block is added.
    enum : int32_t { kRoot, kObject, kBody, kMopp, kMesh, kMeshData, kConstraint, kOtherBody, kCount };

    std::unique_ptr<NifDocument> Build() {
        NifBuilder b(83);
        NiNode root;
        root.name.index = b.Str("root");
        root.collisionRef = kObject;
        bhkCollisionObject object;
        object.targetRef = kRoot;
        object.bodyRef = kBody;
        bhkRigidBody body;
        body.shapeRef = kMopp;
        body.constraints.AddBlockRef(kConstraint);
        bhkMoppBvTreeShape mopp;
        mopp.shapeRef = kMesh;
        mopp.code = {1, 2, 3};
        bhkCompressedMeshShape mesh;
        mesh.targetRef = kRoot;
        mesh.dataRef = kMeshData;
        bhkCompressedMeshShapeData data;
        bhkBreakableConstraint constraint;
        // The pair is set on the constraint and again on its descriptor. They are separate lists
        // on disk, and the tests check that deleting or swapping blocks updates both.
        constraint.entities.SetIndices({kBody, kOtherBody});
        constraint.descriptor.type = kConstraintRagdoll;
        constraint.descriptor.entities.SetIndices({kBody, kOtherBody});
        bhkRigidBody other;
        NiObject* blocks[kCount] = {&root, &object, &body, &mopp, &mesh, &data, &constraint, &other};
        for (NiObject* block : blocks) b.Add(*block);
        return b.Load();
    }
};

TEST_F(CollisionGraph, DeleteRemapsBodiesEntitiesAndTargets) {
    auto doc = Build();
    // Only owning links keep a block referenced: the constraint names the second body by
    // pointer alone, and the target of the collision object is not ownership of the root.
    EXPECT_FALSE(doc->IsBlockReferenced(kOtherBody));
    EXPECT_FALSE(doc->IsBlockReferenced(kRoot));
    EXPECT_TRUE(doc->IsBlockReferenced(kBody));

    doc->DeleteBlock(kMopp);  // every index above it moves down by one
    auto* object = doc->GetBlock<bhkCollisionObject>(kObject);
    auto* body = doc->GetBlock<bhkRigidBody>(kBody);
    auto* mesh = doc->GetBlock<bhkCompressedMeshShape>(kMesh - 1);
    auto* constraint = doc->GetBlock<bhkBreakableConstraint>(kConstraint - 1);
    ASSERT_TRUE(object && body && mesh && constraint);
    EXPECT_EQ(object->targetRef.index, kRoot);
    EXPECT_EQ(object->bodyRef.index, kBody);
    // The link to the deleted block becomes -1. The mesh below it is not deleted along with it,
    // though nothing owns it now; it is still found one place lower, at 3.
    EXPECT_EQ(body->shapeRef.index, -1);
    EXPECT_EQ(body->constraints.indices, std::vector<int32_t>{kConstraint - 1});
    EXPECT_EQ(mesh->targetRef.index, kRoot);
    EXPECT_EQ(mesh->dataRef.index, kMeshData - 1);
    // The first body, at 2, lies below the deleted index 3 and keeps its number; the second moves
    // from 7 to 6.
    EXPECT_EQ(constraint->entities.indices, (std::vector<int32_t>{kBody, kOtherBody - 1}));
    EXPECT_EQ(constraint->descriptor.entities.indices, (std::vector<int32_t>{kBody, kOtherBody - 1}));

    // Deleting the second body clears it from both entity lists; the save drops the holes.
    doc->DeleteBlock(kOtherBody - 1);
    // In memory the slot stays as -1, so the list keeps its length until the save removes it.
    // `constraint` was fetched before this deletion and is still used, which relies on the other
    // block objects staying where they are.
    EXPECT_EQ(constraint->descriptor.entities.indices, (std::vector<int32_t>{kBody, -1}));
    std::vector<uint8_t> saved;
    ASSERT_EQ(doc->SaveToMemory(saved), kSaveOk);
    NifDocument reloaded;
    ASSERT_EQ(reloaded.Load(saved), kLoadOk);
    // Still index 5: the second body sat above the constraint at 6, so removing it moved nothing
    // below.
    auto* again = reloaded.GetBlock<bhkBreakableConstraint>(kConstraint - 1);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->entities.indices, std::vector<int32_t>{kBody});
    EXPECT_EQ(again->descriptor.entities.indices, std::vector<int32_t>{kBody});
    EXPECT_EQ(again->descriptor.type, kConstraintRagdoll);
}

TEST_F(CollisionGraph, SwapRemapsBodiesEntitiesAndTargets) {
    auto doc = Build();
    // After both swaps, 0 and 7 have changed places, and so have 2 and 5. The entity pair {2, 7}
    // must therefore read {5, 0}, and the mesh's data link goes from 5 to 2. The links follow the
    // blocks, not the positions.
    doc->SwapBlocks(kRoot, kOtherBody);
    doc->SwapBlocks(kBody, kMeshData);
    auto* object = doc->GetBlock<bhkCollisionObject>(kObject);
    auto* mesh = doc->GetBlock<bhkCompressedMeshShape>(kMesh);
    auto* constraint = doc->GetBlock<bhkBreakableConstraint>(kConstraint);
    ASSERT_TRUE(object && mesh && constraint);
    ASSERT_NE(doc->GetBlock<bhkRigidBody>(kMeshData), nullptr);
    EXPECT_EQ(object->targetRef.index, kOtherBody);
    EXPECT_EQ(object->bodyRef.index, kMeshData);
    EXPECT_EQ(mesh->targetRef.index, kOtherBody);
    EXPECT_EQ(mesh->dataRef.index, kBody);
    EXPECT_EQ(constraint->entities.indices, (std::vector<int32_t>{kMeshData, kRoot}));
    EXPECT_EQ(constraint->descriptor.entities.indices, (std::vector<int32_t>{kMeshData, kRoot}));
    // The node's own link is unchanged after its move, because the collision object it names
    // stayed at 1.
    EXPECT_EQ(doc->GetBlock<NiNode>(kOtherBody)->collisionRef.index, kObject);
}

bool IsCollisionType(const std::string& name) {
    // rfind with position 0 can match only at the start, which makes it a prefix test. "hk" does
    // not cover "bhk", so both are needed.
    return name.rfind("bhk", 0) == 0 || name.rfind("hk", 0) == 0 || name.rfind("NiCollision", 0) == 0;
}

/// Every collision block of the real meshes is typed and writes back exactly its bytes.
TEST(CollisionBlocks, CorpusBlocksRewriteTheirBytes) {
    KELVANE_NEED_CORPUS();
    namespace fs = std::filesystem;
    size_t checked = 0;
    for (const char* folder : {"le", "sse", "other"}) {
        for (const auto& entry : fs::directory_iterator(fs::path(test::CorpusDir()) / folder)) {
            const auto bytes = test::ReadFileBytes(entry.path().string());
            NifDocument doc;
            // Files that do not load are passed over without failing the test, so the count at the
            // end has to show that enough blocks were really compared.
            if (doc.Load(bytes) != kLoadOk) continue;
            for (uint32_t i = 0; i < doc.NumBlocks(); ++i) {
                const std::string type = doc.header.GetBlockTypeName(i);
                if (!IsCollisionType(type)) continue;
                SCOPED_TRACE(entry.path().filename().string() + " block " + std::to_string(i) + " " + type);
                NiObject* block = doc.GetBlock(i);
                // The object's own type name must equal the one in the header, so a block read as
                // some other class is caught before its bytes are compared.
                ASSERT_EQ(block->BlockName(), type);
                const size_t at = doc.loadedBlockOffsets[i];
                const std::vector<uint8_t> original(
                    bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    bytes.begin() + static_cast<std::ptrdiff_t>(at + doc.header.blockSizes[i]));
                // Written for the file's own version, since the layout depends on it; the offset
                // and the recorded size cut the matching bytes out of the file.
                EXPECT_EQ(WriteBlock(*block, doc.header.version), original);
                ++checked;
            }
        }
    }
    // Without this lower bound the test would also pass if the folders held no loadable file or
    // the prefix test matched nothing.
    EXPECT_GT(checked, 100u);
}

}  // namespace
