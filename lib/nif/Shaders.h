// Render-state blocks: shader properties, legacy shaders, classic properties, texture sets.
#pragma once

#include <array>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "nif/Nodes.h"

namespace kelvane {

// Declares neither fields nor a Sync, so NiProperty::Sync(io) in a subclass resolves to the one
// inherited from NiObjectNET.
class NiProperty : public NiObjectNET {};

/// The base of every shader block a shape can name as its shader property.
class NiShader : public NiProperty {};

/// Masks of the shader-flag bits this program reads or changes.
namespace ShaderFlags1 {
// Single-bit masks for the shaderFlags1 word; 1u << 3, for example, is 0x8. Bits without a name
// here are still loaded and saved, because the word is synced whole.
inline constexpr uint32_t kSpecular = 1u << 0;
inline constexpr uint32_t kSkinned = 1u << 1;
inline constexpr uint32_t kVertexAlpha = 1u << 3;
inline constexpr uint32_t kEnvironmentMapping = 1u << 7;
inline constexpr uint32_t kParallax = 1u << 11;
inline constexpr uint32_t kModelSpaceNormals = 1u << 12;
inline constexpr uint32_t kEyeEnvironmentMapping = 1u << 17;  ///< the shape carries eye data
inline constexpr uint32_t kOwnEmit = 1u << 22;
}  // namespace ShaderFlags1
namespace ShaderFlags2 {
// These masks belong to shaderFlags2 only. Both words are plain uint32_t, so testing one of them
// against shaderFlags1 would compile and read an unrelated bit.
inline constexpr uint32_t kDoubleSided = 1u << 4;
inline constexpr uint32_t kVertexColors = 1u << 5;
inline constexpr uint32_t kGlowMap = 1u << 6;
inline constexpr uint32_t kSoftLighting = 1u << 25;
inline constexpr uint32_t kRimLighting = 1u << 26;
inline constexpr uint32_t kBackLighting = 1u << 27;
inline constexpr uint32_t kTreeAnim = 1u << 29;  ///< the animation reads the vertex colours
}  // namespace ShaderFlags2

/// Lighting shader types that add trailing fields (3 is parallax, which adds none).
enum BSLightingShaderType : uint32_t {
    // The numbers are compared with the type stored in the file, so they cannot be renumbered.
    // Glow map and face tint add no trailing fields either; they are listed because HasGlowmap and
    // IsFaceTint test for them.
    kShaderDefault = 0,
    kShaderEnvironmentMap = 1,
    kShaderGlowMap = 2,
    kShaderParallax = 3,
    kShaderFaceTint = 4,
    kShaderSkinTint = 5,
    kShaderHairTint = 6,
    kShaderParallaxOcclusion = 7,
    kShaderMultiLayerParallax = 11,
    kShaderSparkleSnow = 14,
    kShaderEyeEnvironmentMap = 16,
};

/// The shader-property family: flags, UV transform and the operations the conversion
/// and clean-up passes use. Subclasses that do not hold a value answer a neutral one.
class BSShaderProperty : public NiShader {
public:
    // This and legacyShaderType are synced only below user version 12, so loading a newer file
    // leaves them at the values the constructor gave.
    uint16_t legacyShaderFlags = 0;
    uint32_t legacyShaderType = 0;
    uint32_t shaderFlags1 = 0;
    uint32_t shaderFlags2 = 0;
    // The UV offset and scale are in the file only from user version 12. An older file leaves the
    // scale at 1, which stretches nothing.
    Vector2 uvOffset;
    Vector2 uvScale{1.0f, 1.0f};
    /// Written here for user version 11 and below; the lighting shader stores the same
    /// value in its environment-map part.
    float environmentMapScale = 1.0f;

    // One template serves loading and saving, so the order of the io calls is the file layout, and
    // moving one shifts whatever follows it. A member template cannot be virtual, which is why
    // each level has to call its base's Sync explicitly, and does so first.
    template <class Io>
    void Sync(Io& io) {
        NiShader::Sync(io);
        // Both layouts hold the two flag words, but at different places: straight after the base
        // data from user version 12, and behind the 16-bit and 32-bit legacy fields below it.
        if (io.version().User() >= 12) {
            io(shaderFlags1);
            io(shaderFlags2);
            io(uvOffset);
            io(uvScale);
        } else {
            io(legacyShaderFlags);
            io(legacyShaderType);
            io(shaderFlags1);
            io(shaderFlags2);
            io(environmentMapScale);
        }
    }

