/*
 * Builds block bodies byte by byte for shader, property and texture set blocks, and checks how the
 * block classes read, write, register and expose them. Small builders append the fields in layout
 * order, branching on user version and stream, and Rows() gathers their output into one table that
 * both the round-trip test and the cut-body test consume. Later tests reuse the same builders and
 * compare decoded fields with the literal values written there, so changing a number in a builder
 * can break an expectation further down.
 */
#include <gtest/gtest.h>

#include "nif/Factory.h"
#include "nif/Shaders.h"
#include "support/BlockRows.h"
#include "support/NifBuilder.h"

using namespace kelvane;
using namespace kelvane::test;

namespace {

// The arguments are user version, then stream. The builders switch at user 12 and at stream 130,
// so 83 and 100 give identical lighting bytes for the same type, 130 takes the longer form, and
// 11/34 takes the older shader fields.
const NiFileVersion kOld = TestVersion(12, 83);
const NiFileVersion kSpecial = TestVersion(12, 100);
const NiFileVersion kStream130 = TestVersion(12, 130);
const NiFileVersion kLegacy = TestVersion(11, 34);

/// The named-block prefix: name 0, no extra data, no controller; a lighting shader at user
/// version 12 puts its shader type first.
Bytes& Net(Bytes& b, const NiFileVersion& v, bool shaderType = false, uint32_t type = 0) {
    // Both conditions must hold: at user 11 the type argument is dropped and the body starts
    // directly with the name.
    if (shaderType && v.User() >= 12) b.U32(type);
    // Twelve bytes in total. The -1 controller comes back as the first entry in
    // ReferencesInFieldOrder.
    return b.I32(0).U32(0).I32(-1);
}

/// The shader-property fields in the form of the given user version.
Bytes& ShaderBase(Bytes& b, const NiFileVersion& v) {
    // Two flag words, then UV offset and UV scale, 24 bytes. The unequal scale values 2 and 3 let
    // FieldsLandWhereTheLayoutPutsThem notice swapped components or an offset read as a scale.
    if (v.User() >= 12) return b.U32(0x80000000).U32(0x21).F32(0.25f).F32(0.5f).F32(2.0f).F32(3.0f);
    // The older form is 18 bytes and starts with a 16-bit field, so what follows is no longer on a
    // four-byte boundary. The 14 lands in legacyShaderType and 0.75 in environmentMapScale.
    return b.U16(1).U32(14).U32(0x2).U32(0x20).F32(0.75f);
}

/// The lighting-shader body up to the trailing fields of its shader type.
Bytes Lighting(const NiFileVersion& v, uint32_t type) {
    // Returned by value so that a caller can append the tail of the shader type, as in
    // Lighting(kSpecial, 1).F32(0.8f). The type passed here and the tail added there must agree,
    // since nothing in the builder checks them against each other.
    Bytes b;
    Net(b, v, true, type);
    ShaderBase(b, v);
    b.I32(1);  // texture set
    b.F32(0.1f).F32(0.2f).F32(0.3f);  // emissive colour
    b.F32(1.5f);  // emissive multiple
    if (v.Stream() >= 130) b.I32(-1);  // root material
    b.U32(3).F32(0.9f).F32(0.0f).F32(80.0f);
    b.F32(1.0f).F32(0.5f).F32(0.25f);  // specular colour
    b.F32(2.0f);  // specular strength
    if (v.Stream() < 130) {
        // The 2.0 is what the field test expects in lightingEffect2; this pair is absent from
        // stream 130 on.
        b.F32(0.3f).F32(2.0f);  // lighting effects
    } else {
        // Eleven floats replace the pair above, running from 0.5 to 10.5. As no two are equal,
        // fields written back in the wrong order change the bytes.
        for (int i = 0; i < 11; ++i) b.F32(0.5f + i);
    }
    return b;
}

Bytes Effect(const NiFileVersion& v) {
    Bytes b;
    Net(b, v);
    ShaderBase(b, v);
    b.Sized("textures\\effects\\glow.dds").U32(0x00000103);
    b.F32(0.9f).F32(0.1f).F32(1.0f).F32(0.0f);
    // The emissive colour, with four different-purpose components in a row; GetEmissiveColor()
    // must return exactly these values.
    b.F32(1.0f).F32(0.5f).F32(0.25f).F32(1.0f);
    b.F32(3.0f).F32(100.0f).Sized("textures\\effects\\grad.dds");
    // The three extra texture names and the scale exist from stream 130 on. The third name is the
    // environment mask, and 0.7 is what GetEnvironmentMapScale() must give.
    if (v.Stream() >= 130) b.Sized("env.dds").Sized("n.dds").Sized("mask.dds").F32(0.7f);
    return b;
}

Bytes PPLighting(const NiFileVersion& v) {
    Bytes b;
    Net(b, v);
    ShaderBase(b, v);
    if (v.User() <= 11) b.U32(3);
    b.I32(1);
    // The stream limits are strict and build on each other. At user 11, stream 14 gets neither
    // pair (38 bytes), stream 24 gets this one (46 bytes), and stream 34 gets this and the next
    // (54 bytes). Rows() has a case for each, so an off-by-one limit in the reader shows up.
    if (v.User() == 11 && v.Stream() > 14) b.F32(0.5f).I32(7);
    if (v.User() == 11 && v.Stream() > 24) b.F32(4.0f).F32(0.04f);
    if (v.User() >= 12) b.F32(1).F32(0).F32(0).F32(1);
    return b;
}

// Seven bytes without a transform and 39 with one. The flag byte must match what follows, because
// it alone tells the reader whether the 32 transform bytes are there.
Bytes TexDescBytes(int32_t source, bool transform) {
    Bytes b;
    b.I32(source).U16(0x0C03).U8(transform ? 1 : 0);
    // Translation comes first and scale second, so the field test's (2, 2) proves that the reader
    // has not taken the first pair for the scale.
    if (transform) b.F32(0.5f).F32(0.5f).F32(2.0f).F32(2.0f).F32(0.1f).U32(1).F32(0.5f).F32(0.5f);
    return b;
}

/// A texturing property holding `count` slots: base (with a transform), bump map, normal
/// and parallax filled, the others empty; then one shader texture.
Bytes Texturing(uint32_t count) {
    Bytes b;
    Net(b, kOld);
    b.U16(0x0001).U32(count);
    for (uint32_t i = 0; i < std::min(count, 12u); ++i) {
        switch (i) {
            case 0: b.U8(1).Raw(TexDescBytes(2, true)); break;
            // The bump map carries six more floats after its description. The source numbers rise
            // from 2 to 6 through the whole body, so a list of references shows its own order.
            case 5: b.U8(1).Raw(TexDescBytes(3, false)).F32(1.0f).F32(0.0f).F32(1).F32(0).F32(0).F32(1); break;
            case 6: b.U8(1).Raw(TexDescBytes(4, false)); break;
            // Parallax adds one float after its description. With a count of 7 the loop stops at
            // index 6 and this slot is not written at all, not even as an empty one.
            case 7: b.U8(1).Raw(TexDescBytes(5, false)).F32(0.05f); break;
            default: b.U8(0);
        }
    }
    // The count is 2 because an empty entry still counts: it takes just its zero byte, with no
    // description or map id. The filled entry is therefore shaderTextures[1], with source 6 and
    // map id 9.
    b.U32(2).U8(0).U8(1).Raw(TexDescBytes(6, false)).U32(9);
    return b;
}

std::vector<BlockRow> Rows() {
    std::vector<BlockRow> rows;
    // The argument is often a temporary that dies when the call ends, and the table outlives this
    // function, so a row has to hold its own bytes. Those bytes must end at the last field the
    // version reads; a stray extra byte would upset both table tests.
    auto add = [&](const char* label, const std::string& type, const NiFileVersion& v, const Bytes& b) {
        rows.push_back({label, type, v, b.data});
    };
    const std::string L = "BSLightingShaderProperty";
    add("lighting default, old", L, kOld, Lighting(kOld, 0));
    add("lighting default, special", L, kSpecial, Lighting(kSpecial, 0));
    add("lighting default, 130", L, kStream130, Lighting(kStream130, 0));
    add("lighting parallax adds nothing", L, kSpecial, Lighting(kSpecial, 3));
    add("lighting unlisted type adds nothing", L, kSpecial, Lighting(kSpecial, 9));
    add("lighting env map, special", L, kSpecial, Lighting(kSpecial, 1).F32(0.8f));
    // Stream 130 appends two bytes after the scale that stream 100 does not have.
    add("lighting env map, 130", L, kStream130, Lighting(kStream130, 1).F32(0.8f).U16(0x0101));
    add("lighting skin tint, special", L, kSpecial, Lighting(kSpecial, 5).F32(0.9f).F32(0.8f).F32(0.7f));
    // At stream 130 one more float comes before the tint colour, so a reader that missed the
    // stream check would take 0.5 as red.
    add("lighting skin tint, 130", L, kStream130, Lighting(kStream130, 5).F32(0.5f).F32(0.9f).F32(0.8f).F32(0.7f));
    add("lighting hair tint", L, kOld, Lighting(kOld, 6).F32(0.4f).F32(0.3f).F32(0.2f));
    add("lighting parallax occlusion", L, kOld, Lighting(kOld, 7).F32(4.0f).F32(0.5f));
    add("lighting multi-layer", L, kSpecial, Lighting(kSpecial, 11).F32(0.1f).F32(0.2f).F32(3.0f).F32(4.0f).F32(0.5f));
    add("lighting sparkle", L, kSpecial, Lighting(kSpecial, 14).F32(1).F32(2).F32(3).F32(4));
    // One float, then two triples with opposite signs, so exchanging the triples changes the
    // bytes.
    add("lighting eye", L, kOld, Lighting(kOld, 16).F32(0.5f).F32(1).F32(2).F32(3).F32(-1).F32(-2).F32(-3));
    add("lighting, user 11", L, kLegacy, Lighting(kLegacy, 0));

    add("effect, old", "BSEffectShaderProperty", kOld, Effect(kOld));
    add("effect, special", "BSEffectShaderProperty", kSpecial, Effect(kSpecial));
    add("effect, 130", "BSEffectShaderProperty", kStream130, Effect(kStream130));
    {
        // The builders take a non-const reference, which a temporary cannot bind to, hence a named
        // buffer. The inner scope gives the next case a fresh, empty one.
        Bytes b;
        add("water", "BSWaterShaderProperty", kSpecial, ShaderBase(Net(b, kSpecial), kSpecial).U32(0x0F));
    }
    {
        Bytes b;
        add("sky", "BSSkyShaderProperty", kOld, ShaderBase(Net(b, kOld), kOld).Sized("sky\\clouds.dds").U32(3));
    }

    add("pp lighting, user 11 stream 34", "BSShaderPPLightingProperty", kLegacy, PPLighting(kLegacy));
    add("pp lighting, user 11 stream 14", "BSShaderPPLightingProperty", TestVersion(11, 14),
        PPLighting(TestVersion(11, 14)));
    add("pp lighting, user 11 stream 24", "BSShaderPPLightingProperty", TestVersion(11, 24),
        PPLighting(TestVersion(11, 24)));
    add("pp lighting, user 12", "BSShaderPPLightingProperty", kOld, PPLighting(kOld));
    add("lighting 30, user 11", "Lighting30ShaderProperty", kLegacy, PPLighting(kLegacy));
    for (const NiFileVersion& v : {kLegacy, kOld}) {
        Bytes sky, tile, grass;
        ShaderBase(Net(sky, v), v);
        ShaderBase(Net(tile, v), v);
        ShaderBase(Net(grass, v), v);
        // Up to user 11 the sky and tile shaders hold a 32-bit field before the file name; tall
        // grass has none in either form.
        if (v.User() <= 11) {
            sky.U32(3);
            tile.U32(0);
        }
        add("sky shader", "SkyShaderProperty", v, sky.Sized("sky.dds").U32(2));
        add("tile shader", "TileShaderProperty", v, tile.Sized("tile.dds"));
        add("tall grass", "TallGrassShaderProperty", v, grass.Sized("grass.dds"));
        for (const char* type : {"WaterShaderProperty", "HairShaderProperty", "DistantLODShaderProperty",
                                 "BSDistantTreeShaderProperty", "VolumetricFogShaderProperty"}) {
            Bytes b;
            add("legacy shader without fields", type, v, ShaderBase(Net(b, v), v));
        }
    }

    // The empty middle name must keep its place, otherwise the third texture would move into the
    // second slot.
    add("texture set", "BSShaderTextureSet", kSpecial,
        Bytes().I32(3).Sized("textures\\a_d.dds").Sized("").Sized("textures\\a_n.dds"));
    add("empty texture set", "BSShaderTextureSet", kSpecial, Bytes().I32(0));

    {
        Bytes b;
        add("alpha", "NiAlphaProperty", kOld, Net(b, kOld).U16(0x12ED).U8(0x80));
    }
    {
        // Stream 83: no ambient or diffuse colour, but the emit multiplier.
        Bytes b;
        Net(b, kOld).F32(1).F32(1).F32(1).F32(0).F32(0).F32(0).F32(30.0f).F32(0.5f).F32(2.0f);
        add("material, stream 83", "NiMaterialProperty", kOld, b);
        Bytes c;
        const NiFileVersion v = TestVersion(11, 21);
        Net(c, v).F32(0.2f).F32(0.2f).F32(0.2f).F32(1).F32(1).F32(1);
        c.F32(1).F32(1).F32(1).F32(0).F32(0).F32(0).F32(30.0f).F32(0.5f);
        add("material, stream 21", "NiMaterialProperty", v, c);
        Bytes d;
        const NiFileVersion w = TestVersion(11, 24);
        // The 24 zero bytes are the ambient and diffuse colours, two times three floats. Stream 24
        // is the overlap case: it has these colours as well as the trailing emit multiplier, while
        // stream 21 lacks the multiplier and stream 83 lacks the colours.
        Net(d, w).Zeros(24).F32(1).F32(1).F32(1).F32(0).F32(0).F32(0).F32(30.0f).F32(0.5f).F32(1.0f);
        add("material, stream 24", "NiMaterialProperty", w, d);
    }
    {
        Bytes b;
        add("stencil", "NiStencilProperty", kOld, Net(b, kOld).U16(0x4D10).U32(1).U32(0xFF));
    }
    {
        Bytes b;
        add("fog", "NiFogProperty", kOld, Net(b, kOld).U16(1).F32(0.5f).F32(0.1f).F32(0.2f).F32(0.3f));
    }
    for (const char* type : {"NiVertexColorProperty", "NiSpecularProperty", "NiShadeProperty", "NiDitherProperty",
                             "NiWireframeProperty", "NiZBufferProperty"}) {
        Bytes b;
        add("flag property", type, kOld, Net(b, kOld).U16(0x0003));
    }
    // Seven slots end at the normal map, eight add parallax, twelve add four empty slots, and zero
    // puts the shader texture count straight after the slot count.
    add("texturing, 7 slots", "NiTexturingProperty", kOld, Texturing(7));
    add("texturing, 8 slots", "NiTexturingProperty", kOld, Texturing(8));
    add("texturing, 12 slots", "NiTexturingProperty", kOld, Texturing(12));
    add("texturing, no slots", "NiTexturingProperty", kOld, Texturing(0));
    return rows;
}

}  // namespace

