// Animation blocks: time controllers, interpolators, key data, sequences and the
// controller manager. None of them is interpreted by a pass: they are read, kept with
// their references correct through block-graph edits, and written back as read.
//
// Owning links (next controller, interpolators, data, sequences) are child references;
// links to blocks owned elsewhere in the scene (the controlled target, look-at targets,
// the manager of a sequence, bones) are pointer references, so removing such a block
// clears the link instead of keeping the block alive.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "nif/Io.h"

namespace kelvane {

// These types are named only as the element type of reference arrays, so a declaration is enough.
// NiControllerSequence and BSAnimNotes need one because the classes that list them come earlier in
// this header than their definitions.
class NiAVObject;
class NiNode;
class NiControllerSequence;
class BSAnimNotes;
class NiSourceTexture;

// ---------------------------------------------------------------------------------------
// Value types shared by the key data and the interpolators.

/// Rotation as stored in files: w first.
struct Quaternion {
    // Four 4-byte floats, the bytes Sync moves for one element; a field added to Sync changes this
    // figure too.
    static constexpr size_t kMinFileSize = 16;
    // Holds because no BlockRef passes through Sync here. A struct such as MorphWeight, which
    // carries an interpolator reference, must not claim it.
    static constexpr bool kNoRefs = true;
    float w = 1.0f, x = 0.0f, y = 0.0f, z = 0.0f;
    // Compares the floats by value, not by bytes: a NaN component makes a quaternion unequal to
    // itself, and 0 equals -0.
    friend bool operator==(const Quaternion&, const Quaternion&) = default;

    // The same body runs when reading, writing and collecting references; the Io type decides
    // which. The order of the calls is the file layout, so after swapping two of them the code
    // would still read back its own output but misread existing files.
    template <class Io>
    void Sync(Io& io) {
        io(w);
        io(x);
        io(y);
        io(z);
    }
};

/// Translation, rotation and scale of an animated transform (32 bytes).
struct NiQuatTransform {
    // 12 bytes of translation, 16 of rotation and 4 of scale.
    static constexpr size_t kMinFileSize = 32;
    static constexpr bool kNoRefs = true;
    Vector3 translation;
    Quaternion rotation;
    float scale = 1.0f;
    friend bool operator==(const NiQuatTransform&, const NiQuatTransform&) = default;

    template <class Io>
    void Sync(Io& io) {
        io(translation);
        io(rotation);
        io(scale);
    }
};

/// Tension, bias and continuity of a TCB key.
struct KeyTbc {
    static constexpr size_t kMinFileSize = 12;
    static constexpr bool kNoRefs = true;
    float tension = 0.0f, bias = 0.0f, continuity = 0.0f;
    friend bool operator==(const KeyTbc&, const KeyTbc&) = default;

    // Bias is stored before continuity, although such keys are commonly called TCB; following that
    // name would swap the two values.
    template <class Io>
    void Sync(Io& io) {
        io(tension);
        io(bias);
        io(continuity);
    }
};

/// How the keys of a group interpolate; the type decides what each key stores.
enum KeyType : uint32_t {
    kLinearKey = 1,
    kQuadraticKey = 2,  ///< forward and backward tangents after the value
    kTbcKey = 3,  ///< tension, bias, continuity after the value
    // NiKeyframeData acts on this value by storing three float groups in place of its quaternion
    // list. Inside a KeyGroup it adds nothing to a key's time and value.
    kXyzRotationKey = 4,
    kConstKey = 5,
};

// Has room for the fields of every key type at once, so its memory size says nothing about the
// file: a Key<float> takes 28 bytes in memory, while a linear one takes 8 in the file. Bounds
// checks therefore use KeyGroup::KeyFileSize and not sizeof.
template <class T>
struct Key {
    float time = 0.0f;
    T value{};
    T forward{};  ///< quadratic keys only
    T backward{};  ///< quadratic keys only
    KeyTbc tbc;  ///< TCB keys only
    // Fields that the group's key type does not store are compared as well, so two linear keys
    // with different leftover tangents are unequal although they are written alike.
    friend bool operator==(const Key&, const Key&) = default;
};

/// A key count, the key type (only when there are keys), then the keys. A key type this
/// program does not name stores nothing beyond time and value.
template <class T>
struct KeyGroup {
    /// Rewritten from `keys` on every write.
    uint32_t numKeys = 0;
    // Keeps its earlier value when a group without keys is read, since the file then holds no
    // type. In a fresh group that value is linear, so keys added to it are written as time and
    // value until the type is changed.
    uint32_t keyType = kLinearKey;
    std::vector<Key<T>> keys;

    /// The exact file size of one key of `type`.
    static constexpr size_t KeyFileSize(uint32_t type) {
        // The 4 is the key's time. A quadratic float key takes 4 + 4 + 8 = 16 bytes, a TCB key
        // holding a Vector3 takes 4 + 12 + 12 = 28, and a linear byte key takes 4 + 1 = 5. This
        // relies on sizeof(T) being equal to the bytes T takes in the file, so a T with padding
        // would give a wrong figure.
        return 4 + sizeof(T) + (type == kQuadraticKey ? 2 * sizeof(T) : type == kTbcKey ? 12 : 0);
    }

    // Count, type and keys depend on each other in that order: a count of zero ends the group
    // before the type, and the type sets the size of each key. An empty group is therefore 4 bytes
    // long, and one with two linear float keys is 4 + 4 + 2 * 8 = 24.
    template <class Io>
    void Sync(Io& io) {
        if constexpr (!Io::kCollecting) {  // keys hold no references
            if constexpr (Io::kWriting) numKeys = static_cast<uint32_t>(keys.size());
            io(numKeys);
            // Must come before the return for an empty group. Otherwise keys from an earlier read
            // would stay in the object and be written out again, because the count is taken from
            // the vector.
            if constexpr (Io::kReading) keys.clear();
            if (numKeys == 0) return;
            // Read before the size check below, which needs the type to know how long a key is.
            io(keyType);
            if constexpr (Io::kReading) {
                // Checked before the vector grows, so that a damaged count cannot ask for a huge
                // allocation. For 1000 quadratic float keys the question is whether 1000 elements
                // of 16 bytes fit. On refusal the function returns with `keys` empty while
                // `numKeys` still holds the count that was read.
                if (!io.stream().CanHold(numKeys, KeyFileSize(keyType))) return;
                keys.resize(numKeys);
            }
            for (Key<T>& k : keys) {
                io(k.time);
                io(k.value);
                // The group's type governs every key, when writing as well: tangents set on the
                // keys of a linear group are not stored. Code that changes `keyType` has to fill
                // the matching fields of each key.
                if (keyType == kQuadraticKey) {
                    io(k.forward);
                    io(k.backward);
                } else if (keyType == kTbcKey) {
                    io(k.tbc);
                }
                // Stops at the first failure; when reading, the keys not reached keep their
                // initial values although the vector already has its full length.
                if (!io.ok()) return;
            }
        }
    }
};

// ---------------------------------------------------------------------------------------
// Time controllers.

/// The base of every controller: a chain of controllers hangs off `nextRef`, and the
/// controlled object is `linkRef`.
class NiTimeController : public NiObject {
public:
    BlockRef nextRef;  ///< owning: the next controller of the chain
    uint16_t flags = 0x000C;
    float frequency = 1.0f;
    float phase = 0.0f;
    float startTime = 0.0f;
    float stopTime = 0.0f;
    BlockRef linkRef;  ///< the controlled object (non-owning)

