/*
 * Tests reading, writing and relinking of the animation blocks: controllers, interpolators, key
 * data and sequences. Small helpers append fields to a Bytes buffer to build block bodies by hand;
 * Rows gathers them into one table that feeds both the round-trip test and the cut-short test. The
 * other tests look at single points: oversized counts, where key fields land, counts written from
 * the data, and which references own their target. The last one loads a small linked document,
 * swaps and deletes blocks, and follows the indices through a save and reload.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "nif/Animation.h"
#include "nif/Factory.h"
#include "nif/Nodes.h"
#include "support/BlockRows.h"
#include "support/NifBuilder.h"

using namespace kelvane;
using namespace kelvane::test;

namespace {

// Both are built from 12 and differ in the stream, 83 or 100. Rows for types or layouts tied to
// the later stream use kSpecial.
const NiFileVersion kOld = TestVersion(12, 83);
const NiFileVersion kSpecial = TestVersion(12, 100);

/// The time-controller base: next controller 7, flags, frequency, phase, start, stop,
/// target 3.
Bytes Ctl() { return std::move(Bytes().I32(7).U16(0x48).F32(1.0f).F32(0.0f).F32(0.5f).F32(2.5f).I32(3)); }

/// The base with an interpolator (index 5).
Bytes Interp() { return std::move(Ctl().I32(5)); }

// Appends eight floats, 32 bytes. This overload continues a body already begun, the one below
// starts a new one.
Bytes& QuatTransform(Bytes& b) { return b.F32(1).F32(2).F32(3).F32(1).F32(0).F32(0).F32(0).F32(1.5f); }
Bytes QuatTransform() {
    Bytes b;
    return std::move(QuatTransform(b));
}

/// A float key group of `n` keys of `type`.
Bytes& FloatKeys(Bytes& b, uint32_t n, uint32_t type) {
    // A key is 8 bytes when plain, 16 for type 2 (two more floats) and 20 for type 3 (three more).
    // Key i has time 0.5 * i and value 10 + i, so key 1 is 0.5 and 11, which
    // KeysLandWhereTheirTypePutsThem checks.
    b.U32(n);
    // An empty group is the count alone; writing the type here would shift all that follows by 4
    // bytes.
    if (n == 0) return b;
    b.U32(type);
    for (uint32_t i = 0; i < n; ++i) {
        b.F32(0.5f * i).F32(10.0f + i);
        if (type == 2) b.F32(0.25f).F32(-0.25f);
        if (type == 3) b.F32(0.1f).F32(0.2f).F32(0.3f);
    }
    return b;
}

// The three components differ, so a swapped or repeated one shows up in a comparison.
Bytes& Vec(Bytes& b, float x) { return b.F32(x).F32(x + 1).F32(x + 2); }

// Vector keys in the same pattern as FloatKeys: 16 bytes plain, 40 for type 2, 28 for type 3. Key
// 1 has the value (3, 4, 5), and type 2 adds (0.5, 1.5, 2.5) and then (-0.5, 0.5, 1.5).
Bytes& PosKeys(Bytes& b, uint32_t n, uint32_t type) {
    b.U32(n);
    if (n == 0) return b;
    b.U32(type);
    for (uint32_t i = 0; i < n; ++i) {
        Vec(b.F32(1.0f * i), 3.0f * i);
        if (type == 2) Vec(Vec(b, 0.5f), -0.5f);
        if (type == 3) b.F32(0.1f).F32(0.2f).F32(0.3f);
    }
    return b;
}

// A key is a time and four floats, 20 bytes. Type 2 adds eight floats, two sets of four, for 52
// bytes; type 3 adds three, for 32.
Bytes& ColorKeys(Bytes& b, uint32_t n, uint32_t type) {
    b.U32(n);
    if (n == 0) return b;
    b.U32(type);
    for (uint32_t i = 0; i < n; ++i) {
        b.F32(1.0f * i).F32(1).F32(0.5f).F32(0.25f).F32(1);
        if (type == 2) b.F32(0.1f).F32(0.2f).F32(0.3f).F32(0.4f).F32(0.5f).F32(0.6f).F32(0.7f).F32(0.8f);
        if (type == 3) b.F32(0.1f).F32(0.2f).F32(0.3f);
    }
    return b;
}

/// Keyframe data with `n` rotation keys of `kind`, then translation and scale groups.
Bytes Keyframes(uint32_t n, uint32_t kind) {
    Bytes b;
    // With n = 0 no kind is written, and the translation group follows the count directly.
    b.U32(n);
    if (n != 0) {
        b.U32(kind);
        // Kind 4 replaces the quaternion keys with three float groups, whatever n is. They hold 2
        // plain keys, none, and 1 TCB key, so a reader that mixes up the axes or mishandles the
        // empty one is caught.
        if (kind == 4) {
            FloatKeys(b, 2, 1);
            FloatKeys(b, 0, 1);
            FloatKeys(b, 1, 3);
        } else {
            for (uint32_t i = 0; i < n; ++i) {
                // A quaternion key is 20 bytes, or 32 for kind 3. Kind 2 adds nothing, unlike type
                // 2 in the float, position and colour groups.
                b.F32(0.1f * i).F32(1).F32(0).F32(0).F32(0);
                if (kind == 3) b.F32(0.1f).F32(0.2f).F32(0.3f);
            }
        }
    }
    PosKeys(b, 2, 1);
    FloatKeys(b, 1, 1);
    return b;
}

/// A controlled block: interpolator, controller, priority and five strings.
Bytes& Controlled(Bytes& b, int32_t interp, int32_t ctl) {
    // 29 bytes in all: two links, one byte and five string indices, two of them -1 for no string.
    return b.I32(interp).I32(ctl).U8(26).I32(2).I32(-1).I32(3).I32(-1).I32(4);
}

// String index 1, the block count 2, one more 32-bit field, then the two controlled blocks. The
// second has no interpolator (-1).
Bytes Sequence() {
    Bytes b;
    b.I32(1).U32(2).U32(1);
    Controlled(b, 5, 6);
    Controlled(b, -1, 6);
    return b;
}

// A sequence body with the fields NiControllerSequence adds. In the links, 8 is an owned reference
// and 9 a pointer that doesn't own its target.
Bytes ControllerSequence(uint32_t stream) {
    Bytes b = Sequence();
    b.F32(1.0f).I32(8).U32(2).F32(1.0f).F32(0.0f).F32(3.5f).I32(9).I32(0);
    // The end of the body depends on the stream: nothing below 24, a single reference for 24 to
    // 28, and from 29 a 16-bit count with that many references.
    if (stream >= 24 && stream <= 28) b.I32(10);
    if (stream > 28) b.U16(2).I32(10).I32(11);
    return b;
}

// The shared table of block bodies. A row added here is covered by both the round-trip and the
// cut-short test.
std::vector<BlockRow> Rows() {
    std::vector<BlockRow> rows;
    auto add = [&](const char* label, const std::string& type, const NiFileVersion& v, const Bytes& b) {
        rows.push_back({label, type, v, b.data});
    };

    // Controllers.
    for (const char* type :
         {"NiKeyframeController", "NiTransformController", "NiAlphaController", "BSNiAlphaPropertyTestRefController",
          "NiLightDimmerController", "NiLightRadiusController", "NiVisController", "BSMaterialEmittanceMultController",
          "BSRefractionStrengthController", "BSRefractionFirePeriodController"}) {
        add("single interpolator", type, kOld, Interp());
    }
    add("no interpolator before 10.1.0.104", "NiTransformController", TestVersion(0, 0, 0x0A010067), Ctl());
    add("interpolator from 10.1.0.104", "NiTransformController", TestVersion(0, 0, 0x0A010068), Interp());
    add("roll", "NiRollController", kOld, Interp().I32(6));
    for (const char* type : {"BSLightingShaderPropertyFloatController", "BSLightingShaderPropertyColorController",
                             "BSLightingShaderPropertyUShortController", "BSEffectShaderPropertyFloatController",
                             "BSEffectShaderPropertyColorController"}) {
        add("shader property controller", type, kSpecial, Interp().U32(21));
    }
    add("material colour", "NiMaterialColorController", kOld, Interp().U16(1));
    add("light colour", "NiLightColorController", kOld, Interp().U16(2));
    for (const char* type : {"NiFloatExtraDataController",        "NiPSysModifierActiveCtlr",
                             "NiPSysEmitterLifeSpanCtlr",         "NiPSysEmitterSpeedCtlr",
                             "NiPSysEmitterInitialRadiusCtlr",    "NiPSysEmitterDeclinationCtlr",
                             "NiPSysGravityStrengthCtlr",         "NiPSysEmitterDeclinationVarCtlr",
                             "NiPSysFieldMagnitudeCtlr",          "NiPSysFieldAttenuationCtlr",
                             "NiPSysFieldMaxDistanceCtlr",        "NiPSysAirFieldAirFrictionCtlr",
                             "NiPSysAirFieldInheritVelocityCtlr", "NiPSysAirFieldSpreadCtlr",
                             "NiPSysInitialRotSpeedCtlr",         "NiPSysInitialRotSpeedVarCtlr",
                             "NiPSysInitialRotAngleCtlr",         "NiPSysInitialRotAngleVarCtlr",
                             "NiPSysEmitterPlanarAngleCtlr",      "NiPSysEmitterPlanarAngleVarCtlr"}) {
        // The extra value is a string index, not a block reference.
        add("named controller", type, kOld, Interp().I32(4));
    }
    add("emitter controller", "NiPSysEmitterCtlr", kOld, Interp().I32(4).I32(6));
    // The 3 is not the length of the list: a single pointer, 9, follows it.
    add("multi-target emitter controller", "BSPSysMultiTargetEmitterCtlr", kSpecial,
        Interp().I32(4).I32(6).U16(3).I32(9));
    add("reset on loop", "NiPSysResetOnLoopCtlr", kOld, Ctl());
    add("update", "NiPSysUpdateCtlr", kOld, Ctl());
    add("havok blend", "bhkBlendController", kOld, Ctl().U32(1));
    // The same version at which NiTransformController above leaves the interpolator out, so the
    // version rule must not be applied to this type.
    add("frustum fov, old file version keeps it", "BSFrustumFOVController", TestVersion(0, 0, 0x0A010067), Interp());
    add("look-at controller", "NiLookAtController", kOld, Ctl().U16(4).I32(8));
    add("uv controller", "NiUVController", kOld, Ctl().U16(0).I32(6));
    add("path controller", "NiPathController", kOld, Ctl().U16(0x10).I32(-1).F32(0.5f).F32(0.1f).U16(2).I32(6).I32(8));
    add("lag bone", "BSLagBoneController", kSpecial, Ctl().F32(1).F32(2).F32(3));
    {
        Bytes b = Ctl();
        // Nine different values in a row, so one that is dropped, repeated or moved between
        // reading and writing changes the bytes.
        for (int32_t i = 0; i < 9; ++i) b.I32(10 + i);
        b.U16(5).U16(2).U16(1).F32(1).F32(0.5f).F32(0.1f).F32(0.2f).F32(0.3f).U8(1).U8(0).U8(1).I32(20);
        add("procedural lightning", "BSProceduralLightningController", kSpecial, b);
    }
    for (const char* type : {"NiBoneLODController", "NiBSBoneLODController"}) {
        // The third number is the count of node groups. The first group has two nodes, 10 and 11;
        // the second is empty and is just its own count of 0.
        add("bone lod", type, kOld, Ctl().U32(0).U32(2).U32(2).U32(2).I32(10).I32(11).U32(0));
        add("bone lod, no groups", type, kOld, Ctl().U32(1).U32(0).U32(0));
    }
    // The count 2 is followed by pairs of a reference and a float, 8 bytes a pair.
    add("geometry morpher", "NiGeomMorpherController", kOld,
        Ctl().U16(0).I32(6).U8(1).U32(2).I32(10).F32(0.5f).I32(11).F32(1.0f));
    add("multi-target transform", "NiMultiTargetTransformController", kOld, Ctl().U16(3).I32(10).I32(11).I32(12));
    add("flip", "NiFlipController", kOld, Interp().U32(0).U32(2).I32(10).I32(11));
    add("texture transform", "NiTextureTransformController", kOld, Interp().U8(0).U32(4).U32(1));
    add("controller manager", "NiControllerManager", kOld, Ctl().U8(1).U32(2).I32(10).I32(11).I32(12));

    // Interpolators.
    add("float interpolator", "NiFloatInterpolator", kOld, Bytes().F32(0.75f).I32(2));
    add("bool interpolator", "NiBoolInterpolator", kOld, Bytes().U8(1).I32(2));
    // The byte 2 is neither 0 nor 1 and must come back unchanged, so the value can't be narrowed
    // to true or false on the way.
    add("bool timeline interpolator", "NiBoolTimelineInterpolator", kOld, Bytes().U8(2).I32(-1));
    {
        Bytes b;
        add("point3 interpolator", "NiPoint3Interpolator", kOld, Vec(b, 1).I32(2));
    }
    for (const char* type : {"NiTransformInterpolator", "BSRotAccumTransfInterpolator"})
        add("transform interpolator", type, kSpecial, QuatTransform().I32(2));
    add("blend bool", "NiBlendBoolInterpolator", kOld, Bytes().U16(1).U32(0x7F7FFFFF).U8(1));
    add("blend float", "NiBlendFloatInterpolator", kOld, Bytes().U16(1).U32(0x7F7FFFFF).F32(0.5f));
    {
        Bytes b;
        add("blend point3", "NiBlendPoint3Interpolator", kOld, Vec(b.U16(1).U32(0x7F7FFFFF), 0.5f));
    }
    // Unlike the other blend interpolators here, this one ends without a value of its own.
    add("blend transform", "NiBlendTransformInterpolator", kOld, Bytes().U16(1).U32(0x7F7FFFFF));
    add("path interpolator", "NiPathInterpolator", kOld,
        Bytes().U16(0x10).I32(1).F32(0.5f).F32(0.1f).U16(2).I32(6).I32(8));
    {
        Bytes b;
        // Of these links 4 is a pointer, 1 a string index, and the three after the transform are
        // owned references, the last one empty.
        b.U16(3).I32(4).I32(1);
        QuatTransform(b).I32(5).I32(6).I32(-1);
        add("look-at interpolator", "NiLookAtInterpolator", kOld, b);
    }
    {
        Bytes b;
        b.U32(2);
        // The inner call runs first, so a tread is its index and then two transforms: 4 + 2 * 32 =
        // 68 bytes.
        for (int i = 0; i < 2; ++i) QuatTransform(QuatTransform(b.I32(i)));
        add("tread interpolator", "BSTreadTransfInterpolator", kOld, b.I32(3));
        add("tread interpolator, no treads", "BSTreadTransfInterpolator", kOld, Bytes().U32(0).I32(3));
    }
    add("b-spline comp float", "NiBSplineCompFloatInterpolator", kOld,
        Bytes().F32(0).F32(2).I32(1).I32(2).F32(0.5f).U32(0).F32(0.1f).F32(0.9f));
    {
        Bytes b;
        Vec(b.F32(0).F32(2).I32(1).I32(2), 1).U32(3).F32(0.1f).F32(0.9f);
        add("b-spline comp point3", "NiBSplineCompPoint3Interpolator", kOld, b);
        Bytes t;
        QuatTransform(t.F32(0).F32(2).I32(1).I32(2)).U32(0).U32(8).U32(0xFFFF);
        add("b-spline transform", "NiBSplineTransformInterpolator", kOld, t);
        // The compressed form is the plain body with six more floats, so t is extended once the
        // plain row has been added.
        t.F32(1).F32(2).F32(3).F32(4).F32(5).F32(6);
        add("b-spline comp transform", "NiBSplineCompTransformInterpolator", kOld, t);
    }

    // Key data: every key type of each value type.
    for (uint32_t type : {1u, 2u, 3u, 5u, 9u}) {
        // The helpers append, so each block needs a buffer of its own.
        Bytes f, p, c, b;
        add("float keys", "NiFloatData", kOld, FloatKeys(f, 3, type));
        add("position keys", "NiPosData", kOld, PosKeys(p, 2, type));
        add("colour keys", "NiColorData", kOld, ColorKeys(c, 2, type));
        b.U32(2).U32(type);
        for (int i = 0; i < 2; ++i) {
            // Bool keys hold their values as bytes: 5 bytes plain, 7 for type 2 and 17 for type 3.
            b.F32(0.5f * i).U8(static_cast<uint8_t>(i));
            if (type == 2) b.U8(1).U8(0);
            if (type == 3) b.F32(0.1f).F32(0.2f).F32(0.3f);
        }
        add("bool keys", "NiBoolData", kOld, b);
    }
    {
        Bytes f, p, c, b;
        add("no float keys", "NiFloatData", kOld, FloatKeys(f, 0, 1));
        add("no position keys", "NiPosData", kOld, PosKeys(p, 0, 1));
        add("no colour keys", "NiColorData", kOld, ColorKeys(c, 0, 1));
        add("no bool keys", "NiBoolData", kOld, b.U32(0));
    }
    {
        Bytes b;
        // Nested calls append from the inside out, giving four groups in this order: 2 plain keys,
        // none, 1 quadratic key, 1 TCB key.
        FloatKeys(FloatKeys(FloatKeys(FloatKeys(b, 2, 1), 0, 1), 1, 2), 1, 3);
        add("uv data", "NiUVData", kOld, b);
    }
    for (const char* type : {"NiKeyframeData", "NiTransformData"}) {
        add("no rotation keys", type, kOld, Keyframes(0, 1));
        add("linear quaternion keys", type, kOld, Keyframes(2, 1));
        add("quadratic quaternion keys add nothing", type, kOld, Keyframes(2, 2));
        add("tcb quaternion keys", type, kOld, Keyframes(2, 3));
        add("xyz rotations", type, kOld, Keyframes(1, 4));
    }
    {
        Bytes b;
        // Two morphs over three vertices. A morph is a 32-bit value and three vectors, 4 + 36 = 40
        // bytes; with no vertices, as in the second row, the 4 bytes remain.
        b.U32(2).U32(3).U8(1);
        for (int m = 0; m < 2; ++m) {
            b.I32(m);
            for (int i = 0; i < 3; ++i) Vec(b, 1.0f * i);
        }
        add("morph data", "NiMorphData", kOld, b);
        add("morph data, no vertices", "NiMorphData", kOld, Bytes().U32(1).U32(0).U8(0).I32(2));
    }
    add("visibility data", "NiVisData", kOld, Bytes().U32(2).F32(0).U8(1).F32(1).U8(0));
    add("b-spline data", "NiBSplineData", kOld, Bytes().U32(2).F32(0.5f).F32(1.5f).U32(3).U16(1).U16(0xFFFF).U16(7));
    add("b-spline basis", "NiBSplineBasisData", kOld, Bytes().U32(7));
    {
        // The length 16 is passed because the text holds zeros; without it the string would end
        // after "Lid01".
        const std::string names("Lid01\0Chest01\0\0x", 16);
        Bytes b;
        b.U32(static_cast<uint32_t>(names.size()));
        for (char ch : names) b.U8(static_cast<uint8_t>(ch));
        // The length stands both before and after the characters, so this body is 4 + 16 + 4 = 24
        // bytes.
        add("string palette with embedded zeros", "NiStringPalette", kOld, b.U32(static_cast<uint32_t>(names.size())));
        add("empty string palette", "NiStringPalette", kOld, Bytes().U32(0).U32(0));
    }

    // Sequences.
    add("sequence", "NiSequence", kOld, Sequence());
    add("controller sequence, stream 83", "NiControllerSequence", kOld, ControllerSequence(83));
    add("controller sequence, stream 100", "NiControllerSequence", kSpecial, ControllerSequence(100));
    // Streams 29 and 28, and 24 and 23 below, sit on both sides of the two changes in the ending
    // that ControllerSequence builds.
    add("controller sequence, stream 29", "NiControllerSequence", TestVersion(12, 29), ControllerSequence(29));
    add("controller sequence, stream 28", "NiControllerSequence", TestVersion(12, 28), ControllerSequence(28));
    add("controller sequence, stream 24", "NiControllerSequence", TestVersion(11, 24), ControllerSequence(24));
    add("controller sequence, stream 23", "NiControllerSequence", TestVersion(11, 23), ControllerSequence(23));
    // The kind decides what follows the time: 1 adds an integer, 2 a float and an integer, while 0
    // and 3 add nothing.
    add("anim note, invalid", "BSAnimNote", kOld, Bytes().U32(0).F32(0.5f));
    add("anim note, grab", "BSAnimNote", kOld, Bytes().U32(1).F32(0.5f).U32(2));
    add("anim note, look", "BSAnimNote", kOld, Bytes().U32(2).F32(0.5f).F32(0.75f).U32(1));
    add("anim note, unnamed kind", "BSAnimNote", kOld, Bytes().U32(3).F32(0.5f));
    add("anim notes", "BSAnimNotes", kOld, Bytes().U16(2).I32(4).I32(5));
    return rows;
}

}  // namespace

TEST(Animation, EveryTypeRoundTripsByteForByte) { ExpectRoundTrips(Rows()); }

TEST(Animation, EveryCutShortBodyFailsTheRead) { ExpectCutBodiesFail(Rows()); }

TEST(Animation, CountsBeyondTheBytesAreRefusedBeforeAllocating) {
    struct Case {
        const char* type;
        Bytes bytes;
    };
    // These bodies announce more entries than their bytes can hold. Some counts would also wrap a
    // 32-bit size to 0, such as 0x40000000 keys of 20 bytes or 0x20000000 morph entries of 8, so a
    // check done in 32 bits would let them through. The second NiTransformData has 40 bytes,
    // enough for two plain quaternion keys but not for two TCB keys of 32.
    const Case cases[] = {
        {"NiFloatData", Bytes().U32(0xFFFFFFFF).U32(1).F32(0).F32(1)},
        // Three floats per TCB key: two plain keys' worth of bytes cannot hold one TCB key.
        {"NiFloatData", Bytes().U32(1).U32(3).F32(0).F32(1)},
        {"NiColorData", Bytes().U32(0x10000000).U32(2)},
        {"NiTransformData", Bytes().U32(0x40000000).U32(1).Zeros(40)},
        {"NiTransformData", Bytes().U32(2).U32(3).Zeros(40)},
        {"NiMorphData", Bytes().U32(2).U32(0x40000000).U8(1).I32(0).Zeros(24)},
        {"NiMorphData", Bytes().U32(0xFFFFFFFF).U32(0).U8(1).I32(0)},
        {"NiVisData", Bytes().U32(0x7FFFFFFF).F32(0).U8(1)},
        {"NiBSplineData", Bytes().U32(1).F32(0).U32(0xFFFFFFFF)},
        {"NiStringPalette", Bytes().U32(0xFFFFFFF0).U32(0)},
        {"NiSequence", Bytes().I32(0).U32(0x10000000).U32(0).Zeros(29)},
        {"BSTreadTransfInterpolator", Bytes().U32(0x01000000).Zeros(68)},
        {"NiBoneLODController", Ctl().U32(0).U32(0).U32(0xFFFFFFFF).U32(0)},
        {"NiGeomMorpherController", Ctl().U16(0).I32(-1).U8(0).U32(0x20000000).I32(1).F32(0)},
        {"NiControllerManager", Ctl().U8(0).U32(0x40000000).I32(1).I32(-1)},
        {"BSAnimNotes", Bytes().U16(3).I32(1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // Starts as false, so the check passes only if the read itself reports a failure.
        bool failed = false;
        ReadBlock(c.type, c.bytes, kOld, nullptr, &failed);
        EXPECT_TRUE(failed);
    }
}

// Round trips can't notice two fields swapped in both reading and writing, so this test compares
// the fields by name with the numbers the helpers wrote.
TEST(Animation, KeysLandWhereTheirTypePutsThem) {
    Bytes tcb;
    auto f = ReadBlock("NiFloatData", FloatKeys(tcb, 2, 3), kOld);
    auto* fd = BlockCast<NiFloatData>(f.get());
    // The assertion ends the test on a wrong type, before the null pointer would be used.
    ASSERT_NE(fd, nullptr);
    ASSERT_EQ(fd->data.keys.size(), 2u);
    EXPECT_EQ(fd->data.keyType, static_cast<uint32_t>(kTbcKey));
    // Key 1 is checked rather than key 0: it is found only if the full 20 bytes of the first TCB
    // key were consumed.
    EXPECT_FLOAT_EQ(fd->data.keys[1].time, 0.5f);
    EXPECT_FLOAT_EQ(fd->data.keys[1].value, 11.0f);
    EXPECT_EQ(fd->data.keys[1].tbc, (KeyTbc{0.1f, 0.2f, 0.3f}));

    Bytes quad;
    auto p = ReadBlock("NiPosData", PosKeys(quad, 2, 2), kOld);
    auto* pd = BlockCast<NiPosData>(p.get());
    ASSERT_NE(pd, nullptr);
    ASSERT_EQ(pd->data.keys.size(), 2u);
    EXPECT_EQ(pd->data.keys[1].value, (Vector3{3, 4, 5}));
    // The first vector after the value is the forward tangent and the second the backward one.
    EXPECT_EQ(pd->data.keys[1].forward, (Vector3{0.5f, 1.5f, 2.5f}));
    EXPECT_EQ(pd->data.keys[1].backward, (Vector3{-0.5f, 0.5f, 1.5f}));

    auto k = ReadBlock("NiTransformData", Keyframes(1, 4), kOld);
    auto* kd = BlockCast<NiTransformData>(k.get());
    ASSERT_NE(kd, nullptr);
    // Keyframes wrote a rotation count of 1, yet kind 4 must leave the quaternion list empty and
    // fill the three axis groups instead.
    EXPECT_TRUE(kd->quaternionKeys.empty());
    EXPECT_EQ(kd->xyzRotations[0].keys.size(), 2u);
    EXPECT_EQ(kd->xyzRotations[2].keyType, static_cast<uint32_t>(kTbcKey));
    // Right counts here show that the reader stopped exactly at the end of the rotation groups.
    EXPECT_EQ(kd->translations.keys.size(), 2u);
    EXPECT_EQ(kd->scales.keys.size(), 1u);

    auto q = ReadBlock("NiKeyframeData", Keyframes(2, 3), kOld);
    auto* qd = BlockCast<NiKeyframeData>(q.get());
    ASSERT_NE(qd, nullptr);
    ASSERT_EQ(qd->quaternionKeys.size(), 2u);
    EXPECT_FLOAT_EQ(qd->quaternionKeys[1].time, 0.1f);
    // The stored 1, 0, 0, 0 equals a default Quaternion, which fixes the order of its components
    // in the file.
    EXPECT_EQ(qd->quaternionKeys[1].value, Quaternion{});
    EXPECT_EQ(qd->quaternionKeys[1].tbc, (KeyTbc{0.1f, 0.2f, 0.3f}));

    auto note = ReadBlock("BSAnimNote", Bytes().U32(2).F32(0.5f).F32(0.75f).U32(1), kOld);
    auto* n = BlockCast<BSAnimNote>(note.get());
    ASSERT_NE(n, nullptr);
    EXPECT_FLOAT_EQ(n->gain, 0.75f);
    EXPECT_EQ(n->state, 1u);
}

TEST(Animation, CountsAreWrittenFromTheData) {
    // An empty key group is the single count 0: no key type follows.
    NiFloatData empty;
    // A key type left on an empty group must not reach the file.
    empty.data.keyType = kTbcKey;
    EXPECT_EQ(WriteBlock(empty, kOld), (std::vector<uint8_t>(Bytes().U32(0))));

    NiFloatData two;
    // The stale count 5 must give way to the two keys present: 4 bytes of count, 4 of type and 2 *
    // 8 of keys.
    two.data.numKeys = 5;
    two.data.keyType = kLinearKey;
    two.data.keys.resize(2);
    EXPECT_EQ(WriteBlock(two, kOld).size(), 4u + 4u + 2 * 8u);

    // No rotation keys: no rotation kind, straight to the translation and scale groups.
    NiKeyframeData kf;
    kf.rotationKind = kTbcKey;
    // The three zeros are the rotation, translation and scale counts; the rotation kind set above
    // is left out.
    EXPECT_EQ(WriteBlock(kf, kOld), (std::vector<uint8_t>(Bytes().U32(0).U32(0).U32(0))));
    kf.quaternionKeys.resize(1);
    // The count and kind take 8 bytes, one TCB key 4 + 16 + 12 = 32, and the two empty groups 4
    // each.
    EXPECT_EQ(WriteBlock(kf, kOld).size(), 4u + 4u + 32u + 4u + 4u);

    NiStringPalette palette;
    palette.palette = {'a', 0, 'b', 0};
    // Both lengths in the expected bytes are 4, the size of the data, and the 99 is ignored.
    palette.paletteLength = 99;
    EXPECT_EQ(WriteBlock(palette, kOld), (std::vector<uint8_t>(Bytes().U32(4).U8('a').U8(0).U8('b').U8(0).U32(4))));

    NiSequence seq;
    seq.numControlledBlocks = 7;
    seq.controlledBlocks.resize(1);
    // Reading the bytes back shows the count that was written: with 7 in it, the single block
    // present would not be enough.
    auto back = ReadBlock("NiSequence", WriteBlock(seq, kOld), kOld);
    ASSERT_NE(BlockCast<NiSequence>(back.get()), nullptr);
    EXPECT_EQ(BlockCast<NiSequence>(back.get())->controlledBlocks.size(), 1u);
}

TEST(Animation, ReferencesAreOwningOrNotAsTheLinkMeans) {
    struct Case {
        const char* type;
        NiFileVersion version;
        Bytes bytes;
        // Owned references in the order they are found, empty ones included as -1.
        std::vector<int32_t> children;
        std::vector<int32_t> pointers;
        // The number of string fields, counting those without a text: a two-block sequence has 1 +
        // 2 * 5 + 1 = 12.
        size_t strings;
    };
    Bytes lookAt;
    lookAt.U16(3).I32(4).I32(1);
    QuatTransform(lookAt).I32(5).I32(6).I32(-1);
    // Links 7 and 3 in all the controller rows come from Ctl, where the next controller is owned
    // and the target is a pointer. The last two rows differ only at the end: stream 83 owns 10 and
    // 11, stream 24 just 10.
    const Case cases[] = {
        {"NiTransformController", kOld, Interp(), {7, 5}, {3}, 0},
        {"BSPSysMultiTargetEmitterCtlr", kSpecial, Interp().I32(4).I32(6).U16(3).I32(9), {7, 5, 6}, {3, 9}, 1},
        {"NiLookAtController", kOld, Ctl().U16(4).I32(8), {7}, {3, 8}, 0},
        {"NiLookAtInterpolator", kOld, lookAt, {5, 6, -1}, {4}, 1},
        {"NiBoneLODController",
         kOld,
         Ctl().U32(0).U32(2).U32(2).U32(2).I32(10).I32(11).U32(1).I32(12),
         {7},
         {3, 10, 11, 12},
         0},
        {"NiMultiTargetTransformController", kOld, Ctl().U16(2).I32(10).I32(11), {7}, {3, 10, 11}, 0},
        {"NiGeomMorpherController",
         kOld,
         Ctl().U16(0).I32(6).U8(1).U32(2).I32(10).F32(0.5f).I32(11).F32(1.0f),
         {7, 6, 10, 11},
         {3},
         0},
        {"NiControllerManager", kOld, Ctl().U8(1).U32(2).I32(10).I32(11).I32(12), {7, 10, 11, 12}, {3}, 0},
        {"NiControllerSequence", kOld, ControllerSequence(83), {5, 6, -1, 6, 8, 10, 11}, {9}, 12},
        {"NiControllerSequence", TestVersion(11, 24), ControllerSequence(24), {5, 6, -1, 6, 8, 10}, {9}, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        auto block = ReadBlock(c.type, c.bytes, c.version);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(OwningRefs(*block, c.version), c.children);
        EXPECT_EQ(PointerRefs(*block, c.version), c.pointers);
        EXPECT_EQ(StringTexts(*block, c.version).size(), c.strings);
    }
}

TEST(Animation, DeletesAndSwapsRemapControllerGraphReferences) {
    // 0 root node -> controller 1 (manager) -> sequence 2 -> interpolator 3 -> data 4;
    // the sequence's text keys are 5 and its notes 6; the manager's palette is 7.
    NifBuilder b(83);
    Bytes root;
    root.I32(b.Str("Root")).U32(0).I32(1).U32(0x0E).Put(TransformTRS{}).I32(-1).U32(0).U32(0);
    b.Add("NiNode", root);
    b.Add("NiControllerManager",
          Bytes().I32(-1).U16(0x4C).F32(1).F32(0).F32(0).F32(1).I32(0).U8(1).U32(1).I32(2).I32(7));
    Bytes seq;
    seq.I32(b.Str("Open")).U32(1).U32(1);
    // The controlled block links to interpolator 3 and back to manager 1.
    seq.I32(3).I32(1).U8(26).I32(b.Str("Lid")).I32(-1).I32(b.Str("NiTransformController")).I32(-1).I32(-1);
    // 5 is the owned text keys reference, the 1 before the string "Root" is the pointer back to
    // the manager, and the last pair is a count of 1 and the notes block 6.
    seq.F32(1).I32(5).U32(2).F32(1).F32(0).F32(1).I32(1).I32(b.Str("Root")).U16(1).I32(6);
    b.Add("NiControllerSequence", seq);
    b.Add("NiTransformInterpolator", QuatTransform().I32(4));
    b.Add("NiTransformData", Keyframes(1, 1));
    b.Add("NiFloatData", Bytes().U32(0));
    b.Add("BSAnimNotes", Bytes().U16(0));
    b.Add("NiFloatData", Bytes().U32(1).U32(1).F32(0).F32(1));
    auto doc = b.Load();
    ASSERT_EQ(doc->NumBlocks(), 8u);

    // Swapping the interpolator and its data follows both references.
    doc->SwapBlocks(3, 4);
    auto* s = doc->GetBlock<NiControllerSequence>(2);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->controlledBlocks[0].interpolatorRef.index, 4);
    ASSERT_NE(doc->GetBlock<NiTransformInterpolator>(4), nullptr);
    EXPECT_EQ(doc->GetBlock<NiTransformInterpolator>(4)->dataRef.index, 3);
    // Swapping back restores the numbering that the later steps count from.
    doc->SwapBlocks(3, 4);

    // Deleting the text keys clears the sequence's owned reference and shifts the others.
    doc->DeleteBlock(5);
    s = doc->GetBlock<NiControllerSequence>(2);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->ownedRef.index, -1);
    EXPECT_EQ(s->animNotesRefs.GetIndices(), (std::vector<int32_t>{5}));
    auto* m = doc->GetBlock<NiControllerManager>(1);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->extraRef.index, 6);

    // Deleting the manager clears the sequence's link to it through the pointer remap,
    // and the root's controller.
    doc->DeleteBlock(1);
    // The sequence is looked up again under its new number, since the earlier pointer and index
    // belong to the state before the deletion.
    s = doc->GetBlock<NiControllerSequence>(1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->linkRef.index, -1);
    // The manager was named twice by the sequence, as its pointer and as the controller of its
    // controlled block, and both must be cleared.
    EXPECT_EQ(s->controlledBlocks[0].controllerRef.index, -1);
    EXPECT_EQ(s->controlledBlocks[0].interpolatorRef.index, 2);
    EXPECT_EQ(doc->GetBlock<NiNode>(0)->controllerRef.index, -1);

    // The edited graph saves and loads back with the same references.
    std::vector<uint8_t> saved;
    // Both saving and loading answer 0 for success.
    ASSERT_EQ(doc->SaveToMemory(saved), 0);
    NifDocument again;
    ASSERT_EQ(again.Load(saved), 0);
    s = again.GetBlock<NiControllerSequence>(1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->controlledBlocks[0].interpolatorRef.index, 2);
    // The texts are compared as well as the indices, because string fields are stored as indices
    // too and must still lead to the same words.
    EXPECT_EQ(s->controlledBlocks[0].nodeName.text, "Lid");
    EXPECT_EQ(s->label.text, "Root");
    // The notes block began as 6 and has moved down once for each of the two deletions.
    EXPECT_EQ(s->animNotesRefs.GetIndices(), (std::vector<int32_t>{4}));
}