TEST(Shaders, EveryTypeRoundTripsByteForByte) { ExpectRoundTrips(Rows()); }

TEST(Shaders, EveryCutShortBodyFailsTheRead) { ExpectCutBodiesFail(Rows()); }

TEST(Shaders, EveryShaderTypeIsRegistered) {
    for (const char* type : {"NiShadeProperty",
                             "NiSpecularProperty",
                             "NiTexturingProperty",
                             "NiVertexColorProperty",
                             "NiDitherProperty",
                             "NiFogProperty",
                             "NiWireframeProperty",
                             "NiZBufferProperty",
                             "WaterShaderProperty",
                             "HairShaderProperty",
                             "DistantLODShaderProperty",
                             "BSDistantTreeShaderProperty",
                             "TallGrassShaderProperty",
                             "VolumetricFogShaderProperty",
                             "SkyShaderProperty",
                             "TileShaderProperty",
                             "BSShaderPPLightingProperty",
                             "Lighting30ShaderProperty",
                             "BSLightingShaderProperty",
                             "BSEffectShaderProperty",
                             "BSWaterShaderProperty",
                             "BSSkyShaderProperty",
                             "NiAlphaProperty",
                             "NiMaterialProperty",
                             "NiStencilProperty",
                             "BSShaderTextureSet"}) {
        auto f = GetFactory(type);
        ASSERT_NE(f, nullptr) << type;
        // The created block must report the name it was looked up by, which catches a type
        // registered under another type's name.
        EXPECT_EQ(f->Create()->BlockName(), type);
    }
    // The abstract bases are not block types of their own.
    EXPECT_EQ(GetFactory("BSShaderProperty"), nullptr);
    EXPECT_EQ(GetFactory("BSShaderLightingProperty"), nullptr);
}