    // Derived controllers call this first, because the base's fields precede their own in the
    // file: 4 + 2 + 4 * 4 + 4 = 26 bytes. `nextRef` goes through io and `linkRef` through io.Ptr,
    // and that choice alone makes one owning and the other not.
    template <class Io>
    void Sync(Io& io) {
        NiObject::Sync(io);
        io(nextRef);
        io(flags);
        io(frequency);
        io(phase);
        io(startTime);
        io(stopTime);
        io.Ptr(linkRef);
    }
};

// Adds no data. It is the common base of controllers with one interpolator and of those without
// that single reference, such as NiGeomMorpherController, which keeps a list, and
// NiMultiTargetTransformController, which has none.
class NiInterpController : public NiTimeController {};

/// A controller driven by one interpolator (files from 10.1.0.104 on store it).
class NiSingleInterpController : public NiInterpController {
public:
    BlockRef interpolatorRef;

    template <class Io>
    void Sync(Io& io) {
        NiInterpController::Sync(io);
        if (io.version().File() > 0x0A010067) io(interpolatorRef);
    }
};

// The float and bool variants inherit Sync unchanged, so they take the same bytes in a file. The
// split records what kind of value is driven and nothing more.
class NiFloatInterpController : public NiSingleInterpController {};
class NiBoolInterpController : public NiSingleInterpController {};

class NiKeyframeController : public NiSingleInterpController {
    NI_BLOCK(NiKeyframeController, "NiKeyframeController")
};
class NiTransformController : public NiKeyframeController {
    NI_BLOCK(NiTransformController, "NiTransformController")
};
class NiAlphaController : public NiFloatInterpController {
    NI_BLOCK(NiAlphaController, "NiAlphaController")
};
class BSNiAlphaPropertyTestRefController : public NiAlphaController {
    NI_BLOCK(BSNiAlphaPropertyTestRefController, "BSNiAlphaPropertyTestRefController")
};
class NiLightDimmerController : public NiFloatInterpController {
    NI_BLOCK(NiLightDimmerController, "NiLightDimmerController")
};
class NiLightRadiusController : public NiFloatInterpController {
    NI_BLOCK(NiLightRadiusController, "NiLightRadiusController")
};
class NiVisController : public NiBoolInterpController {
    NI_BLOCK(NiVisController, "NiVisController")
};
class BSMaterialEmittanceMultController : public NiFloatInterpController {
    NI_BLOCK(BSMaterialEmittanceMultController, "BSMaterialEmittanceMultController")
};
class BSRefractionStrengthController : public NiFloatInterpController {
    NI_BLOCK(BSRefractionStrengthController, "BSRefractionStrengthController")
};
class BSRefractionFirePeriodController : public NiSingleInterpController {
    NI_BLOCK(BSRefractionFirePeriodController, "BSRefractionFirePeriodController")
};

class NiRollController : public NiSingleInterpController {
    NI_BLOCK(NiRollController, "NiRollController")
public:
    BlockRef dataRef;

    template <class Io>
    void Sync(Io& io) {
        NiSingleInterpController::Sync(io);
        io(dataRef);
    }
};

/// Shader-property controllers: the interpolator, then which variable of the shader it drives.
class BSShaderPropertyController : public NiSingleInterpController {
public:
    // Kept as the number read; it is neither checked nor mapped to a name here. The five
    // controllers built on this class share one layout, so the number has to be interpreted
    // together with the block's own type.
    uint32_t controlledVariable = 0;

    template <class Io>
    void Sync(Io& io) {
        NiSingleInterpController::Sync(io);
        io(controlledVariable);
    }
};

class BSLightingShaderPropertyFloatController : public BSShaderPropertyController {
    NI_BLOCK(BSLightingShaderPropertyFloatController, "BSLightingShaderPropertyFloatController")
};
class BSLightingShaderPropertyColorController : public BSShaderPropertyController {
    NI_BLOCK(BSLightingShaderPropertyColorController, "BSLightingShaderPropertyColorController")
};
class BSLightingShaderPropertyUShortController : public BSShaderPropertyController {
    NI_BLOCK(BSLightingShaderPropertyUShortController, "BSLightingShaderPropertyUShortController")
};
class BSEffectShaderPropertyFloatController : public BSShaderPropertyController {
    NI_BLOCK(BSEffectShaderPropertyFloatController, "BSEffectShaderPropertyFloatController")
};
class BSEffectShaderPropertyColorController : public BSShaderPropertyController {
    NI_BLOCK(BSEffectShaderPropertyColorController, "BSEffectShaderPropertyColorController")
};

/// Colour controllers: the interpolator, then which colour of the target they drive.
class NiPoint3InterpController : public NiSingleInterpController {
public:
    // Two bytes in the file, against four for the `controlledVariable` of the shader controllers.
    // The width of the member decides how many bytes are moved, so widening it would shift
    // everything after it.
    uint16_t targetColor = 0;

    template <class Io>
    void Sync(Io& io) {
        NiSingleInterpController::Sync(io);
        io(targetColor);
    }
};

class NiMaterialColorController : public NiPoint3InterpController {
    NI_BLOCK(NiMaterialColorController, "NiMaterialColorController")
};
class NiLightColorController : public NiPoint3InterpController {
    NI_BLOCK(NiLightColorController, "NiLightColorController")
};

/// A controller that names what it drives: an extra-data block or a particle modifier.
class NiNamedInterpController : public NiSingleInterpController {
public:
    // Comes after the interpolator reference, and takes four bytes as a string index rather than
    // the text itself.
    NiStringIndex label;