    // On the legacy field, type 14 counts as skin tint and as face tint alike.
    // BSLightingShaderProperty overrides both tests and tells the two apart, as types 5 and 4.
    virtual bool IsSkinTint() const { return legacyShaderType == 14; }
    virtual bool IsFaceTint() const { return legacyShaderType == 14; }
    virtual bool IsSkinned() const { return (shaderFlags1 & ShaderFlags1::kSkinned) != 0; }
    virtual void SetSkinned(bool on) { SetBit(shaderFlags1, ShaderFlags1::kSkinned, on); }
    virtual bool IsDoubleSided() const { return (shaderFlags2 & ShaderFlags2::kDoubleSided) != 0; }
    virtual bool IsModelSpace() const { return (shaderFlags1 & ShaderFlags1::kModelSpaceNormals) != 0; }
    virtual bool IsEmissive() const { return (shaderFlags1 & ShaderFlags1::kOwnEmit) != 0; }
    // Looks at the flag alone, so it can be true while GetSpecularStrength returns 0.
    virtual bool HasSpecular() const { return (shaderFlags1 & ShaderFlags1::kSpecular) != 0; }
    virtual bool HasVertexColors() const { return (shaderFlags2 & ShaderFlags2::kVertexColors) != 0; }
    virtual void SetVertexColors(bool on) { SetBit(shaderFlags2, ShaderFlags2::kVertexColors, on); }
    virtual bool HasVertexAlpha() const { return (shaderFlags1 & ShaderFlags1::kVertexAlpha) != 0; }
    virtual void SetVertexAlpha(bool on) { SetBit(shaderFlags1, ShaderFlags1::kVertexAlpha, on); }
    virtual bool HasBacklight() const { return (shaderFlags2 & ShaderFlags2::kBackLighting) != 0; }
    virtual bool HasRimlight() const { return (shaderFlags2 & ShaderFlags2::kRimLighting) != 0; }
    virtual bool HasSoftlight() const { return (shaderFlags2 & ShaderFlags2::kSoftLighting) != 0; }
    virtual bool HasGlowmap() const { return (shaderFlags2 & ShaderFlags2::kGlowMap) != 0; }
    virtual bool HasEnvironmentMapping() const { return (shaderFlags1 & ShaderFlags1::kEnvironmentMapping) != 0; }
    virtual uint32_t GetShaderType() const { return legacyShaderType; }
    // Writes the field that GetShaderType reads. A subclass that keeps its type elsewhere has to
    // override the two together, as BSLightingShaderProperty does.
    virtual void SetShaderType(uint32_t type) { legacyShaderType = type; }
    virtual Vector2 GetUVOffset() const { return uvOffset; }
    virtual Vector2 GetUVScale() const { return uvScale; }
    virtual Color3 GetSpecularColor() const { return {}; }
    // The empty setters drop their argument without a sign, so a caller cannot rely on reading
    // back what it set: on a BSSkyShaderProperty, SetGlossiness(30) followed by GetGlossiness()
    // gives 0.
    virtual void SetSpecularColor(const Color3&) {}
    virtual float GetSpecularStrength() const { return 0.0f; }
    virtual void SetSpecularStrength(float) {}
    virtual float GetGlossiness() const { return 0.0f; }
    virtual void SetGlossiness(float) {}
    virtual float GetEnvironmentMapScale() const { return environmentMapScale; }
    virtual int32_t GetTextureSetRef() const { return -1; }
    virtual void SetTextureSetRef(int32_t) {}
    virtual Color4 GetEmissiveColor() const { return {}; }
    virtual void SetEmissiveColor(const Color4&) {}
    virtual float GetEmissiveMultiple() const { return 0.0f; }
    virtual void SetEmissiveMultiple(float) {}
    virtual float GetAlpha() const { return 1.0f; }
    virtual float GetLightingEffect1() const { return 0.0f; }
    // The fallbacks here, for subsurface rolloff, for palette scale and for Fresnel power equal
    // the starting values of the matching BSLightingShaderProperty fields. Those for lighting
    // effect 1 and rimlight power do not: 0 against 0.3, and 0.3 against the largest float.
    virtual float GetLightingEffect2() const { return 2.0f; }
    virtual float GetSubsurfaceRolloff() const { return 0.3f; }
    virtual float GetRimlightPower() const { return 0.3f; }
    virtual float GetGrayscaleToPaletteScale() const { return 1.0f; }
    virtual float GetFresnelPower() const { return 5.0f; }
    virtual std::string GetRootMaterial() const { return {}; }
    virtual void SetRootMaterial(const std::string&) {}

protected:
    // Touches only the masked bits and keeps the rest of the word. With word 0x81 and mask 0x20,
    // on gives 0xA1, and off then brings back 0x81.
    static void SetBit(uint32_t& word, uint32_t mask, bool on) { word = on ? (word | mask) : (word & ~mask); }
};

/// The Skyrim and later material shader. It stores its shader type before its name, so it
/// sets the shader-type flag of its named base.
class BSLightingShaderProperty : public BSShaderProperty {
    NI_BLOCK(BSLightingShaderProperty, "BSLightingShaderProperty")
public:
    BlockRef textureSetRef;
    Color3 emissiveColor;
    float emissiveMultiple = 1.0f;
    // Synced only in the stream 130 form. For other versions SetRootMaterial still changes the
    // text, but this class's Sync does not write it.
    NiStringIndex rootMaterial;
    uint32_t textureClampMode = 3;
    float alpha = 1.0f;
    float refractionStrength = 0.0f;
    float glossiness = 1.0f;
    Color3 specularColor{1.0f, 1.0f, 1.0f};
    float specularStrength = 1.0f;
    // This and lightingEffect2 are in the file only up to user version 12 and below stream 130;
    // otherwise they keep these starting values.
    float lightingEffect1 = 0.3f;
    float lightingEffect2 = 2.0f;
    // Stream 130 and later.
    float subsurfaceRolloff = 0.3f;
    // The largest finite float, about 3.4e38, and not infinity.
    float rimlightPower = std::numeric_limits<float>::max();
    float backlightPower = 0.0f;
    float grayscaleToPaletteScale = 1.0f;
    float fresnelPower = 5.0f;
    // The wetness values have no accessors in this class; they pass through Sync, so what was
    // loaded is there to be written again.
    float wetnessSpecScale = 0.6f;
    float wetnessSpecPower = 1.4f;
    float wetnessMinVar = 0.2f;
    float wetnessEnvMapScale = 1.0f;
    float wetnessFresnelPower = 1.6f;
    float wetnessMetalness = 0.0f;