TEST(Shaders, FieldsLandWhereTheLayoutPutsThem) {
    auto skin = ReadBlock("BSLightingShaderProperty", Lighting(kSpecial, 5).F32(0.9f).F32(0.8f).F32(0.7f), kSpecial);
    auto* s = BlockCast<BSLightingShaderProperty>(skin.get());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->shaderType, 5u);
    EXPECT_EQ(s->shaderFlags1, 0x80000000u);
    EXPECT_EQ(s->uvScale, (Vector2{2.0f, 3.0f}));
    EXPECT_EQ(s->textureSetRef.index, 1);
    EXPECT_FLOAT_EQ(s->lightingEffect2, 2.0f);
    EXPECT_EQ(s->skinTintColor, (Color3{0.9f, 0.8f, 0.7f}));
    EXPECT_TRUE(s->IsSkinTint());

    auto legacy = ReadBlock("BSLightingShaderProperty", Lighting(kLegacy, 0), kLegacy);
    s = BlockCast<BSLightingShaderProperty>(legacy.get());
    ASSERT_NE(s, nullptr);
    // At user 11 the type comes from the shader-property fields and not from a leading word, so it
    // is found in legacyShaderType.
    EXPECT_EQ(s->legacyShaderType, 14u);
    EXPECT_FLOAT_EQ(s->environmentMapScale, 0.75f);

    auto tex = ReadBlock("NiTexturingProperty", Texturing(7), kOld);
    auto* t = BlockCast<NiTexturingProperty>(tex.get());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->slots[NiTexturingProperty::kBase].desc.sourceRef.index, 2);
    EXPECT_EQ(t->slots[NiTexturingProperty::kBase].desc.scale, (Vector2{2.0f, 2.0f}));
    EXPECT_EQ(t->slots[NiTexturingProperty::kNormal].desc.sourceRef.index, 4);
    // Index 7 lies beyond the seven slots in the body, so the entry must stay at its empty state
    // and not pick up the shader texture data that follows.
    EXPECT_EQ(t->slots[NiTexturingProperty::kParallax].hasTexture, 0);
    ASSERT_EQ(t->shaderTextures.size(), 2u);
    EXPECT_EQ(t->shaderTextures[1].mapId, 9u);

    auto eff = ReadBlock("BSEffectShaderProperty", Effect(kStream130), kStream130);
    auto* e = BlockCast<BSEffectShaderProperty>(eff.get());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->sourceTexture, "textures\\effects\\glow.dds");
    EXPECT_EQ(e->greyscaleTexture, "textures\\effects\\grad.dds");
    EXPECT_EQ(e->environmentMaskTexture, "mask.dds");
    EXPECT_FLOAT_EQ(e->GetEnvironmentMapScale(), 0.7f);
    EXPECT_EQ(e->GetEmissiveColor(), (Color4{1.0f, 0.5f, 0.25f, 1.0f}));
}