    template <class Io>
    void Sync(Io& io) {
        NiSingleInterpController::Sync(io);
        io(label);
    }
};

// Adds no data; the name of the extra-data block to drive is the inherited `label`.
class NiExtraDataController : public NiNamedInterpController {};
class NiFloatExtraDataController : public NiExtraDataController {
    NI_BLOCK(NiFloatExtraDataController, "NiFloatExtraDataController")
};

/// Particle-modifier controllers: `label` names the modifier they drive.
class NiPSysModifierCtlr : public NiNamedInterpController {};
class NiPSysModifierFloatCtlr : public NiPSysModifierCtlr {};
class NiPSysModifierBoolCtlr : public NiPSysModifierCtlr {};

// From here to NiPSysEmitterPlanarAngleVarCtlr the classes add nothing to the inherited layout.
// Which parameter of the modifier is driven follows from the block's type alone, so exchanging two
// of these types changes the meaning without changing the data's size.
class NiPSysModifierActiveCtlr : public NiPSysModifierBoolCtlr {
    NI_BLOCK(NiPSysModifierActiveCtlr, "NiPSysModifierActiveCtlr")
};
class NiPSysEmitterLifeSpanCtlr : public NiPSysModifierFloatCtlr {
    NI_BLOCK(NiPSysEmitterLifeSpanCtlr, "NiPSysEmitterLifeSpanCtlr")
};
class NiPSysEmitterSpeedCtlr : public NiPSysModifierFloatCtlr {
    NI_BLOCK(NiPSysEmitterSpeedCtlr, "NiPSysEmitterSpeedCtlr")
};
class NiPSysEmitterInitialRadiusCtlr : public NiPSysModifierFloatCtlr {
    NI_BLOCK(NiPSysEmitterInitialRadiusCtlr, "NiPSysEmitterInitialRadiusCtlr")
};
class NiPSysEmitterDeclinationCtlr : public NiPSysModifierFloatCtlr {
    NI_BLOCK(NiPSysEmitterDeclinationCtlr, "NiPSysEmitterDeclinationCtlr")
};
class NiPSysGravityStrengthCtlr : public NiPSysModifierFloatCtlr {
    NI_BLOCK(NiPSysGravityStrengthCtlr, "NiPSysGravityStrengthCtlr")
};
class NiPSysEmitterDeclinationVarCtlr : public NiPSysModifierFloatCtlr {
    NI_BLOCK(NiPSysEmitterDeclinationVarCtlr, "NiPSysEmitterDeclinationVarCtlr")
};
class NiPSysFieldMagnitudeCtlr : public NiPSysModifierFloatCtlr {
    NI_BLOCK(NiPSysFieldMagnitudeCtlr, "NiPSysFieldMagnitudeCtlr")
};
class NiPSysFieldAttenuationCtlr : public NiPSysModifierFloatCtlr {
    NI_BLOCK(NiPSysFieldAttenuationCtlr, "NiPSysFieldAttenuationCtlr")
};
class NiPSysFieldMaxDistanceCtlr : public NiPSysModifierFloatCtlr {
    NI_BLOCK(NiPSysFieldMaxDistanceCtlr, "NiPSysFieldMaxDistanceCtlr")
};
class NiPSysAirFieldAirFrictionCtlr : public NiPSysModifierFloatCtlr {
    NI_BLOCK(NiPSysAirFieldAirFrictionCtlr, "NiPSysAirFieldAirFrictionCtlr")
};
class NiPSysAirFieldInheritVelocityCtlr : public NiPSysModifierFloatCtlr {
    NI_BLOCK(NiPSysAirFieldInheritVelocityCtlr, "NiPSysAirFieldInheritVelocityCtlr")
};
class NiPSysAirFieldSpreadCtlr : public NiPSysModifierFloatCtlr {
    NI_BLOCK(NiPSysAirFieldSpreadCtlr, "NiPSysAirFieldSpreadCtlr")
};
class NiPSysInitialRotSpeedCtlr : public NiPSysModifierFloatCtlr {
    NI_BLOCK(NiPSysInitialRotSpeedCtlr, "NiPSysInitialRotSpeedCtlr")
};
class NiPSysInitialRotSpeedVarCtlr : public NiPSysModifierFloatCtlr {
    NI_BLOCK(NiPSysInitialRotSpeedVarCtlr, "NiPSysInitialRotSpeedVarCtlr")
};
class NiPSysInitialRotAngleCtlr : public NiPSysModifierFloatCtlr {
    NI_BLOCK(NiPSysInitialRotAngleCtlr, "NiPSysInitialRotAngleCtlr")
};
class NiPSysInitialRotAngleVarCtlr : public NiPSysModifierFloatCtlr {
    NI_BLOCK(NiPSysInitialRotAngleVarCtlr, "NiPSysInitialRotAngleVarCtlr")
};
class NiPSysEmitterPlanarAngleCtlr : public NiPSysModifierFloatCtlr {
    NI_BLOCK(NiPSysEmitterPlanarAngleCtlr, "NiPSysEmitterPlanarAngleCtlr")
};
class NiPSysEmitterPlanarAngleVarCtlr : public NiPSysModifierFloatCtlr {
    NI_BLOCK(NiPSysEmitterPlanarAngleVarCtlr, "NiPSysEmitterPlanarAngleVarCtlr")
};

/// Drives an emitter's birth rate; the second interpolator drives its visibility.
class NiPSysEmitterCtlr : public NiPSysModifierCtlr {
    NI_BLOCK(NiPSysEmitterCtlr, "NiPSysEmitterCtlr")
public:
    // Not tied to a version, unlike the first interpolator. It follows the label, since the whole
    // modifier part is synced before it.
    BlockRef secondInterpolatorRef;

    template <class Io>
    void Sync(Io& io) {
        NiPSysModifierCtlr::Sync(io);
        io(secondInterpolatorRef);
    }
};

class BSPSysMultiTargetEmitterCtlr : public NiPSysEmitterCtlr {
    NI_BLOCK(BSPSysMultiTargetEmitterCtlr, "BSPSysMultiTargetEmitterCtlr")
public:
    uint16_t maxEmitters = 0;
    BlockRef masterParticleSystemRef;  ///< non-owning

    // The emitter's part, with its second interpolator, comes first. The master particle system
    // goes through Ptr because this controller refers to it without owning it; passing it to io
    // would make it a child.
    template <class Io>
    void Sync(Io& io) {
        NiPSysEmitterCtlr::Sync(io);
        io(maxEmitters);
        io.Ptr(masterParticleSystemRef);
    }
};

// Derives straight from NiTimeController, so despite the similar name it has neither the
// interpolator nor the modifier label of the controllers above. NiPSysUpdateCtlr is built the same
// way.
class NiPSysResetOnLoopCtlr : public NiTimeController {
    NI_BLOCK(NiPSysResetOnLoopCtlr, "NiPSysResetOnLoopCtlr")
};
class NiPSysUpdateCtlr : public NiTimeController {
    NI_BLOCK(NiPSysUpdateCtlr, "NiPSysUpdateCtlr")
};

/// Havok blend controller: the base and one word.
class bhkBlendController : public NiTimeController {
    NI_BLOCK(bhkBlendController, "bhkBlendController")
public:
    // A single stored number; it is not a key list and has nothing to do with KeyGroup.
    uint32_t keys = 0;

    template <class Io>
    void Sync(Io& io) {
        NiTimeController::Sync(io);
        io(keys);
    }
};

/// Its interpolator is stored whatever the file version.
class BSFrustumFOVController : public NiTimeController {
    NI_BLOCK(BSFrustumFOVController, "BSFrustumFOVController")
public:
    // Declared here instead of being inherited from NiSingleInterpController, whose version test
    // would leave it out for files up to 10.1.0.103.
    BlockRef interpolatorRef;

