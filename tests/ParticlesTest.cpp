/*
 * Checks reading, writing, copying and relinking of particle blocks by composing their bytes by
 * hand for several file versions. Small builders append to each other: the placed-object or
 * geometry part comes first, then the particle fields, then whatever a single type adds. One table
 * of such bodies feeds both the round-trip test and the cut-body test, and the remaining tests
 * reuse the builders for field values, edition changes, oversized counts and reference kinds. The
 * order of the appends is the file layout, so moving one changes what is being tested. The last
 * test loads a whole document, edits its blocks and saves it again.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "nif/Factory.h"
#include "nif/Particles.h"
#include "support/BlockRows.h"
#include "support/NifBuilder.h"

using namespace kelvane;
using namespace kelvane::test;

namespace {

// The first number is the user version and the second the stream. The builders branch on both:
// user version at 12, stream at 26, 34, 100 and 130.
const NiFileVersion kOld = TestVersion(12, 83);
const NiFileVersion kSpecial = TestVersion(12, 100);
const NiFileVersion kStream130 = TestVersion(12, 130);
const NiFileVersion kLegacy = TestVersion(11, 34);

/// The placed-object fields: name 0, no extra data, controller 9, flags, transform,
/// properties (stream 34 and below), collision -1.
Bytes Av(const NiFileVersion& v) {
    // The name, the extra data count and the controller take four bytes each, so the controller
    // sits at bytes 8 to 11. The document test at the end patches it there.
    Bytes b;
    b.I32(0).U32(0).I32(9);
    if (v.Stream() > 26) {
        b.U32(0x0E);
    } else {
        b.U16(0x0E);
    }
    TransformTRS t;
    t.translation = {1, 2, 3};
    b.Put(t);
    if (v.Stream() <= 34) b.U32(0);
    // The chained calls hand back a reference to b, so the move passes the buffer on instead of
    // copying it.
    return std::move(b.I32(-1));
}

/// Geometry data of `n` vertices with vertices, normals with tangents, colours and one UV
/// set announced; the arrays follow only when `arrays` is set.
Bytes GeomData(const NiFileVersion& v, uint16_t n, bool arrays) {
    Bytes b;
    // The vertex count is written even when no arrays follow, and the presence bytes stay at 1.
    // With n = 2 and arrays set, the arrays add 144 bytes: four vector lists of 24, colours of 32
    // and texture coordinates of 16.
    b.I32(0).U16(n).U8(0).U8(0).U8(1);
    // Called four times: once for the vertices and three times after the normals byte, for the
    // normals and the two lists that go with them. With `arrays` false it writes nothing.
    auto vectors = [&] {
        if (arrays)
            for (uint16_t i = 0; i < n; ++i) b.F32(i).F32(0.5f).F32(-1.0f * i);
    };
    vectors();
    b.U16(0x1001);
    // This field exists above stream 34 only, so the kLegacy form is four bytes shorter.
    if (v.Stream() > 34) b.U32(0xABCD);
    b.U8(1);
    vectors();
    vectors();
    vectors();
    b.F32(0).F32(0).F32(0).F32(2.5f);
    b.U8(1);
    if (arrays)
        for (uint16_t i = 0; i < n; ++i) b.F32(1).F32(0.5f).F32(0.25f).F32(1);
    if (arrays)
        for (uint16_t i = 0; i < n; ++i) b.F32(0.1f * i).F32(0.2f);
    // The closing -1 is an empty reference. It still counts as one, which is why the reference
    // test expects a leading -1 for mesh particle data.
    return std::move(b.U16(0).I32(-1));
}

/// The particle fields after the geometry data, with two sub-texture offsets.
Bytes& ParticleFields(Bytes& b, const NiFileVersion& v) {
    // The 3 after the first byte is the active count, and the last byte announces the rotation
    // speeds; the field test below reads both back.
    b.U8(1).U16(3).U8(1).U8(0).U8(1).U8(0).U8(1);
    // The offset count is one byte before user version 12 and four bytes from then on. The wrong
    // width would shift everything behind it by three bytes.
    if (v.User() < 12) {
        b.U8(2);
    } else {
        b.U32(2);
    }
    // Two offsets of four floats: (0, 0, 0.5, 0.5) and (0.5, 0, 1, 0.5).
    b.F32(0).F32(0).F32(0.5f).F32(0.5f).F32(0.5f).F32(0).F32(1).F32(0.5f);
    // Present from user version 12. The final 0.3 is what speedToAspectSpeed2 must return.
    if (v.User() >= 12) b.F32(1.5f).U16(1).F32(0.1f).F32(0.2f).F32(0.3f);
    return b;
}

// The full data body that the derived data types extend. `arrays` is true for plain particle data
// and false for particle-system data, whose flags announce arrays that are not stored.
Bytes ParticlesData(const NiFileVersion& v, uint16_t n, bool arrays) {
    Bytes b = GeomData(v, n, arrays);
    return std::move(ParticleFields(b, v));
}

/// A legacy particle shape: the geometry form with one material.
Bytes ParticleShape(const NiFileVersion& v) {
    Bytes b = Av(v);
    // One material takes a count, a name and an extra value, followed by the active index and a
    // flag byte.
    b.I32(1).I32(-1).U32(1).I32(2).I32(0).I32(0).U8(0);
    if (v.Stream() > 34) b.I32(3).I32(4);
    return b;
}

/// A particle system in the layout of `v`: data 1, skin -1, shader 3, alpha 4, two
/// modifiers.
Bytes ParticleSystem(const NiFileVersion& v, bool materials = true) {
    Bytes b = Av(v);
    // The data reference moves between the layouts: below stream 100 it opens this part, from 100
    // on it comes after the four distances. `materials` matters in the older layout alone, because
    // the newer one has no place for them.
    if (v.Stream() < 100) {
        b.I32(1).I32(-1);
        if (materials) {
            // All the names come first and then all the extra values, not name and value in turn.
            b.U32(2).I32(5).I32(6).U32(0).U32(7);
        } else {
            b.U32(0);
        }
        b.U32(0).U8(0);
        if (v.User() >= 12) b.I32(3).I32(4);
    } else {
        b.F32(0).F32(0).F32(0).F32(0).I32(-1).I32(3).I32(4).Put(uint64_t{0});
    }
    if (v.User() >= 12) {
        // The second of the four distances, 100, is the one read back as farEnd.
        b.U16(0).U16(100).U16(0).U16(50);
        if (v.Stream() >= 100) b.I32(1);
    }
    return std::move(b.U8(1).U32(2).I32(10).I32(11));
}

/// The modifier base: name 1, order 2, target 3, active.
Bytes Mod() { return std::move(Bytes().I32(1).U32(2).I32(3).U8(1)); }

// Appends x, x + 1 and x + 2 and returns the same buffer, so calls can be nested: Vec(Vec(b, 0),
// 5) writes 0, 1, 2, 5, 6, 7.
Bytes& Vec(Bytes& b, float x) { return b.F32(x).F32(x + 1).F32(x + 2); }

// The modifier base and 14 floats, 69 bytes in all. The concrete emitters add their object
// reference and sizes behind it.
Bytes Emitter() {
    Bytes b = Mod();
    for (int i = 0; i < 6; ++i) b.F32(0.1f * i);
    b.F32(1).F32(0.5f).F32(0.25f).F32(1);
    return std::move(b.F32(2).F32(0.5f).F32(3).F32(0.25f));
}

// Reference 7 is expected as an owned child, unlike the target 3 from the base, which is a plain
// pointer.
Bytes FieldMod() { return std::move(Mod().I32(7).F32(2).F32(0.5f).U8(1).F32(100)); }

// Does not start with the modifier base, so there is no name. Of the four references, 4 and 6 are
// owned and 5 and 7 are pointers.
Bytes Collider() { return std::move(Bytes().F32(0.5f).U8(1).U8(0).I32(4).I32(5).I32(6).I32(7)); }

std::vector<BlockRow> Rows() {
    std::vector<BlockRow> rows;
    // Each row pairs a type with the exact bytes of one body; the label tells rows of the same
    // type apart.
    auto add = [&](const char* label, const std::string& type, const NiFileVersion& v, const Bytes& b) {
        rows.push_back({label, type, v, b.data});
    };

    // Particle shapes and data.
    for (const NiFileVersion& v : {kOld, kLegacy}) {
        for (const char* type : {"NiParticles", "NiAutoNormalParticles", "NiRotatingParticles", "NiParticleMeshes"})
            add("particle shape", type, v, ParticleShape(v));
        // Particle data that is not particle-system data keeps the geometry arrays.
        for (const char* type : {"NiParticlesData", "NiAutoNormalParticlesData", "NiRotatingParticlesData"})
            add("particle data with arrays", type, v, ParticlesData(v, 2, true));
        add("particle meshes data", "NiParticleMeshesData", v, ParticlesData(v, 2, true).I32(8));
        // Particle-system data: the flags announce every array, none is stored.
        add("particle-system data without arrays", "NiPSysData", v, ParticlesData(v, 40, false).U8(1));
        // A count of 2 is followed by the values 3 and 4, then by the reference 8.
        add("mesh particle-system data", "NiMeshPSysData", v,
            ParticlesData(v, 40, false).U8(0).U32(16).U8(1).U32(2).U32(3).U32(4).I32(8));
        add("strip particle-system data", "BSStripPSysData", v,
            ParticlesData(v, 40, false).U8(0).U16(20).F32(0.5f).F32(0.25f).U8(1));
    }
    add("particle-system data, special", "NiPSysData", kSpecial, ParticlesData(kSpecial, 40, false).U8(0));
    {
        Bytes b;
        // The first list is a count, one further number and two pairs of floats. The second,
        // appended below, is a count and two pairs of a float and a byte.
        b.U32(2).U32(1).F32(0).F32(1).F32(1).F32(2);
        add("emitter controller data", "NiPSysEmitterCtlrData", kOld, b.U32(2).F32(0).U8(1).F32(1).U8(0));
        // Without entries the further number of the first list is left out as well, so the body is
        // two zero counts, eight bytes.
        add("emitter controller data, empty", "NiPSysEmitterCtlrData", kOld, Bytes().U32(0).U32(0));
    }

    // Particle systems in every edition form.
    for (const char* type : {"NiParticleSystem", "NiMeshParticleSystem", "BSStripParticleSystem"}) {
        add("particle system, old", type, kOld, ParticleSystem(kOld));
        add("particle system, old, no materials", type, kOld, ParticleSystem(kOld, false));
        add("particle system, special", type, kSpecial, ParticleSystem(kSpecial));
        // User version 11 has neither the shader and alpha references nor the distances, so this
        // is the shortest of the layouts.
        add("particle system, user 11", type, kLegacy, ParticleSystem(kLegacy));
    }
    for (const NiFileVersion& v : {kOld, kSpecial, kStream130}) {
        Bytes b = Av(v);
        b.U32(2).I32(1).I32(2);
        // The second reference list is gone from stream 130 on, hence the three versions in this
        // loop.
        if (v.Stream() < 130) b.U32(1).I32(3);
        add("master particle system", "BSMasterParticleSystem", v, b.U16(4).U32(2).I32(1).I32(2));
    }

    // Modifiers.
    add("position", "NiPSysPositionModifier", kOld, Mod());
    add("strip update", "BSPSysStripUpdateModifier", kOld, Mod().F32(0.1f));
    add("parent velocity", "BSParentVelocityModifier", kOld, Mod().F32(0.9f));
    add("wind", "BSWindModifier", kOld, Mod().F32(2.0f));
    add("colour", "NiPSysColorModifier", kOld, Mod().I32(4));
    add("collider manager", "NiPSysColliderManager", kOld, Mod().I32(4));
    add("spawn", "NiPSysSpawnModifier", kOld, Mod().U16(1).F32(0.5f).U16(1).U16(3).F32(0.1f).F32(0.2f).F32(5).F32(1));
    add("age death", "NiPSysAgeDeathModifier", kOld, Mod().U8(1).I32(4));
    add("inherit velocity", "BSPSysInheritVelocityModifier", kOld, Mod().I32(5).F32(0.5f).F32(1).F32(0.1f));
    add("lod", "BSPSysLODModifier", kSpecial, Mod().F32(0.1f).F32(0.7f).F32(0.2f).F32(1));
    {
        Bytes b = Mod();
        // Six floats and then three groups of four, 18 in all.
        for (int i = 0; i < 6; ++i) b.F32(0.1f * i);
        for (int i = 0; i < 3; ++i) b.F32(1).F32(0.5f).F32(0.25f).F32(0.1f * i);
        add("simple colour", "BSPSysSimpleColorModifier", kOld, b);
    }
    {
        Bytes b = Mod().F32(1).F32(0.5f).F32(0.25f).F32(0.1f).U8(1).U8(0);
        add("rotation", "NiPSysRotationModifier", kOld, Vec(b, 0));
    }
    add("scale", "BSPSysScaleModifier", kOld, Mod().U32(3).F32(1).F32(2).F32(3));
    add("scale, empty", "BSPSysScaleModifier", kOld, Mod().U32(0));
    {
        // The vector sits in the middle of these bodies, so each buffer gets a name, is passed
        // through Vec, and is then continued.
        Bytes g = Mod().I32(5);
        add("gravity", "NiPSysGravityModifier", kOld, Vec(g, 0).F32(0.1f).F32(9.8f).U32(0).F32(0).F32(1).U8(0));
        Bytes d = Mod().I32(5);
        add("drag", "NiPSysDragModifier", kOld, Vec(d, 0).F32(0.5f).F32(10).F32(5));
        Bytes m = Mod().I32(5);
        add("bomb", "NiPSysBombModifier", kOld, Vec(m, 0).F32(0.1f).F32(2).U32(1).U32(2));
        Bytes r = Mod();
        add("recycle bound", "BSPSysRecycleBoundModifier", kOld, Vec(Vec(r, 0), 5).I32(6));
    }
    add("bound update", "NiPSysBoundUpdateModifier", kOld, Mod().U16(2));
    {
        Bytes b = Mod();
        for (int i = 0; i < 7; ++i) b.F32(1.0f * i);
        add("sub-texture", "BSPSysSubTexModifier", kOld, b);
    }
    // The trailing float is there at streams 34 and 83 and missing at 33. The three rows together
    // pin the change between 33 and 34.
    add("grow fade, stream 34", "NiPSysGrowFadeModifier", kLegacy, Mod().F32(0.5f).U16(1).F32(0.25f).U16(2).F32(1.5f));
    add("grow fade, stream 83", "NiPSysGrowFadeModifier", kOld, Mod().F32(0.5f).U16(1).F32(0.25f).U16(2).F32(1.5f));
    add("grow fade, stream 33", "NiPSysGrowFadeModifier", TestVersion(11, 33),
        Mod().F32(0.5f).U16(1).F32(0.25f).U16(2));
    add("mesh update", "NiPSysMeshUpdateModifier", kOld, Mod().U32(2).I32(5).I32(6));
    // Reference 7 stands alone after the counted list of two.
    add("havok update", "BSPSysHavokUpdateModifier", kOld, Mod().U32(2).I32(5).I32(6).I32(7));

    // Field modifiers.
    for (const char* type : {"NiPSysGravityFieldModifier", "NiPSysVortexFieldModifier"}) {
        Bytes b = FieldMod();
        add("directional field", type, kOld, Vec(b, 0));
    }
    {
        // The extra byte comes between the common field part and the direction, unlike in the
        // other directional fields.
        Bytes b = FieldMod().U8(1);
        add("drag field", "NiPSysDragFieldModifier", kOld, Vec(b, 0));
    }
    add("radial field", "NiPSysRadialFieldModifier", kOld, FieldMod().F32(1));
    add("turbulence field", "NiPSysTurbulenceFieldModifier", kOld, FieldMod().F32(0.5f));
    {
        Bytes b = FieldMod();
        add("air field", "NiPSysAirFieldModifier", kOld, Vec(b, 0).F32(0.5f).F32(0.25f).U8(1).U8(0).U8(1).F32(0.1f));
    }

    // Emitters.
    add("array emitter", "BSPSysArrayEmitter", kOld, Emitter().I32(5));
    add("sphere emitter", "NiPSysSphereEmitter", kOld, Emitter().I32(5).F32(2));
    add("cylinder emitter", "NiPSysCylinderEmitter", kOld, Emitter().I32(5).F32(2).F32(4));
    add("box emitter", "NiPSysBoxEmitter", kSpecial, Emitter().I32(5).F32(2).F32(4).F32(6));
    {
        // A counted list of two meshes follows the common emitter part, then two numbers and a
        // vector.
        Bytes b = Emitter().U32(2).I32(5).I32(6).U32(1).U32(2);
        add("mesh emitter", "NiPSysMeshEmitter", kOld, Vec(b, 0));
    }

    // Colliders.
    add("spherical collider", "NiPSysSphericalCollider", kOld, Collider().F32(3));
    {
        Bytes b = Collider().F32(3).F32(4);
        add("planar collider", "NiPSysPlanarCollider", kOld, Vec(Vec(b, 0), 5));
    }
    return rows;
}

}  // namespace

// Shares its table with the next test, so a new type gets both checks from one row.
TEST(Particles, EveryTypeRoundTripsByteForByte) { ExpectRoundTrips(Rows()); }

// For this to hold, a row must end exactly where its block ends: with a spare byte at the end, a
// body cut by one could still be read in full.
TEST(Particles, EveryCutShortBodyFailsTheRead) { ExpectCutBodiesFail(Rows()); }

TEST(Particles, ParticleSystemDataKeepsItsVertexCountButNoArrays) {
    // The flags ask for 40 entries in each array, but none are in the bytes. A reader that
    // followed the flags would take the particle fields for vertices and run past the end.
    auto sys = ReadBlock("NiPSysData", ParticlesData(kOld, 40, false).U8(1), kOld);
    auto* d = BlockCast<NiPSysData>(sys.get());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->numVertices, 40);
    EXPECT_EQ(d->hasNormals, 1);
    EXPECT_TRUE(d->vertices.empty() && d->normals.empty() && d->tangents.empty());
    EXPECT_TRUE(d->vertexColors.empty());
    EXPECT_EQ(d->numActive, 3);
    ASSERT_EQ(d->subTextureOffsets.size(), 2u);
    // Reading the second offset correctly shows that the count and the first offset had the right
    // width.
    EXPECT_EQ(d->subTextureOffsets[1], (Vector4{0.5f, 0, 1, 0.5f}));
    EXPECT_FLOAT_EQ(d->speedToAspectSpeed2, 0.3f);
    EXPECT_EQ(d->hasRotationSpeeds, 1);
    // A copy of particle-system data keeps storing no arrays.
    EXPECT_EQ(WriteBlock(*d->Clone(), kOld), (std::vector<uint8_t>(ParticlesData(kOld, 40, false).U8(1))));

    // The contrast to the block above: the flags are the same, but this type does store its
    // arrays, so they must be read.
    auto plain = ReadBlock("NiRotatingParticlesData", ParticlesData(kOld, 2, true), kOld);
    auto* p = BlockCast<NiRotatingParticlesData>(plain.get());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->vertices.size(), 2u);
    EXPECT_EQ(p->tangents.size(), 2u);
    ASSERT_EQ(p->uvSets.size(), 1u);
    EXPECT_EQ(p->uvSets[0].size(), 2u);

    // User version 11 counts the sub-texture offsets in one byte.
    auto legacy = ReadBlock("NiParticlesData", ParticlesData(kLegacy, 1, true), kLegacy);
    auto* l = BlockCast<NiParticlesData>(legacy.get());
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->subTextureOffsets.size(), 2u);
}

TEST(Particles, ParticleSystemIsWrittenInTheLayoutOfTheTargetEdition) {
    // Built without materials on purpose: the newer layout cannot hold them, so they could not
    // come back in the second half of the test.
    auto block = ReadBlock("NiParticleSystem", ParticleSystem(kOld, false), kOld);
    auto* ps = BlockCast<NiParticleSystem>(block.get());
    ASSERT_NE(ps, nullptr);
    EXPECT_EQ(ps->dataRef.index, 1);
    EXPECT_EQ(ps->farEnd, 100);
    EXPECT_EQ(ps->modifierRefs.GetIndices(), (std::vector<int32_t>{10, 11}));
    // Bounds, skin, shader, alpha, vertex descriptor, the four distances, then the data.
    EXPECT_EQ(WriteBlock(*ps, kSpecial), (std::vector<uint8_t>(ParticleSystem(kSpecial))));

    // The other direction. The newer form adds four floats and a 64-bit descriptor, all zero here,
    // which the older layout has no place for; the data reference has to move back to the front.
    auto back = ReadBlock("NiParticleSystem", ParticleSystem(kSpecial), kSpecial);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(WriteBlock(*back, kOld), (std::vector<uint8_t>(ParticleSystem(kOld, false))));
}

TEST(Particles, CountsBeyondTheBytesAreRefusedBeforeAllocating) {
    struct Case {
        const char* type;
        NiFileVersion version;
        Bytes bytes;
    };
    // 0x10000000 offsets of 16 bytes make 4 GiB, which is exactly 0 when multiplied in 32 bits, so
    // a size check in that width would let it pass. The 0x40000000 materials of four bytes below
    // wrap in the same way.
    Bytes offsets = GeomData(kOld, 0, false);
    offsets.U8(0).U16(0).U8(0).U8(0).U8(0).U8(0).U8(0).U32(0x10000000).Zeros(16);
    Bytes generations = ParticlesData(kOld, 0, false);
    generations.U8(0).U32(0).U8(0).U32(0xFFFFFFFF).U32(1);
    Bytes materials = Av(kOld);
    materials.I32(1).I32(-1).U32(0x40000000).I32(0).I32(0);
    // In each case the bytes after the large count are enough for a single entry, so the read
    // cannot succeed by finding the data.
    const Case cases[] = {
        {"NiParticlesData", kOld, offsets},
        {"NiMeshPSysData", kOld, generations},
        {"NiParticleSystem", kOld, materials},
        {"BSPSysScaleModifier", kOld, Mod().U32(0x7FFFFFFF).F32(1)},
        {"NiPSysEmitterCtlrData", kOld, Bytes().U32(0).U32(0x30000000).F32(0).U8(1)},
        {"NiPSysMeshEmitter", kOld, Emitter().U32(0x20000000).I32(1)},
        {"BSMasterParticleSystem", kOld, Av(kOld).U32(0).U32(0).U16(1).U32(0xFFFFFFFF).I32(1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // The refusal is judged by this flag alone; the returned block is ignored.
        bool failed = false;
        ReadBlock(c.type, c.bytes, c.version, nullptr, &failed);
        EXPECT_TRUE(failed);
    }
}

TEST(Particles, ReferencesAreOwningOrNotAsTheLinkMeans) {
    // The expected lists follow the order of the references in the file, and empty ones are listed
    // as -1.
    struct Case {
        const char* type;
        NiFileVersion version;
        Bytes bytes;
        std::vector<int32_t> children;
        std::vector<int32_t> pointers;
        size_t strings;
    };
    // The two particle-system rows hold the same references in different places: the data, 1,
    // comes before the skin in the old layout and after alpha in the newer one. The string count
    // drops from 3 to 1 because the materials are gone.
    const Case cases[] = {
        // The placed-object references (controller 9, collision -1), then data, skin,
        // shader, alpha and the modifiers; the name and both material names.
        {"NiParticleSystem", kOld, ParticleSystem(kOld), {9, -1, 1, -1, 3, 4, 10, 11}, {}, 3},
        {"NiParticleSystem", kSpecial, ParticleSystem(kSpecial), {9, -1, -1, 3, 4, 1, 10, 11}, {}, 1},
        {"NiPSysGravityModifier",
         kOld,
         [] {
             // Vec returns a reference to g, but the lambda's deduced return type is a plain
             // value, so a copy leaves before g is destroyed.
             Bytes g = Mod().I32(5);
             return Vec(g, 0).F32(0.1f).F32(9.8f).U32(0).F32(0).F32(1).U8(0);
         }(),
         {},
         {3, 5},
         1},
        {"NiPSysAgeDeathModifier", kOld, Mod().U8(1).I32(4), {4}, {3}, 1},
        {"BSPSysInheritVelocityModifier", kOld, Mod().I32(5).F32(0.5f).F32(1).F32(0.1f), {}, {3, 5}, 1},
        {"BSPSysHavokUpdateModifier", kOld, Mod().U32(2).I32(5).I32(6).I32(7), {5, 6, 7}, {3}, 1},
        {"NiPSysRadialFieldModifier", kOld, FieldMod().F32(1), {7}, {3}, 1},
        {"NiPSysBoxEmitter", kOld, Emitter().I32(5).F32(2).F32(4).F32(6), {}, {3, 5}, 1},
        {"NiPSysMeshEmitter",
         kOld,
         [] {
             // The meshes 5 and 6 are pointers just like the target 3: the emitter names them
             // without owning them.
             Bytes b = Emitter().U32(2).I32(5).I32(6).U32(1).U32(2);
             return Vec(b, 0);
         }(),
         {},
         {3, 5, 6},
         1},
        {"NiPSysSphericalCollider", kOld, Collider().F32(3), {4, 6}, {5, 7}, 0},
        {"NiMeshPSysData", kOld, ParticlesData(kOld, 0, false).U8(0).U32(16).U8(1).U32(0).I32(8), {-1, 8}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        auto block = ReadBlock(c.type, c.bytes, c.version);
        ASSERT_NE(block, nullptr);
        // The version is passed along because it decides which references the layout has and in
        // what order.
        EXPECT_EQ(OwningRefs(*block, c.version), c.children);
        EXPECT_EQ(PointerRefs(*block, c.version), c.pointers);
        EXPECT_EQ(StringTexts(*block, c.version).size(), c.strings);
    }
}

TEST(Particles, DeletesAndSwapsRemapParticleGraphReferences) {
    // 0 root node -> 1 particle system -> data 2, modifiers 3 (box emitter from node 5)
    // and 4 (gravity towards the root); 6 an emitter controller on the system.
    NifBuilder b(100);
    Bytes root = Av(kSpecial);
    // Av leaves the controller at 9, which would lie past the seven blocks. Setting its four bytes
    // to 0xFF turns it into -1.
    root.data[8] = 0xFF;  // no controller
    root.data[9] = root.data[10] = root.data[11] = 0xFF;
    root.U32(2).I32(1).I32(5).U32(0);
    b.Add("NiNode", root);
    Bytes ps = Av(kSpecial);
    // The low byte is enough here: the controller goes from 9 to 6 and the other three bytes are
    // already zero.
    ps.data[8] = 6;
    // Written out instead of calling ParticleSystem, whose data and modifier numbers would not fit
    // this document.
    ps.F32(0).F32(0).F32(0).F32(0).I32(-1).I32(-1).I32(-1).Put(uint64_t{0});
    ps.U16(0).U16(0).U16(0).U16(0).I32(2).U8(1).U32(2).I32(3).I32(4);
    b.Add("NiParticleSystem", ps);
    b.Add("NiPSysData", ParticlesData(kSpecial, 10, false).U8(0));
    const int32_t name = b.Str("Emitter");
    Bytes box = Emitter().I32(5).F32(2).F32(4).F32(6);
    // Puts the string's index into the name at offset 0. The target at offset 8 is changed from 3
    // to 1, the particle system.
    std::memcpy(box.data.data(), &name, 4);
    const int32_t target = 1;
    std::memcpy(box.data.data() + 8, &target, 4);
    b.Add("NiPSysBoxEmitter", box);
    Bytes gravity = Mod().I32(0);
    std::memcpy(gravity.data.data(), &name, 4);
    std::memcpy(gravity.data.data() + 8, &target, 4);
    b.Add("NiPSysGravityModifier", Vec(gravity, 0).F32(0.1f).F32(9.8f).U32(0).F32(0).F32(1).U8(0));
    Bytes node = Av(kSpecial);
    node.data[8] = node.data[9] = node.data[10] = node.data[11] = 0xFF;
    b.Add("NiNode", node.U32(0).U32(0));
    // The 1 is the link to the particle system, and `name` is reused as the label, so two blocks
    // and the gravity modifier refer to one string.
    b.Add("NiPSysEmitterCtlr", Bytes().I32(-1).U16(0x48).F32(1).F32(0).F32(0).F32(1).I32(1).I32(-1).I32(name).I32(-1));
    auto doc = b.Load();
    ASSERT_EQ(doc->NumBlocks(), 7u);

    // Swapping the two modifiers follows the system's list.
    doc->SwapBlocks(3, 4);
    auto* sys = doc->GetBlock<NiParticleSystem>(1);
    ASSERT_NE(sys, nullptr);
    // The emitter is now block 4 and gravity block 3. The list changes its numbers but not its
    // order: emitter first, gravity second.
    EXPECT_EQ(sys->modifierRefs.GetIndices(), (std::vector<int32_t>{4, 3}));
    ASSERT_NE(doc->GetBlock<NiPSysBoxEmitter>(4), nullptr);

    // Deleting the emitter's source node clears its pointer; the controller shifts down.
    doc->DeleteBlock(5);
    auto* box2 = doc->GetBlock<NiPSysBoxEmitter>(4);
    ASSERT_NE(box2, nullptr);
    EXPECT_EQ(box2->emitterObjectRef.index, -1);
    EXPECT_EQ(box2->targetRef.index, 1);
    // The deleted child leaves a -1 in its slot; the list is not shortened.
    EXPECT_EQ(doc->GetBlock<NiNode>(0)->childRefs.GetIndices(), (std::vector<int32_t>{1, -1}));
    sys = doc->GetBlock<NiParticleSystem>(1);
    ASSERT_NE(sys, nullptr);
    // The controller was block 6 and moved down by one.
    EXPECT_EQ(sys->controllerRef.index, 5);

    // Deleting the data clears the system's data reference and renumbers the modifiers,
    // whose targets still name the system.
    doc->DeleteBlock(2);
    sys = doc->GetBlock<NiParticleSystem>(1);
    ASSERT_NE(sys, nullptr);
    EXPECT_EQ(sys->dataRef.index, -1);
    // Gravity goes from 3 to 2 and the emitter from 4 to 3, so {4, 3} becomes {3, 2}. The target
    // and the root lie below the deleted block and keep their numbers.
    EXPECT_EQ(sys->modifierRefs.GetIndices(), (std::vector<int32_t>{3, 2}));
    EXPECT_EQ(doc->GetBlock<NiPSysGravityModifier>(2)->targetRef.index, 1);
    EXPECT_EQ(doc->GetBlock<NiPSysGravityModifier>(2)->gravityObjectRef.index, 0);
    EXPECT_EQ(doc->GetBlock<NiPSysEmitterCtlr>(4)->linkRef.index, 1);

    // Saving and loading again shows that the edited numbers are what gets written. The emitter
    // must be found at 3 and the controller at 4, with both texts still resolving to the shared
    // string.
    std::vector<uint8_t> saved;
    ASSERT_EQ(doc->SaveToMemory(saved), 0);
    NifDocument again;
    ASSERT_EQ(again.Load(saved), 0);
    ASSERT_NE(again.GetBlock<NiPSysBoxEmitter>(3), nullptr);
    EXPECT_EQ(again.GetBlock<NiPSysBoxEmitter>(3)->name.text, "Emitter");
    EXPECT_EQ(again.GetBlock<NiPSysEmitterCtlr>(4)->label.text, "Emitter");
}