    // Trailing fields by shader type.
    uint16_t environmentMapFlags = 0;  ///< environment map, stream 130 and later
    float skinTintAlpha = 1.0f;  ///< skin tint, stream 130 and later
    // The trailing fields are all members at once, but a file carries only the group its shader
    // type selects. The other groups are neither read nor written and keep their values.
    Color3 skinTintColor{1.0f, 1.0f, 1.0f};
    Color3 hairTintColor{1.0f, 1.0f, 1.0f};
    float maxPasses = 1.0f;
    float parallaxScale = 1.0f;
    float innerLayerThickness = 1.0f;
    float refractionScale = 1.0f;
    Vector2 innerLayerTextureScale{1.0f, 1.0f};
    // Goes with multi-layer parallax, type 11. The environment-map type uses the inherited
    // environmentMapScale instead.
    float environmentMapStrength = 1.0f;
    Vector4 sparkleParameters;
    float eyeCubemapScale = 1.0f;
    Vector3 leftEyeReflectionCenter;
    Vector3 rightEyeReflectionCenter;

    BSLightingShaderProperty() {
        // Set in the constructor so that it already holds when the base Sync runs, which is before
        // anything in this class's own Sync.
        hasShaderType = true;
        // Bits 0, 1, 9, 22 and 31. Of the named masks, specular, skinned and own-emit therefore
        // start on, so a newly made shader reports IsSkinned() until SetSkinned(false) is called.
        shaderFlags1 = 0x80400203;
        // Bits 0 and 7, neither of them named in ShaderFlags2, so double-sided, vertex colours and
        // glow map all start off.
        shaderFlags2 = 0x81;
        legacyShaderFlags = 1;
        legacyShaderType = 1;
    }