    template <class Io>
    void Sync(Io& io) {
        NiTimeController::Sync(io);
        io(interpolatorRef);
    }
};

class NiLookAtController : public NiTimeController {
    NI_BLOCK(NiLookAtController, "NiLookAtController")
public:
    // Separate from the inherited `flags`; both are two bytes and both are stored. This one sits
    // between the base's `linkRef` and `secondLinkRef`, so a look-at controller holds two scene
    // references and owns neither.
    uint16_t lookAtFlags = 0;
    BlockRef secondLinkRef;  ///< the object looked at (non-owning)

    template <class Io>
    void Sync(Io& io) {
        NiTimeController::Sync(io);
        io(lookAtFlags);
        io.Ptr(secondLinkRef);
    }
};

class NiUVController : public NiTimeController {
    NI_BLOCK(NiUVController, "NiUVController")
public:
    // A second flag word beside the base's `flags`, stored after `linkRef`. The two must not be
    // merged, since each has its own place in the file.
    uint16_t uvFlags = 0;
    BlockRef dataRef;

    template <class Io>
    void Sync(Io& io) {
        NiTimeController::Sync(io);
        io(uvFlags);
        io(dataRef);
    }
};

/// Path layout shared by the path controller and the path interpolator.
struct PathParameters {
    // The struct takes 2 + 4 + 4 + 4 + 2 = 16 bytes in a file but usually 20 in memory, because
    // the two short fields are padded. It has to be synced field by field; copying it as one piece
    // would shift what follows.
    static constexpr bool kNoRefs = true;
    uint16_t pathFlags = 0;
    int32_t bankDirection = 1;
    float maxBankAngle = 0.0f;
    float smoothing = 0.0f;
    uint16_t followAxis = 0;

    template <class Io>
    void Sync(Io& io) {
        io(pathFlags);
        io(bankDirection);
        io(maxBankAngle);
        io(smoothing);
        io(followAxis);
    }
};

// Ends with the same 24 bytes as NiPathInterpolator, 16 of path parameters and two references.
// Only the base in front of them differs, so a change to PathParameters alters both blocks.
class NiPathController : public NiTimeController {
    NI_BLOCK(NiPathController, "NiPathController")
public:
    PathParameters path;
    BlockRef dataRef1;  ///< path data
    BlockRef dataRef2;  ///< percentage data

    template <class Io>
    void Sync(Io& io) {
        NiTimeController::Sync(io);
        io(path);
        io(dataRef1);
        io(dataRef2);
    }
};

class BSLagBoneController : public NiTimeController {
    NI_BLOCK(BSLagBoneController, "BSLagBoneController")
public:
    // The three limits are plain floats stored after the base; Sync passes them through without a
    // range check.
    float linearVelocity = 0.0f;
    float linearRotation = 0.0f;
    float maximumDistance = 0.0f;

    template <class Io>
    void Sync(Io& io) {
        NiTimeController::Sync(io);
        io(linearVelocity);
        io(linearRotation);
        io(maximumDistance);
    }
};

class BSProceduralLightningController : public NiTimeController {
    NI_BLOCK(BSProceduralLightningController, "BSProceduralLightningController")
public:
    /// Generation, mutation, subdivision, branch count and its variation, length and its
    /// variation, width and arc offset interpolators.
    std::array<BlockRef, 9> interpolatorRefs{};
    // The plain values below are stored in addition to the interpolators for the same quantities,
    // and both are kept. Nothing here lets one replace the other.
    uint16_t subdivisions = 0;
    uint16_t numBranches = 0;
    uint16_t numBranchesVariation = 0;
    float length = 0.0f;
    float lengthVariation = 0.0f;
    float width = 0.0f;
    float childWidthMult = 0.0f;
    float arcOffset = 0.0f;
    // Held as bytes, not as bool, so that a value other than 0 or 1 is written back as it was
    // read.
    uint8_t fadeMainBolt = 0;
    uint8_t fadeChildBolts = 0;
    uint8_t animateArcOffset = 0;
    BlockRef shaderPropertyRef;

    template <class Io>
    void Sync(Io& io) {
        NiTimeController::Sync(io);
        // The nine references are stored with no count, 36 bytes in all, and the index gives the
        // meaning: 3 is the branch count, 4 its variation, 5 the length and 8 the arc offset.
        // Changing the array's size or order would misplace every field after it.
        for (BlockRef& r : interpolatorRefs) io(r);
        io(subdivisions);
        io(numBranches);
        io(numBranchesVariation);
        io(length);
        io(lengthVariation);
        io(width);
        io(childWidthMult);
        io(arcOffset);
        io(fadeMainBolt);
        io(fadeChildBolts);
        io(animateArcOffset);
        io(shaderPropertyRef);
    }
};

/// Bone level-of-detail groups: each group lists bones owned by the scene graph.
class NiBoneLODController : public NiTimeController {
    NI_BLOCK(NiBoneLODController, "NiBoneLODController")
public:
    uint32_t lod = 0;
    // Stored as it stands. Only `numGroups` is recomputed from the vector, so code that adds or
    // removes groups has to decide on this value itself.
    uint32_t numLods = 0;
    /// Rewritten from `nodeGroups` on every write.
    uint32_t numGroups = 0;
    // One reference array per group, each with a count of its own in the file. The elements are
    // pointers to bones, so dropping a group here does not remove a bone from the scene.
    std::vector<BlockRefArray<NiNode>> nodeGroups;

    template <class Io>
    void Sync(Io& io) {
        NiTimeController::Sync(io);
        io(lod);
        io(numLods);
        // Set just before the count is written, so edits to the vector need no bookkeeping
        // elsewhere.
        if constexpr (Io::kWriting) numGroups = static_cast<uint32_t>(nodeGroups.size());
        io(numGroups);
        if constexpr (Io::kReading) {
            nodeGroups.clear();
            // Each group takes at least its 4-byte count.
            if (!io.stream().CanHold(numGroups, 4)) return;
            // Creates empty groups; the loop below then lets each one read its own count and
            // references. If the check above refuses the count, `nodeGroups` stays empty.
            nodeGroups.resize(numGroups);
        }
        // Runs in all three modes, unlike the loops over keys, because collecting has to reach the
        // bone references too. Ptr hands over the whole array as non-owning.
        for (auto& group : nodeGroups) {
            io.Ptr(group);
            if (!io.ok()) return;
        }
    }
};

class NiBSBoneLODController : public NiBoneLODController {
    NI_BLOCK(NiBSBoneLODController, "NiBSBoneLODController")
};

struct MorphWeight {
    // 4 bytes of reference and 4 of weight. There is no kNoRefs mark, since the reference has to
    // be found when references are collected.
    static constexpr size_t kMinFileSize = 8;
    BlockRef interpolatorRef;
    float weight = 0.0f;