TEST(Shaders, NewLightingShaderWritesItsTypeFirstAtUserTwelve) {
    BSLightingShaderProperty s;
    s.shaderType = kShaderHairTint;
    const auto bytes = WriteBlock(s, kSpecial);
    ASSERT_GE(bytes.size(), 4u);
    uint32_t first = 0;
    // Copying avoids an unaligned cast, but compares in the host's byte order, so the expected 6
    // assumes a little-endian machine.
    std::memcpy(&first, bytes.data(), 4);
    EXPECT_EQ(first, 6u);
    // The test never sets the flag words, so these are the defaults of a newly made shader; a
    // changed default fails here.
    EXPECT_EQ(s.shaderFlags1, 0x80400203u);
    EXPECT_EQ(s.shaderFlags2, 0x81u);
    // An effect shader has no type word: the block starts with its name.
    BSEffectShaderProperty e;
    e.name.index = 7;
    const auto eb = WriteBlock(e, kSpecial);
    std::memcpy(&first, eb.data(), 4);
    EXPECT_EQ(first, 7u);
}

TEST(Shaders, DamagedTextureSetCountIsRefused) {
    // The body holds a single name. A negative count, a believable count that runs out of data
    // after the first name, and a huge count must all end in a failed read.
    for (int32_t count : {-1, 3, 0x7FFFFFFF}) {
        SCOPED_TRACE(count);
        bool failed = false;
        ReadBlock("BSShaderTextureSet", Bytes().I32(count).Sized("a.dds"), kSpecial, nullptr, &failed);
        EXPECT_TRUE(failed);
    }
    Bytes tex;
    // No slots, then a shader texture count with every bit set and no data behind it.
    Net(tex, kOld).U16(0).U32(0).U32(0xFFFFFFFF);
    bool failed = false;
    ReadBlock("NiTexturingProperty", tex, kOld, nullptr, &failed);
    EXPECT_TRUE(failed);
}