    template <class Io>
    void Sync(Io& io) {
        BSShaderProperty::Sync(io);
        const NiFileVersion& v = io.version();
        // Two kinds of version test are used here: this one gates the added fields, while the
        // cases at the end compare Stream() with 130 directly. A change to what counts as the
        // newer form has to consider both.
        const bool stream130 = IsStream130Form(v);
        io(textureSetRef);
        io(emissiveColor);
        io(emissiveMultiple);
        if (stream130) io(rootMaterial);
        io(textureClampMode);
        io(alpha);
        io(refractionStrength);
        io(glossiness);
        io(specularColor);
        io(specularStrength);
        if (v.User() <= 12 && v.Stream() < 130) {
            io(lightingEffect1);
            io(lightingEffect2);
        }
        if (stream130) {
            io(subsurfaceRolloff);
            io(rimlightPower);
            io(backlightPower);
            io(grayscaleToPaletteScale);
            io(fresnelPower);
            io(wetnessSpecScale);
            io(wetnessSpecPower);
            io(wetnessMinVar);
            io(wetnessEnvMapScale);
            io(wetnessFresnelPower);
            io(wetnessMetalness);
        }
        // Relies on shaderType having been settled by the base Sync above, as the type decides how
        // many bytes are left in the block. Type 1, for example, adds the scale alone at stream
        // 100, and the scale plus a 16-bit flag word at stream 130.
        switch (shaderType) {
            case kShaderEnvironmentMap:
                io(environmentMapScale);
                if (v.Stream() >= 130) io(environmentMapFlags);
                break;
            case kShaderSkinTint:
                // The alpha goes before the colour, so in older streams the group starts directly
                // with the colour.
                if (v.Stream() >= 130) io(skinTintAlpha);
                io(skinTintColor);
                break;
            case kShaderHairTint: io(hairTintColor); break;
            case kShaderParallaxOcclusion:
                io(maxPasses);
                io(parallaxScale);
                break;
            case kShaderMultiLayerParallax:
                io(innerLayerThickness);
                io(refractionScale);
                io(innerLayerTextureScale);
                io(environmentMapStrength);
                break;
            case kShaderSparkleSnow: io(sparkleParameters); break;
            case kShaderEyeEnvironmentMap:
                io(eyeCubemapScale);
                io(leftEyeReflectionCenter);
                io(rightEyeReflectionCenter);
                break;
            // For types without a case, such as 0 or 2, the block ends with the fixed fields.
            default: break;
        }
    }

    bool IsSkinTint() const override { return shaderType == kShaderSkinTint; }
    bool IsFaceTint() const override { return shaderType == kShaderFaceTint; }
    // Needs both the type and the flag. With type 0 and the glow-map bit set this is false, where
    // the base test would be true.
    bool HasGlowmap() const override {
        return shaderType == kShaderGlowMap && (shaderFlags2 & ShaderFlags2::kGlowMap) != 0;
    }
    // Holds for type 1 only: an eye environment map, type 16, does not count here even with the
    // environment-mapping bit set.
    bool HasEnvironmentMapping() const override {
        return shaderType == kShaderEnvironmentMap && (shaderFlags1 & ShaderFlags1::kEnvironmentMapping) != 0;
    }
    uint32_t GetShaderType() const override { return shaderType; }
    // Also changes which trailing fields the next Sync handles. Going from 5 to 6 stops
    // skinTintColor from being written and starts writing hairTintColor, which is white unless it
    // was set.
    void SetShaderType(uint32_t type) override { shaderType = type; }
    Color3 GetSpecularColor() const override { return specularColor; }
    void SetSpecularColor(const Color3& c) override { specularColor = c; }
    float GetSpecularStrength() const override { return specularStrength; }
    void SetSpecularStrength(float s) override { specularStrength = s; }
    float GetGlossiness() const override { return glossiness; }
    void SetGlossiness(float g) override { glossiness = g; }
    int32_t GetTextureSetRef() const override { return textureSetRef.index; }
    void SetTextureSetRef(int32_t ref) override { textureSetRef.index = ref; }
    // The block stores no emissive alpha, so the fourth component is always 0 and the setter
    // discards the one it is given: setting (0.2, 0.4, 0.6, 1) reads back as (0.2, 0.4, 0.6, 0).
    Color4 GetEmissiveColor() const override { return {emissiveColor.r, emissiveColor.g, emissiveColor.b, 0.0f}; }
    void SetEmissiveColor(const Color4& c) override { emissiveColor = {c.r, c.g, c.b}; }
    float GetEmissiveMultiple() const override { return emissiveMultiple; }
    void SetEmissiveMultiple(float m) override { emissiveMultiple = m; }
    float GetAlpha() const override { return alpha; }
    float GetLightingEffect1() const override { return lightingEffect1; }
    float GetLightingEffect2() const override { return lightingEffect2; }
    // For a file outside the stream 130 form nothing was read into this field, so a newly loaded
    // shader answers the starting 0.3. The rimlight, palette and Fresnel getters behave likewise
    // with their own starting values.
    float GetSubsurfaceRolloff() const override { return subsurfaceRolloff; }
    float GetRimlightPower() const override { return rimlightPower; }
    float GetGrayscaleToPaletteScale() const override { return grayscaleToPaletteScale; }
    float GetFresnelPower() const override { return fresnelPower; }
    std::string GetRootMaterial() const override { return rootMaterial.text; }
    void SetRootMaterial(const std::string& m) override { rootMaterial.text = m; }
};

/// Effect (unlit, falloff) shader. Its textures are inline paths, not a texture set.
class BSEffectShaderProperty : public BSShaderProperty {
    NI_BLOCK(BSEffectShaderProperty, "BSEffectShaderProperty")
public:
    std::string sourceTexture;
    /// Clamp mode in the low byte; the other bytes are kept as read.
    uint32_t textureClampWord = 3;
    float falloffStartAngle = 1.0f;
    float falloffStopAngle = 1.0f;
    float falloffStartOpacity = 0.0f;
    float falloffStopOpacity = 0.0f;
    // Holds four components, unlike the lighting shader's colour, so an alpha passed to
    // SetEmissiveColor is kept and written.
    Color4 emissiveColor{1.0f, 1.0f, 1.0f, 1.0f};
    float emissiveMultiple = 1.0f;
    float softFalloffDepth = 0.0f;
    std::string greyscaleTexture;
    // Stream 130 and later.
    std::string environmentMapTexture;
    std::string normalTexture;
    std::string environmentMaskTexture;
    // Separate from the inherited environmentMapScale, which the base syncs only below user
    // version 12. GetEnvironmentMapScale answers this field, so the inherited one cannot be seen
    // through the accessor.
    float effectEnvironmentMapScale = 1.0f;