    template <class Io>
    void Sync(Io& io) {
        io(interpolatorRef);
        io(weight);
    }
};

// Takes NiInterpController as its base because it has no single interpolator; it keeps one per
// entry of `interpolatorWeights`, each paired with its weight.
class NiGeomMorpherController : public NiInterpController {
    NI_BLOCK(NiGeomMorpherController, "NiGeomMorpherController")
public:
    uint16_t morpherFlags = 0;
    BlockRef dataRef;
    uint8_t alwaysUpdate = 0;
    uint32_t numInterpolators = 0;
    std::vector<MorphWeight> interpolatorWeights;

    template <class Io>
    void Sync(Io& io) {
        NiInterpController::Sync(io);
        io(morpherFlags);
        io(dataRef);
        io(alwaysUpdate);
        // Moves the count and the elements together, with uint32_t as the type of the count. With
        // three entries the list takes 4 + 3 * 8 = 28 bytes.
        io.template Counted<uint32_t>(numInterpolators, interpolatorWeights);
    }
};

/// Drives the transforms of several objects of the scene, which it does not own.
class NiMultiTargetTransformController : public NiInterpController {
    NI_BLOCK(NiMultiTargetTransformController, "NiMultiTargetTransformController")
public:
    BlockRefShortArray<NiAVObject> extraTargets;

    template <class Io>
    void Sync(Io& io) {
        NiInterpController::Sync(io);
        // The objects go through Ptr as a whole array. Sent through io they would count as
        // children of the controller, although they belong to the scene graph.
        io.Ptr(extraTargets);
    }
};

class NiFlipController : public NiFloatInterpController {
    NI_BLOCK(NiFlipController, "NiFlipController")
public:
    uint32_t textureSlot = 0;
    BlockRefArray<NiSourceTexture> sources;

    template <class Io>
    void Sync(Io& io) {
        NiFloatInterpController::Sync(io);
        io(textureSlot);
        // Unlike the targets of the controller above, the textures go through io, which makes them
        // child references.
        io(sources);
    }
};

class NiTextureTransformController : public NiFloatInterpController {
    NI_BLOCK(NiTextureTransformController, "NiTextureTransformController")
public:
    // One byte directly followed by two 4-byte numbers, 9 bytes in the file. The compiler may pad
    // the members in memory, so the three are synced one at a time.
    uint8_t shaderMap = 0;
    uint32_t textureSlot = 0;
    uint32_t operation = 0;

    template <class Io>
    void Sync(Io& io) {
        NiFloatInterpController::Sync(io);
        io(shaderMap);
        io(textureSlot);
        io(operation);
    }
};

// Refers to its sequences as children, while each sequence points back to its manager through Ptr.
// This keeps ownership running one way; an owning link in both directions would form a cycle.
class NiControllerManager : public NiTimeController {
    NI_BLOCK(NiControllerManager, "NiControllerManager")
public:
    uint8_t cumulative = 0;
    BlockRefArray<NiControllerSequence> sequenceRefs;
    BlockRef extraRef;  ///< the object palette

    template <class Io>
    void Sync(Io& io) {
        NiTimeController::Sync(io);
        io(cumulative);
        io(sequenceRefs);
        io(extraRef);
    }
};

// ---------------------------------------------------------------------------------------
// Interpolators.

class NiInterpolator : public NiObject {};

class NiFloatInterpolator : public NiInterpolator {
    NI_BLOCK(NiFloatInterpolator, "NiFloatInterpolator")
public:
    // The value is stored next to the data reference whether or not that reference is set. Sync
    // keeps both and does not choose between them.
    float value = 0.0f;
    BlockRef dataRef;

    template <class Io>
    void Sync(Io& io) {
        NiInterpolator::Sync(io);
        io(value);
        io(dataRef);
    }
};

class NiBoolInterpolator : public NiInterpolator {
    NI_BLOCK(NiBoolInterpolator, "NiBoolInterpolator")
public:
    // One byte in the file, so the block's own part is 5 bytes where the float interpolator's is
    // 8.
    uint8_t value = 0;
    BlockRef dataRef;

    template <class Io>
    void Sync(Io& io) {
        NiInterpolator::Sync(io);
        io(value);
        io(dataRef);
    }
};

// Same bytes as NiBoolInterpolator; the block type alone tells the two apart.
class NiBoolTimelineInterpolator : public NiBoolInterpolator {
    NI_BLOCK(NiBoolTimelineInterpolator, "NiBoolTimelineInterpolator")
};

class NiPoint3Interpolator : public NiInterpolator {
    NI_BLOCK(NiPoint3Interpolator, "NiPoint3Interpolator")
public:
    Vector3 value;
    BlockRef dataRef;

    template <class Io>
    void Sync(Io& io) {
        NiInterpolator::Sync(io);
        io(value);
        io(dataRef);
    }
};

class NiTransformInterpolator : public NiInterpolator {
    NI_BLOCK(NiTransformInterpolator, "NiTransformInterpolator")
public:
    // 32 bytes, starting as no movement, the identity rotation and a scale of 1. The data
    // reference follows it, which makes 36 bytes after the base.
    NiQuatTransform transform;
    BlockRef dataRef;

    template <class Io>
    void Sync(Io& io) {
        NiInterpolator::Sync(io);
        io(transform);
        io(dataRef);
    }
};

class BSRotAccumTransfInterpolator : public NiTransformInterpolator {
    NI_BLOCK(BSRotAccumTransfInterpolator, "BSRotAccumTransfInterpolator")
};

/// Blend interpolators as the controller manager leaves them: flags and one word.
class NiBlendInterpolator : public NiInterpolator {
public:
    uint16_t blendFlags = 0;
    uint32_t blendValue = 0;

    template <class Io>
    void Sync(Io& io) {
        NiInterpolator::Sync(io);
        io(blendFlags);
        io(blendValue);
    }
};

class NiBlendBoolInterpolator : public NiBlendInterpolator {
    NI_BLOCK(NiBlendBoolInterpolator, "NiBlendBoolInterpolator")
public:
    // Follows the 6 bytes of the blend base, as the value does in the float and point variants.
    // Its width differs between the three: 1, 4 and 12 bytes.
    uint8_t value = 0;

    template <class Io>
    void Sync(Io& io) {
        NiBlendInterpolator::Sync(io);
        io(value);
    }
};

class NiBlendFloatInterpolator : public NiBlendInterpolator {
    NI_BLOCK(NiBlendFloatInterpolator, "NiBlendFloatInterpolator")
public:
    float value = 0.0f;

    template <class Io>
    void Sync(Io& io) {
        NiBlendInterpolator::Sync(io);
        io(value);
    }
};

class NiBlendPoint3Interpolator : public NiBlendInterpolator {
    NI_BLOCK(NiBlendPoint3Interpolator, "NiBlendPoint3Interpolator")
public:
    Vector3 value;