TEST(Shaders, FlagAccessors) {
    BSLightingShaderProperty lit;
    // Clearing the default flags makes the answers below depend on the bits and types set here.
    lit.shaderFlags1 = 0;
    lit.shaderFlags2 = ShaderFlags2::kGlowMap;
    EXPECT_FALSE(lit.HasGlowmap()) << "glow needs the glow shader type";
    lit.shaderType = kShaderGlowMap;
    EXPECT_TRUE(lit.HasGlowmap());
    lit.shaderFlags1 = ShaderFlags1::kEnvironmentMapping;
    EXPECT_FALSE(lit.HasEnvironmentMapping());
    lit.SetShaderType(kShaderEnvironmentMap);
    EXPECT_TRUE(lit.HasEnvironmentMapping());
    EXPECT_EQ(lit.legacyShaderType, 1u) << "the lighting shader's type is its own field";

    WaterShaderProperty legacy;
    legacy.shaderFlags2 = ShaderFlags2::kGlowMap;
    EXPECT_TRUE(legacy.HasGlowmap());
    // The two numberings differ: 14 means skin tint for this class, while the lighting shader uses
    // 5.
    legacy.SetShaderType(14);
    EXPECT_TRUE(legacy.IsSkinTint());
    EXPECT_EQ(legacy.GetTextureSetRef(), -1);

    struct Case {
        bool (BSShaderProperty::*get)() const;
        void (BSShaderProperty::*set)(bool);
        // Names the word holding the bit, since vertex alpha lives in shaderFlags1 but vertex
        // colours in shaderFlags2.
        uint32_t BSShaderProperty::*word;
        uint32_t mask;
    };
    for (const Case& c : {Case{&BSShaderProperty::IsSkinned, &BSShaderProperty::SetSkinned,
                               &BSShaderProperty::shaderFlags1, ShaderFlags1::kSkinned},
                          Case{&BSShaderProperty::HasVertexColors, &BSShaderProperty::SetVertexColors,
                               &BSShaderProperty::shaderFlags2, ShaderFlags2::kVertexColors},
                          Case{&BSShaderProperty::HasVertexAlpha, &BSShaderProperty::SetVertexAlpha,
                               &BSShaderProperty::shaderFlags1, ShaderFlags1::kVertexAlpha}}) {
        BSLightingShaderProperty p;
        // Starting from all ones exposes a setter that clears too much: after set(false) the word
        // must equal ~mask, and set(true) must restore 0xFFFFFFFF.
        p.shaderFlags1 = p.shaderFlags2 = 0xFFFFFFFF;
        (p.*c.set)(false);
        EXPECT_FALSE((p.*c.get)());
        EXPECT_EQ(p.*c.word, ~c.mask) << "only the one bit changes";
        (p.*c.set)(true);
        EXPECT_TRUE((p.*c.get)());
        EXPECT_EQ(p.*c.word, 0xFFFFFFFFu);
    }

    BSLightingShaderProperty bits;
    bits.shaderFlags1 = ShaderFlags1::kModelSpaceNormals | ShaderFlags1::kOwnEmit | ShaderFlags1::kSpecular;
    bits.shaderFlags2 = ShaderFlags2::kDoubleSided | ShaderFlags2::kBackLighting | ShaderFlags2::kSoftLighting;
    EXPECT_TRUE(bits.IsModelSpace() && bits.IsEmissive() && bits.HasSpecular());
    EXPECT_TRUE(bits.IsDoubleSided() && bits.HasBacklight() && bits.HasSoftlight());
    // Bits left unset must read false, so an accessor testing a neighbouring lighting bit is
    // caught.
    EXPECT_FALSE(bits.HasRimlight() || bits.IsSkinned());
}

TEST(Shaders, ReferencesInFieldOrder) {
    auto tex = ReadBlock("NiTexturingProperty", Texturing(8), kOld);
    ASSERT_NE(tex, nullptr);
    // Controller, then the present slots in order, then the shader texture.
    EXPECT_EQ(OwningRefs(*tex, kOld), (std::vector<int32_t>{-1, 2, 3, 4, 5, 6}));

    BSLightingShaderProperty lit;
    lit.textureSetRef = 4;
    lit.name.text = "n";
    lit.rootMaterial.text = "m";
    const auto refs = OwningRefs(lit, kStream130);
    // The first entry is the unset controller; the texture set follows it.
    ASSERT_EQ(refs.size(), 2u);
    EXPECT_EQ(refs[1], 4);
    const auto strings = StringTexts(lit, kStream130);
    ASSERT_EQ(strings.size(), 2u);
    EXPECT_EQ(strings[1], "m");
    // The root material text is still set, but stream 100 has no such field, so just the name is
    // reported.
    EXPECT_EQ(StringTexts(lit, kSpecial).size(), 1u) << "no root material before stream 130";
}