    template <class Io>
    void Sync(Io& io) {
        BSShaderProperty::Sync(io);
        io.SizedString(sourceTexture);
        io(textureClampWord);
        io(falloffStartAngle);
        io(falloffStopAngle);
        io(falloffStartOpacity);
        io(falloffStopOpacity);
        io(emissiveColor);
        io(emissiveMultiple);
        io(softFalloffDepth);
        io.SizedString(greyscaleTexture);
        // Other versions end after the greyscale path. A new object loaded from one keeps three
        // empty paths and a scale of 1.
        if (IsStream130Form(io.version())) {
            io.SizedString(environmentMapTexture);
            io.SizedString(normalTexture);
            io.SizedString(environmentMaskTexture);
            io(effectEnvironmentMapScale);
        }
    }

    float GetEnvironmentMapScale() const override { return effectEnvironmentMapScale; }
    Color4 GetEmissiveColor() const override { return emissiveColor; }
    void SetEmissiveColor(const Color4& c) override { emissiveColor = c; }
    float GetEmissiveMultiple() const override { return emissiveMultiple; }
    void SetEmissiveMultiple(float m) override { emissiveMultiple = m; }

    /// The paths this shader names besides its source texture, in file order.
    std::array<std::string*, 4> OtherTextures() {
        // Pointers to the members themselves, so a caller can rewrite the paths in place while the
        // shader lives. They are never null but may point to empty strings, and changes to the
        // last three reach the file only in the stream 130 form.
        return {&greyscaleTexture, &environmentMapTexture, &normalTexture, &environmentMaskTexture};
    }
};

class BSWaterShaderProperty : public BSShaderProperty {
    NI_BLOCK(BSWaterShaderProperty, "BSWaterShaderProperty")
public:
    uint32_t waterFlags = 0;

    template <class Io>
    void Sync(Io& io) {
        BSShaderProperty::Sync(io);
        io(waterFlags);
    }
};

// Stores the same two fields as SkyShaderProperty, but derives directly from BSShaderProperty, so
// no clamp mode comes before the path.
class BSSkyShaderProperty : public BSShaderProperty {
    NI_BLOCK(BSSkyShaderProperty, "BSSkyShaderProperty")
public:
    std::string sourceTexture;
    uint32_t skyObjectType = 0;

    template <class Io>
    void Sync(Io& io) {
        BSShaderProperty::Sync(io);
        io.SizedString(sourceTexture);
        io(skyObjectType);
    }
};

// Shader properties of the older engine generation.

class BSShaderLightingProperty : public BSShaderProperty {
public:
    uint32_t textureClampMode = 3;