    template <class Io>
    void Sync(Io& io) {
        NiBlendInterpolator::Sync(io);
        io(value);
    }
};

// Unlike the other three blend types it stores no value after the base, so giving it a transform
// member in Sync would read past the end of its data.
class NiBlendTransformInterpolator : public NiBlendInterpolator {
    NI_BLOCK(NiBlendTransformInterpolator, "NiBlendTransformInterpolator")
};

class NiPathInterpolator : public NiInterpolator {
    NI_BLOCK(NiPathInterpolator, "NiPathInterpolator")
public:
    PathParameters path;
    BlockRef dataRef1;  ///< path data
    BlockRef dataRef2;  ///< percentage data

    template <class Io>
    void Sync(Io& io) {
        NiInterpolator::Sync(io);
        io(path);
        io(dataRef1);
        io(dataRef2);
    }
};

class NiLookAtInterpolator : public NiInterpolator {
    NI_BLOCK(NiLookAtInterpolator, "NiLookAtInterpolator")
public:
    uint16_t lookAtFlags = 0;
    BlockRef linkRef;  ///< the object looked at (non-owning)
    NiStringIndex label;
    NiQuatTransform transform;
    BlockRef translationRef;
    BlockRef rollRef;
    BlockRef scaleRef;

    // The looked-at object is a pointer and the last three references are children. The fields
    // take 2 + 4 + 4 + 32 + 3 * 4 = 54 bytes, with the transform standing between the label and
    // the three interpolator links.
    template <class Io>
    void Sync(Io& io) {
        NiInterpolator::Sync(io);
        io(lookAtFlags);
        io.Ptr(linkRef);
        io(label);
        io(transform);
        io(translationRef);
        io(rollRef);
        io(scaleRef);
    }
};

struct BSTreadTransform {
    // The string index, then 32 bytes for each transform: 68 per element, so ten elements take
    // 680.
    static constexpr size_t kMinFileSize = 4 + 32 + 32;
    NiStringIndex label;
    NiQuatTransform transform1;
    NiQuatTransform transform2;

    template <class Io>
    void Sync(Io& io) {
        io(label);
        io(transform1);
        io(transform2);
    }
};

class BSTreadTransfInterpolator : public NiInterpolator {
    NI_BLOCK(BSTreadTransfInterpolator, "BSTreadTransfInterpolator")
public:
    uint32_t count = 0;
    std::vector<BSTreadTransform> treadTransforms;
    BlockRef dataRef;

    template <class Io>
    void Sync(Io& io) {
        NiInterpolator::Sync(io);
        // The list comes before the data reference, whose position therefore depends on the count.
        // With two elements the reference starts 4 + 2 * 68 = 140 bytes after the base, so a wrong
        // count also spoils the reference.
        io.template Counted<uint32_t>(count, treadTransforms);
        io(dataRef);
    }
};

/// B-spline interpolators: the time range, the control points and the basis.
class NiBSplineInterpolator : public NiInterpolator {
public:
    float startTime = 0.0f;
    float stopTime = 0.0f;
    BlockRef dataRef1;  ///< spline data
    BlockRef dataRef2;  ///< basis data

    // Sixteen bytes shared by the spline interpolators, written ahead of their own values and
    // handles. Both references are children, so the control points and the basis are kept through
    // them.
    template <class Io>
    void Sync(Io& io) {
        NiInterpolator::Sync(io);
        io(startTime);
        io(stopTime);
        io(dataRef1);
        io(dataRef2);
    }
};

class NiBSplineCompFloatInterpolator : public NiBSplineInterpolator {
    NI_BLOCK(NiBSplineCompFloatInterpolator, "NiBSplineCompFloatInterpolator")
public:
    float value = 0.0f;
    // A 32-bit field whose initial value is 65535, not all bits set; a comparison with 0xFFFFFFFF
    // would not match it. The same holds for the other handles below.
    uint32_t handle = 0xFFFF;
    float offset = 0.0f;
    float halfRange = 0.0f;

    template <class Io>
    void Sync(Io& io) {
        NiBSplineInterpolator::Sync(io);
        io(value);
        io(handle);
        io(offset);
        io(halfRange);
    }
};

class NiBSplineCompPoint3Interpolator : public NiBSplineInterpolator {
    NI_BLOCK(NiBSplineCompPoint3Interpolator, "NiBSplineCompPoint3Interpolator")
public:
    Vector3 value;
    uint32_t handle = 0xFFFF;
    // One offset and one half range serve the whole three-component value; there is no pair per
    // axis.
    float offset = 0.0f;
    float halfRange = 0.0f;

    template <class Io>
    void Sync(Io& io) {
        NiBSplineInterpolator::Sync(io);
        io(value);
        io(handle);
        io(offset);
        io(halfRange);
    }
};

class NiBSplineTransformInterpolator : public NiBSplineInterpolator {
    NI_BLOCK(NiBSplineTransformInterpolator, "NiBSplineTransformInterpolator")
public:
    NiQuatTransform transform;
    // The three handles are stored together after the transform, in the order translation,
    // rotation, scale, and all of them refer to the one pair of spline blocks named by the base.
    uint32_t translationHandle = 0xFFFF;
    uint32_t rotationHandle = 0xFFFF;
    uint32_t scaleHandle = 0xFFFF;

    template <class Io>
    void Sync(Io& io) {
        NiBSplineInterpolator::Sync(io);
        io(transform);
        io(translationHandle);
        io(rotationHandle);
        io(scaleHandle);
    }
};

class NiBSplineCompTransformInterpolator : public NiBSplineTransformInterpolator {
    NI_BLOCK(NiBSplineCompTransformInterpolator, "NiBSplineCompTransformInterpolator")
public:
    float translationOffset = 0.0f;
    float translationHalfRange = 0.0f;
    float rotationOffset = 0.0f;
    float rotationHalfRange = 0.0f;
    float scaleOffset = 0.0f;
    float scaleHalfRange = 0.0f;

    // The base part, with the transform and all three handles, comes first. Each offset then
    // stands next to its half range, adding 6 * 4 = 24 bytes, so a channel's handle and its range
    // are not adjacent in the file.
    template <class Io>
    void Sync(Io& io) {
        NiBSplineTransformInterpolator::Sync(io);
        io(translationOffset);
        io(translationHalfRange);
        io(rotationOffset);
        io(rotationHalfRange);
        io(scaleOffset);
        io(scaleHalfRange);
    }
};

// ---------------------------------------------------------------------------------------
// Key data.

class NiFloatData : public NiObject {
    NI_BLOCK(NiFloatData, "NiFloatData")
public:
    // The whole content of the block is this group, with its own count and type. Without keys the
    // block stores 4 bytes here.
    KeyGroup<float> data;

    template <class Io>
    void Sync(Io& io) {
        NiObject::Sync(io);
        io(data);
    }
};

class NiPosData : public NiObject {
    NI_BLOCK(NiPosData, "NiPosData")
public:
    KeyGroup<Vector3> data;

    template <class Io>
    void Sync(Io& io) {
        NiObject::Sync(io);
        io(data);
    }
};

class NiBoolData : public NiObject {
    NI_BLOCK(NiBoolData, "NiBoolData")
public:
    // The value of a key is a single byte, giving 5 bytes for a linear key and 4 + 1 + 2 = 7 for a
    // quadratic one.
    KeyGroup<uint8_t> data;

    template <class Io>
    void Sync(Io& io) {
        NiObject::Sync(io);
        io(data);
    }
};

class NiColorData : public NiObject {
    NI_BLOCK(NiColorData, "NiColorData")
public:
    KeyGroup<Color4> data;

    template <class Io>
    void Sync(Io& io) {
        NiObject::Sync(io);
        io(data);
    }
};

class NiUVData : public NiObject {
    NI_BLOCK(NiUVData, "NiUVData")
public:
    /// Offset u, offset v, tiling u, tiling v.
    std::array<KeyGroup<float>, 4> uvGroups;

    template <class Io>
    void Sync(Io& io) {
        NiObject::Sync(io);
        // Each channel has its own count and type, so one may be quadratic while another is empty.
        // Four empty channels still take 4 * 4 = 16 bytes, and none may be skipped.
        for (auto& g : uvGroups) io(g);
    }
};

// Not a Key<Quaternion>: in a KeyGroup a quadratic key would also carry two tangents, whereas a
// quadratic rotation key stores just its time and rotation. Only the TCB type adds to it.
struct QuatKey {
    float time = 0.0f;
    Quaternion value;
    KeyTbc tbc;  ///< TCB keys only
    friend bool operator==(const QuatKey&, const QuatKey&) = default;
};

class NiKeyframeData : public NiObject {
    NI_BLOCK(NiKeyframeData, "NiKeyframeData")
public:
    /// For quaternion keys the number of `quaternionKeys` (rewritten from it on every
    /// write); for XYZ rotations (kind 4) a stored value, which must not be 0 for the
    /// three groups to be written.
    uint32_t numRotationKeys = 0;
    // Read only when the rotation count is not zero, and otherwise left as it was. It selects
    // which of the two rotation members below is in use; the other is ignored on writing.
    uint32_t rotationKind = kLinearKey;
    std::vector<QuatKey> quaternionKeys;
    std::array<KeyGroup<float>, 3> xyzRotations;
    KeyGroup<Vector3> translations;
    KeyGroup<float> scales;

    template <class Io>
    void Sync(Io& io) {
        NiObject::Sync(io);
        if constexpr (!Io::kCollecting) {  // key data holds no references
            // For XYZ rotations the keys live in `xyzRotations`, and `quaternionKeys` is normally
            // empty. Taking its size there would write a count of 0 and drop the three axis groups
            // from the file.
            if constexpr (Io::kWriting)
                if (rotationKind != kXyzRotationKey) numRotationKeys = static_cast<uint32_t>(quaternionKeys.size());
            io(numRotationKeys);
            if constexpr (Io::kReading) quaternionKeys.clear();
            // A count of zero ends the rotation part after 4 bytes, with no kind stored.
            // Translations and scales follow in either case, so they must stay outside this block.
            if (numRotationKeys != 0) {
                io(rotationKind);
                if (rotationKind == kXyzRotationKey) {
                    // The rotation count plays no part in how much is read here, because every
                    // axis group brings its own count and key type.
                    for (auto& g : xyzRotations) io(g);
                } else {
                    SyncQuaternionKeys(io);
                }
            }
            io(translations);
            io(scales);
        }
    }

private:
    // Needs `rotationKind` and `numRotationKeys` to be settled by Sync beforehand, and is called
    // only for kinds other than XYZ.
    template <class Io>
    void SyncQuaternionKeys(Io& io) {
        const bool tbc = rotationKind == kTbcKey;
        if constexpr (Io::kReading) {
            // A key takes 4 bytes of time and 16 of rotation, 20 in all, or 32 with the 12 bytes
            // of a TCB key. Ten TCB keys thus need 320 bytes; if the stream cannot hold them,
            // `quaternionKeys` stays empty.
            if (!io.stream().CanHold(numRotationKeys, tbc ? 32 : 20)) return;
            quaternionKeys.resize(numRotationKeys);
        }
        for (QuatKey& k : quaternionKeys) {
            io(k.time);
            io(k.value);
            if (tbc) io(k.tbc);
            if (!io.ok()) return;
        }
    }
};

// Inherits the layout of NiKeyframeData whole, so a change to that class's Sync changes this block
// as well.
class NiTransformData : public NiKeyframeData {
    NI_BLOCK(NiTransformData, "NiTransformData")
};

// Has no Sync of its own, since the length of `vectors` is not stored with the morph. NiMorphData
// syncs the two members itself and supplies its `numVertices`.
struct Morph {
    NiStringIndex label;
    std::vector<Vector3> vectors;
};

/// Morph targets: every morph holds one vector per vertex.
class NiMorphData : public NiObject {
    NI_BLOCK(NiMorphData, "NiMorphData")
public:
    /// Rewritten from `morphs` on every write.
    uint32_t numMorphs = 0;
    /// The length of every morph's vector list; a morph holding fewer is written padded
    /// with zero vectors, one holding more is cut, so the file always agrees with it.
    uint32_t numVertices = 0;
    uint8_t relativeTargets = 1;
    std::vector<Morph> morphs;

    template <class Io>
    void Sync(Io& io) {
        NiObject::Sync(io);
        // Only the number of morphs is taken from the data. After a change of the vertex count,
        // `numVertices` must be set by the caller, because it and not the vectors decides how much
        // is written.
        if constexpr (Io::kWriting) numMorphs = static_cast<uint32_t>(morphs.size());
        io(numMorphs);
        io(numVertices);
        io(relativeTargets);
        // The size of a morph is computed in 64 bits: in 32 bits, 357913942 vertices times 12
        // would wrap round to 8 and a huge count would look tiny. With 100 vertices a morph takes
        // 4 + 1200 = 1204 bytes.
        if constexpr (Io::kReading) {
            morphs.clear();
            // Each morph takes its 4-byte label and its vectors.
            if (!io.stream().CanHold(numMorphs, 4 + 12 * static_cast<uint64_t>(numVertices))) return;
            morphs.resize(numMorphs);
        }
        for (Morph& m : morphs) {
            io(m.label);
            // Passes the shared length in, as no count precedes the vectors in the file.
            io.Array(numVertices, m.vectors);
            if (!io.ok()) return;
        }
    }
};

struct VisKey {
    // 4 bytes of time and 1 of value. In memory the struct is usually padded to 8, so sizeof would
    // overstate what an element takes in the file.
    static constexpr size_t kMinFileSize = 5;
    static constexpr bool kNoRefs = true;
    float time = 0.0f;
    uint8_t value = 0;
    friend bool operator==(const VisKey&, const VisKey&) = default;