    template <class Io>
    void Sync(Io& io) {
        BSShaderProperty::Sync(io);
        // From user version 12 the clamp mode is not in the file, and loading leaves the field as
        // it was, 3 in a new object.
        if (io.version().User() <= 11) io(textureClampMode);
    }
};

class BSShaderPPLightingProperty : public BSShaderLightingProperty {
    NI_BLOCK(BSShaderPPLightingProperty, "BSShaderPPLightingProperty")
public:
    BlockRef textureSetRef;
    float refractionStrength = 0.0f;
    int32_t refractionFirePeriod = 0;
    float parallaxMaxPasses = 4.0f;
    float parallaxScale = 1.0f;
    Color4 emissiveColor;

    template <class Io>
    void Sync(Io& io) {
        BSShaderLightingProperty::Sync(io);
        const NiFileVersion& v = io.version();
        io(textureSetRef);
        // At user version 11 the stream decides in two steps: up to 14 neither pair is present,
        // from 15 to 24 only the refraction pair, and from 25 the parallax pair as well. Below
        // user version 11 the block ends with the texture-set reference.
        if (v.User() == 11 && v.Stream() > 14) {
            io(refractionStrength);
            io(refractionFirePeriod);
        }
        if (v.User() == 11 && v.Stream() > 24) {
            io(parallaxMaxPasses);
            io(parallaxScale);
        }
        // Never together with the refraction and parallax pairs, which require user version 11
        // exactly.
        if (v.User() >= 12) io(emissiveColor);
    }
};

// Has the layout of its base, whose Sync it inherits; only the block type differs.
class Lighting30ShaderProperty : public BSShaderPPLightingProperty {
    NI_BLOCK(Lighting30ShaderProperty, "Lighting30ShaderProperty")
};

class SkyShaderProperty : public BSShaderLightingProperty {
    NI_BLOCK(SkyShaderProperty, "SkyShaderProperty")
public:
    std::string fileName;
    uint32_t skyObjectType = 0;

    template <class Io>
    void Sync(Io& io) {
        BSShaderLightingProperty::Sync(io);
        io.SizedString(fileName);
        io(skyObjectType);
    }
};

// Laid out as SkyShaderProperty is, but without the object type after the path.
class TileShaderProperty : public BSShaderLightingProperty {
    NI_BLOCK(TileShaderProperty, "TileShaderProperty")
public:
    std::string fileName;

    template <class Io>
    void Sync(Io& io) {
        BSShaderLightingProperty::Sync(io);
        io.SizedString(fileName);
    }
};

// Derives directly from BSShaderProperty, so unlike TileShaderProperty it has no clamp mode ahead
// of the path.
class TallGrassShaderProperty : public BSShaderProperty {
    NI_BLOCK(TallGrassShaderProperty, "TallGrassShaderProperty")
public:
    std::string fileName;

    template <class Io>
    void Sync(Io& io) {
        BSShaderProperty::Sync(io);
        io.SizedString(fileName);
    }
};

// This class and the four after it add no fields and inherit the base Sync. They are separate
// classes so that each has its own block type to be registered under.
class WaterShaderProperty : public BSShaderProperty {
    NI_BLOCK(WaterShaderProperty, "WaterShaderProperty")
};
class HairShaderProperty : public BSShaderProperty {
    NI_BLOCK(HairShaderProperty, "HairShaderProperty")
};
class DistantLODShaderProperty : public BSShaderProperty {
    NI_BLOCK(DistantLODShaderProperty, "DistantLODShaderProperty")
};
class BSDistantTreeShaderProperty : public BSShaderProperty {
    NI_BLOCK(BSDistantTreeShaderProperty, "BSDistantTreeShaderProperty")
};
class VolumetricFogShaderProperty : public BSShaderProperty {
    NI_BLOCK(VolumetricFogShaderProperty, "VolumetricFogShaderProperty")
};

/// Texture paths of a lighting shader, in slot order (diffuse, normal, glow, ...).
class BSShaderTextureSet : public NiObject {
    NI_BLOCK(BSShaderTextureSet, "BSShaderTextureSet")
public:
    /// Kept equal to the number of paths: it is rewritten from the list on every write.
    int32_t numTextures = 0;
    std::vector<std::string> textures;

    BSShaderTextureSet() = default;
    // Creates the slots up front with empty paths, because SetTexture never adds one: on a
    // default-constructed set every SetTexture call is ignored.
    explicit BSShaderTextureSet(size_t count) : numTextures(static_cast<int32_t>(count)), textures(count) {}

    /// The path in slot `i`; empty when the slot does not exist.
    std::string GetTexture(size_t i) const { return i < textures.size() ? textures[i] : std::string(); }
    /// Ignored when the slot does not exist.
    void SetTexture(size_t i, std::string path) {
        if (i < textures.size()) textures[i] = std::move(path);
    }

    template <class Io>
    void Sync(Io& io) {
        NiObject::Sync(io);
        // The count written is the length of the list, so the two cannot disagree.
        if constexpr (Io::kWriting) numTextures = static_cast<int32_t>(textures.size());
        io(numTextures);
        if constexpr (Io::kReading) {
            // Emptied before the check, so a rejected count leaves no paths from an earlier load.
            // The sign has to be tested before the cast, since -1 as a uint64_t would be
            // 18446744073709551615.
            textures.clear();
            // Each path takes at least its 4-byte length.
            if (numTextures < 0 || !io.stream().CanHold(static_cast<uint64_t>(numTextures), 4)) {
                io.Fail();
                return;
            }
            // Reached only when the remaining data could hold that many paths: 9 slots need at
            // least 36 bytes. A damaged count in the billions therefore fails above instead of
            // causing a huge allocation here.
            textures.resize(static_cast<size_t>(numTextures));
        }
        // Serves both directions. When reading, the list has just been sized to the count; when
        // writing, the count was taken from the list, so as many paths follow as the count says.
        for (std::string& t : textures) io.SizedString(t);
    }
};

// Classic properties.

class NiMaterialProperty : public NiProperty {
    NI_BLOCK(NiMaterialProperty, "NiMaterialProperty")
public:
    Color3 ambientColor{1.0f, 1.0f, 1.0f};
    Color3 diffuseColor{1.0f, 1.0f, 1.0f};
    Color3 specularColor{1.0f, 1.0f, 1.0f};
    Color3 emissiveColor;
    float glossiness = 10.0f;
    float alpha = 1.0f;
    // Not in the file up to stream 21, where the starting 1 leaves the emissive colour unscaled.
    float emitMultiplier = 1.0f;

    template <class Io>
    void Sync(Io& io) {
        NiProperty::Sync(io);
        // The two version limits overlap: streams 22 to 25 hold these colours and the multiplier
        // at the end, earlier ones only the colours, later ones only the multiplier.
        if (io.version().Stream() < 26) {
            io(ambientColor);
            io(diffuseColor);
        }
        io(specularColor);
        io(emissiveColor);
        io(glossiness);
        io(alpha);
        if (io.version().Stream() > 21) io(emitMultiplier);
    }
};

class NiStencilProperty : public NiProperty {
    NI_BLOCK(NiStencilProperty, "NiStencilProperty")
public:
    uint16_t stencilFlags = 0;
    uint32_t stencilRef = 0;
    // All 32 bits set, so by default the mask hides no stencil bit.
    uint32_t stencilMask = 0xFFFFFFFF;

    template <class Io>
    void Sync(Io& io) {
        NiProperty::Sync(io);
        io(stencilFlags);
        io(stencilRef);
        io(stencilMask);
    }
};

class NiFogProperty : public NiProperty {
    NI_BLOCK(NiFogProperty, "NiFogProperty")
public:
    uint16_t fogFlags = 0;
    float fogDepth = 1.0f;
    Color3 fogColor;

    template <class Io>
    void Sync(Io& io) {
        NiProperty::Sync(io);
        io(fogFlags);
        io(fogDepth);
        io(fogColor);
    }
};

/// The properties that hold nothing but a flag word.
class NiFlagProperty : public NiProperty {
public:
    // Kept as one raw word; no class here interprets its bits.
    uint16_t propertyFlags = 0;

    template <class Io>
    void Sync(Io& io) {
        NiProperty::Sync(io);
        io(propertyFlags);
    }
};

// This class and the five after it share the layout of NiFlagProperty and differ only in block
// type.
class NiVertexColorProperty : public NiFlagProperty {
    NI_BLOCK(NiVertexColorProperty, "NiVertexColorProperty")
};
class NiSpecularProperty : public NiFlagProperty {
    NI_BLOCK(NiSpecularProperty, "NiSpecularProperty")
};
class NiShadeProperty : public NiFlagProperty {
    NI_BLOCK(NiShadeProperty, "NiShadeProperty")
};
class NiDitherProperty : public NiFlagProperty {
    NI_BLOCK(NiDitherProperty, "NiDitherProperty")
};
class NiWireframeProperty : public NiFlagProperty {
    NI_BLOCK(NiWireframeProperty, "NiWireframeProperty")
};
class NiZBufferProperty : public NiFlagProperty {
    NI_BLOCK(NiZBufferProperty, "NiZBufferProperty")
};

/// One texture reference of the classic texturing property.
struct TexDesc {
    BlockRef sourceRef;
    uint16_t texDescFlags = 0;
    // Held as the raw byte, not a bool, so a non-zero value other than 1 is not reduced to 1. Any
    // non-zero value means that the transform fields follow.
    uint8_t hasTextureTransform = 0;
    Vector2 translation;
    Vector2 scale{1.0f, 1.0f};
    float rotation = 0.0f;
    uint32_t transformMethod = 0;
    Vector2 center;