    template <class Io>
    void Sync(Io& io) {
        io(time);
        io(value);
    }
};

class NiVisData : public NiObject {
    NI_BLOCK(NiVisData, "NiVisData")
public:
    uint32_t numKeys = 0;
    std::vector<VisKey> keys;

    template <class Io>
    void Sync(Io& io) {
        NiObject::Sync(io);
        // No key type is stored, unlike in NiBoolData, although both hold timed bytes. Three keys
        // take 4 + 3 * 5 = 19 bytes.
        io.template Counted<uint32_t>(numKeys, keys);
    }
};

class NiBSplineData : public NiObject {
    NI_BLOCK(NiBSplineData, "NiBSplineData")
public:
    uint32_t numFloats = 0;
    std::vector<float> floatControlPoints;
    uint32_t numShorts = 0;
    std::vector<int16_t> compactControlPoints;

    template <class Io>
    void Sync(Io& io) {
        NiObject::Sync(io);
        // Two independent lists, each with its own count, floats first. The second starts where
        // the first ends, so both counts have to be present even if only one kind of control point
        // is used.
        io.template Counted<uint32_t>(numFloats, floatControlPoints);
        io.template Counted<uint32_t>(numShorts, compactControlPoints);
    }
};

class NiBSplineBasisData : public NiObject {
    NI_BLOCK(NiBSplineBasisData, "NiBSplineBasisData")
public:
    // The block stores this number and no curve data. It is not compared with the lists in
    // NiBSplineData, so an edit to the control points has to keep the two in step.
    uint32_t numControlPoints = 0;

    template <class Io>
    void Sync(Io& io) {
        NiObject::Sync(io);
        io(numControlPoints);
    }
};

/// Many names separated by zero bytes, kept as raw bytes (a text read would stop at the
/// first zero), then the length once more.
class NiStringPalette : public NiObject {
    NI_BLOCK(NiStringPalette, "NiStringPalette")
public:
    std::vector<uint8_t> palette;
    /// Set to the palette's length before every write.
    uint32_t paletteLength = 0;

    template <class Io>
    void Sync(Io& io) {
        NiObject::Sync(io);
        io.template Counted<uint32_t>(palette);
        // Done after the bytes and just before the trailing length, so the two lengths in the file
        // agree. Six bytes of names give 4 + 6 + 4 = 14 bytes. After a read the member holds what
        // the file said, even if it differs from the vector's size.
        if constexpr (Io::kWriting) paletteLength = static_cast<uint32_t>(palette.size());
        io(paletteLength);
    }
};

// ---------------------------------------------------------------------------------------
// Sequences.

struct ControlledBlock {
    // Two references, the priority byte and five string indices: 29 bytes with no padding, while
    // the struct in memory is larger.
    static constexpr size_t kMinFileSize = 4 + 4 + 1 + 5 * 4;
    BlockRef interpolatorRef;
    BlockRef controllerRef;
    uint8_t priority = 0;
    NiStringIndex nodeName;
    NiStringIndex propertyType;
    NiStringIndex controllerType;
    NiStringIndex controllerId;
    NiStringIndex interpolatorId;

    template <class Io>
    void Sync(Io& io) {
        io(interpolatorRef);
        io(controllerRef);
        io(priority);
        io(nodeName);
        io(propertyType);
        io(controllerType);
        io(controllerId);
        io(interpolatorId);
    }
};

class NiSequence : public NiObject {
    NI_BLOCK(NiSequence, "NiSequence")
public:
    NiStringIndex name;
    /// Rewritten from `controlledBlocks` on every write.
    uint32_t numControlledBlocks = 0;
    // Stands between the count and the blocks in the file. That is why the count is synced by hand
    // here and the elements go through Array, instead of one call to Counted.
    uint32_t arrayGrowBy = 0;
    std::vector<ControlledBlock> controlledBlocks;

    template <class Io>
    void Sync(Io& io) {
        NiObject::Sync(io);
        io(name);
        if constexpr (Io::kWriting) numControlledBlocks = static_cast<uint32_t>(controlledBlocks.size());
        io(numControlledBlocks);
        io(arrayGrowBy);
        // Uses the count synced two steps earlier, so the order of these calls matters when
        // reading.
        io.Array(numControlledBlocks, controlledBlocks);
    }
};

class NiControllerSequence : public NiSequence {
    NI_BLOCK(NiControllerSequence, "NiControllerSequence")
public:
    float weight = 1.0f;
    BlockRef ownedRef;  ///< the text keys
    uint32_t cycleType = 0;
    float frequency = 1.0f;
    float startTime = 0.0f;
    float stopTime = 0.0f;
    BlockRef linkRef;  ///< the controller manager (non-owning)
    NiStringIndex label;  ///< the accumulation root's name
    BlockRef animNotesRef;  ///< stream versions 24 to 28
    BlockRefShortArray<BSAnimNotes> animNotesRefs;  ///< stream versions above 28

    template <class Io>
    void Sync(Io& io) {
        NiSequence::Sync(io);
        io(weight);
        io(ownedRef);
        io(cycleType);
        io(frequency);
        io(startTime);
        io(stopTime);
        io.Ptr(linkRef);
        io(label);
        // The stream version, not the file version, picks the form of the notes: 28 stores one
        // reference, 29 a list, and 23 neither. Notes held in the member that does not fit the
        // version are not written, so changing a sequence's version means moving them first.
        const uint32_t stream = io.version().Stream();
        if (stream >= 24 && stream <= 28) {
            io(animNotesRef);
        } else if (stream > 28) {
            io(animNotesRefs);
        }
    }
};

class BSAnimNote : public NiObject {
    NI_BLOCK(BSAnimNote, "BSAnimNote")
public:
    // Sync names two of these kinds. For `kInvalid`, or a number not listed, it stores the kind
    // and time alone and keeps the number as read.
    enum Kind : uint32_t { kInvalid = 0, kGrabIk = 1, kLookIk = 2 };
    uint32_t kind = kInvalid;
    float time = 0.0f;
    uint32_t arm = 0;  ///< grab notes
    float gain = 0.0f;  ///< look notes
    uint32_t state = 0;  ///< look notes

    template <class Io>
    void Sync(Io& io) {
        NiObject::Sync(io);
        io(kind);
        io(time);
        // `kind` has to be synced before this test, since it decides what follows. A grab note
        // takes 4 + 4 + 4 = 12 bytes, a look note 16 and other kinds 8; fields of the kind not in
        // use are left out of the file.
        if (kind == kGrabIk) {
            io(arm);
        } else if (kind == kLookIk) {
            io(gain);
            io(state);
        }
    }
};

class BSAnimNotes : public NiObject {
    NI_BLOCK(BSAnimNotes, "BSAnimNotes")
public:
    // The notes go through io, so they are children of this block, just as this block is a child
    // of the sequence that lists it.
    BlockRefShortArray<BSAnimNote> animNoteRefs;

    template <class Io>
    void Sync(Io& io) {
        NiObject::Sync(io);
        io(animNoteRefs);
    }
};

}  // namespace kelvane