    template <class Io>
    void Sync(Io& io) {
        io(sourceRef);
        io(texDescFlags);
        io(hasTextureTransform);
        // Without a transform these fields are neither read nor written. Setting the byte on such
        // a description makes the next save write the starting values, among them scale 1 and
        // rotation 0.
        if (hasTextureTransform) {
            io(translation);
            io(scale);
            io(rotation);
            io(transformMethod);
            io(center);
        }
    }
};

// Has no Sync of its own: NiTexturingProperty handles the byte and the description itself, because
// two of the slots have extra values after the description.
struct TexSlot {
    uint8_t hasTexture = 0;
    TexDesc desc;
};

struct ShaderTexDesc {
    // An entry without a map is just its hasMap byte, so one byte is the least it can take.
    static constexpr size_t kMinFileSize = 1;
    uint8_t hasMap = 0;
    TexDesc desc;
    uint32_t mapId = 0;

    template <class Io>
    void Sync(Io& io) {
        io(hasMap);
        if (hasMap) {
            io(desc);
            io(mapId);
        }
    }
};

class NiTexturingProperty : public NiProperty {
    NI_BLOCK(NiTexturingProperty, "NiTexturingProperty")
public:
    enum Slot : size_t {
        // The enumerators are both indexes into slots and the order in the file, so they cannot be
        // rearranged. Counting from 0, kBumpMap is 5, kParallax is 7 and kNumSlots comes to 12.
        kBase,
        kDark,
        kDetail,
        kGloss,
        kGlow,
        kBumpMap,
        kNormal,
        kParallax,
        kDecal0,
        kDecal1,
        kDecal2,
        kDecal3,
        kNumSlots
    };

    uint16_t texturingFlags = 0;
    /// How many of the slots are in the file (slot i is there when the count exceeds i).
    uint32_t textureCount = 0;
    // Always has room for all 12 slots; those at or past textureCount are not synced.
    std::array<TexSlot, kNumSlots> slots{};
    float lumaScale = 1.0f;
    float lumaOffset = 0.0f;
    // Starts as the 2x2 identity.
    std::array<float, 4> bumpMatrix{1.0f, 0.0f, 0.0f, 1.0f};
    float parallaxOffset = 0.0f;
    uint32_t numShaderTextures = 0;
    std::vector<ShaderTexDesc> shaderTextures;

    template <class Io>
    void Sync(Io& io) {
        NiProperty::Sync(io);
        io(texturingFlags);
        io(textureCount);
        // Both limits are needed. A count of 7 covers slots 0 to 6 and so leaves out parallax,
        // while a count above 12 must not run past the array; textureCount itself keeps the value
        // it had.
        for (size_t i = 0; i < kNumSlots && i < textureCount; ++i) {
            TexSlot& slot = slots[i];
            io(slot.hasTexture);
            // An absent slot takes only its one byte, so the bump and parallax extras below are
            // left out with it.
            if (!slot.hasTexture) continue;
            io(slot.desc);
            // The extras sit directly after the description of their own slot, before the next
            // slot's presence byte, so they cannot be moved out of the loop.
            if (i == kBumpMap) {
                io(lumaScale);
                io(lumaOffset);
                for (float& f : bumpMatrix) io(f);
            } else if (i == kParallax) {
                io(parallaxOffset);
            }
        }
        // The word template is required because Io is a template parameter; without it the
        // compiler would parse the angle bracket as less-than. The list is synced even when
        // textureCount is 0.
        io.template Counted<uint32_t>(numShaderTextures, shaderTextures);
    }
};

// Not a NiFlagProperty, although it too starts with a flag word: a threshold byte follows, and a
// search by that type does not find this block.
class NiAlphaProperty : public NiProperty {
    NI_BLOCK(NiAlphaProperty, "NiAlphaProperty")
public:
    uint16_t alphaFlags = 4844;
    uint8_t threshold = 128;

    template <class Io>
    void Sync(Io& io) {
        NiProperty::Sync(io);
        io(alphaFlags);
        io(threshold);
    }
};

}  // namespace kelvane
