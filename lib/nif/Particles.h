// Particle-system blocks: particle shapes and their data, particle systems, modifiers,
// emitters and colliders. They are carried through a conversion as read; only the
// particle system itself changes layout with the game edition, following the version of
// the stream it is read from or written to. The controllers that drive modifiers live
// with the other controllers in Animation.h.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "nif/Animation.h"
#include "nif/Geometry.h"
#include "nif/Shapes.h"

namespace kelvane {

// Declared early because NiParticleSystem holds a BlockRefArray of modifiers, while the modifier
// classes are defined after it.
class NiPSysModifier;
class NiPSysCollider;

// ---------------------------------------------------------------------------------------
// Particle shapes (legacy geometry with particle data).

class NiParticles : public NiGeometry {
    // Neither this class nor the three shapes below declare a Sync. They use the one inherited
    // through NiGeometry, so the four types share one stream layout and differ by block type.
    NI_BLOCK(NiParticles, "NiParticles")
};
class NiAutoNormalParticles : public NiParticles {
    NI_BLOCK(NiAutoNormalParticles, "NiAutoNormalParticles")
};
class NiRotatingParticles : public NiParticles {
    NI_BLOCK(NiRotatingParticles, "NiRotatingParticles")
};
class NiParticleMeshes : public NiParticles {
    NI_BLOCK(NiParticleMeshes, "NiParticleMeshes")
};

// ---------------------------------------------------------------------------------------
// Particle data.

/// The geometry data of a particle shape, then the particle flags. The per-particle
/// arrays themselves are not stored in these files, only whether they exist.
class NiParticlesData : public NiGeometryData {
    NI_BLOCK(NiParticlesData, "NiParticlesData")
public:
    // The flags are raw bytes, not bool, so a stored value other than 0 or 1 goes back out
    // unchanged. None of them makes a later field optional in the Sync below.
    uint8_t hasRadii = 0;
    uint16_t numActive = 0;
    uint8_t hasSizes = 0;
    uint8_t hasRotations = 0;
    uint8_t hasRotationAngles = 0;
    uint8_t hasRotationAxes = 0;
    uint8_t hasTextureIndices = 0;
    /// Rewritten from `subTextureOffsets` on every write.
    uint32_t numSubTextureOffsets = 0;
    std::vector<Vector4> subTextureOffsets;
    // This field and the four after it are absent from streams with a user version below 12.
    // Reading such a stream leaves them as they were, 1.0 and zeros in a fresh object, and those
    // values go out if the block is later written at user version 12.
    float aspectRatio = 1.0f;
    uint16_t aspectFlags = 0;
    float speedToAspectAspect2 = 0.0f;
    float speedToAspectSpeed1 = 0.0f;
    float speedToAspectSpeed2 = 0.0f;

    // Spelled out because the protected constructor below would otherwise suppress the implicit
    // default one.
    NiParticlesData() = default;

    // One function describes the layout for both reading and writing: the Io type decides the
    // direction, and the order of the io calls is the order of the fields in the stream. Moving,
    // adding or removing a call therefore changes the format both ways. A member template cannot
    // be virtual, so a derived Sync hides this one and must call its base first, which puts base
    // fields ahead of derived ones. The other Sync functions here follow the same scheme.
    template <class Io>
    void Sync(Io& io) {
        NiGeometryData::Sync(io);
        io(hasRadii);
        io(numActive);
        io(hasSizes);
        io(hasRotations);
        io(hasRotationAngles);
        io(hasRotationAxes);
        io(hasTextureIndices);
        if (io.version().User() < 12) {
            // A one-byte count in these files.
            uint8_t count = static_cast<uint8_t>(numSubTextureOffsets);
            // Goes through a local byte because this form of the count is one byte wide while the
            // member has 32 bits. A byte can express at most 255 entries; a longer list fits only
            // the 32-bit form in the other branch.
            io.template Counted<uint8_t>(count, subTextureOffsets);
            // Copies the count back so that the member agrees with the stream, as it does after
            // the 32-bit branch.
            numSubTextureOffsets = count;
        } else {
            io.template Counted<uint32_t>(numSubTextureOffsets, subTextureOffsets);
            io(aspectRatio);
            io(aspectFlags);
            io(speedToAspectAspect2);
            io(speedToAspectSpeed1);
            io(speedToAspectSpeed2);
        }
    }

protected:
    /// Particle-system data passes true: it keeps the geometry flags but none of the
    /// per-vertex arrays, whatever the flags say.
    explicit NiParticlesData(bool suppressArrays) : NiGeometryData(suppressArrays) {}
};

class NiAutoNormalParticlesData : public NiParticlesData {
    NI_BLOCK(NiAutoNormalParticlesData, "NiAutoNormalParticlesData")
};

// Adds no fields. Besides being a block type, it is the link that hands suppressArrays on from
// NiPSysData to NiParticlesData.
class NiRotatingParticlesData : public NiParticlesData {
    NI_BLOCK(NiRotatingParticlesData, "NiRotatingParticlesData")
public:
    NiRotatingParticlesData() = default;

protected:
    explicit NiRotatingParticlesData(bool suppressArrays) : NiParticlesData(suppressArrays) {}
};

// Default construction goes through NiRotatingParticlesData(), so the per-vertex arrays are not
// suppressed here, unlike in NiPSysData and its derived classes.
class NiParticleMeshesData : public NiRotatingParticlesData {
    NI_BLOCK(NiParticleMeshesData, "NiParticleMeshesData")
public:
    BlockRef meshesRef;

    template <class Io>
    void Sync(Io& io) {
        // NiRotatingParticlesData has no Sync of its own, so this name resolves to
        // NiParticlesData::Sync and brings the version-dependent count and aspect fields with it.
        NiRotatingParticlesData::Sync(io);
        io(meshesRef);
    }
};

/// Data of a particle system: the vertex count is kept as read but no per-vertex array
/// follows it, for this class and every class derived from it.
class NiPSysData : public NiRotatingParticlesData {
    NI_BLOCK(NiPSysData, "NiPSysData")
public:
    uint8_t hasRotationSpeeds = 0;

    // The true travels up through NiRotatingParticlesData and NiParticlesData to NiGeometryData.
    // NiMeshPSysData and BSStripPSysData declare no constructor, so their implicit ones run this
    // one and get the suppression too.
    NiPSysData() : NiRotatingParticlesData(true) {}

    template <class Io>
    void Sync(Io& io) {
        NiRotatingParticlesData::Sync(io);
        // Follows the whole base layout: at user version 12 it comes after speedToAspectSpeed2,
        // below 12 directly after the sub-texture offsets.
        io(hasRotationSpeeds);
    }
};

class NiMeshPSysData : public NiPSysData {
    NI_BLOCK(NiMeshPSysData, "NiMeshPSysData")
public:
    uint32_t defaultPoolSize = 0;
    uint8_t fillPoolsOnLoad = 0;
    /// Rewritten from `generations` on every write.
    uint32_t numGenerations = 0;
    std::vector<uint32_t> generations;
    BlockRef particleMeshesRef;

    template <class Io>
    void Sync(Io& io) {
        NiPSysData::Sync(io);
        io(defaultPoolSize);
        io(fillPoolsOnLoad);
        // This count is 32 bits wide at every version, unlike the sub-texture count in the base
        // data.
        io.template Counted<uint32_t>(numGenerations, generations);
        io(particleMeshesRef);
    }
};

class BSStripPSysData : public NiPSysData {
    NI_BLOCK(BSStripPSysData, "BSStripPSysData")
public:
    uint16_t maxPointCount = 0;
    float startCapSize = 0.0f;
    float endCapSize = 0.0f;
    uint8_t doZPrepass = 0;

    template <class Io>
    void Sync(Io& io) {
        NiPSysData::Sync(io);
        io(maxPointCount);
        io(startCapSize);
        io(endCapSize);
        io(doZPrepass);
    }
};

class NiPSysEmitterCtlrData : public NiObject {
    NI_BLOCK(NiPSysEmitterCtlrData, "NiPSysEmitterCtlrData")
public:
    KeyGroup<float> birthRateKeys;
    /// Rewritten from `visibilityKeys` on every write.
    uint32_t numVisibilityKeys = 0;
    std::vector<VisKey> visibilityKeys;

    template <class Io>
    void Sync(Io& io) {
        NiObject::Sync(io);
        io(birthRateKeys);
        // The visibility keys have a count of their own, so their number is independent of the
        // birth rate keys.
        io.template Counted<uint32_t>(numVisibilityKeys, visibilityKeys);
    }
};

// ---------------------------------------------------------------------------------------
// Particle systems.

/// A particle system placed in the scene. Its layout after the placed-object fields
/// depends on the edition and follows the stream being read or written, so a document
/// whose version changed writes its particle systems in the new edition's form.
class NiParticleSystem : public NiAVObject {
    NI_BLOCK(NiParticleSystem, "NiParticleSystem")
public:
    /// The particle data, wherever the layout stores it.
    BlockRef dataRef;
    BlockRef skinInstanceRef;
    // Below stream version 100, this reference and alphaPropertyRef are in the stream only from
    // user version 12. Reading an older stream leaves both as they were.
    BlockRef shaderPropertyRef;
    BlockRef alphaPropertyRef;
    // Old edition only.
    /// Rewritten from `materialNames` on every write.
    uint32_t numMaterials = 0;
    std::vector<NiStringIndex> materialNames;
    /// One per material name: a list of another length is written padded or cut.
    std::vector<uint32_t> materialExtraData;
    uint32_t activeMaterial = 0;
    uint8_t materialNeedsUpdate = 0;
    // Special Edition only.
    BoundingSphere bounds;
    // Like bounds, in the stream only from stream version 100. A system read from an earlier
    // stream keeps the defaults in both, and a write at 100 or later emits them as they are unless
    // something sets them in between.
    VertexDesc vertexDesc;
    // User version 12.
    uint16_t farBegin = 0;
    uint16_t farEnd = 0;
    uint16_t nearBegin = 0;
    uint16_t nearEnd = 0;

    uint8_t worldSpace = 1;
    BlockRefArray<NiPSysModifier> modifierRefs;

    // The layout turns on two numbers taken from io, not from the block. Stream 34 with user
    // version 11 gives dataRef, skin, materials, worldSpace and modifiers. Stream 83 with user
    // version 12 adds the shader and alpha references after the materials, then the four far and
    // near values. Stream 100 with user version 12 starts with bounds, has no materials, and
    // places dataRef behind nearEnd.
    template <class Io>
    void Sync(Io& io) {
        NiAVObject::Sync(io);
        const NiFileVersion& v = io.version();
        const bool special = v.Stream() >= 100;
        if (!special) {
            io(dataRef);
            io(skinInstanceRef);
            // Only a writer sets the count; a reader takes it from the stream in the next call.
            // One count governs both arrays, so it has to be settled before either is handled:
            // three names give 3, and materialExtraData is then handled as three entries too,
            // whatever its own length.
            if constexpr (Io::kWriting) numMaterials = static_cast<uint32_t>(materialNames.size());
            io(numMaterials);
            io.Array(numMaterials, materialNames);
            io.Array(numMaterials, materialExtraData);
            io(activeMaterial);
            io(materialNeedsUpdate);
            if (v.User() >= 12) {
                io(shaderPropertyRef);
                io(alphaPropertyRef);
            }
        } else {
            io(bounds);
            io(skinInstanceRef);
            io(shaderPropertyRef);
            io(alphaPropertyRef);
            io(vertexDesc);
        }
        if (v.User() >= 12) {
            io(farBegin);
            io(farEnd);
            io(nearBegin);
            io(nearEnd);
            // The first branch left dataRef out for this layout, so it is handled here. Testing
            // the same flag keeps the reference from appearing twice in the older layouts.
            if (special) io(dataRef);
        }
        // worldSpace and the modifier list close every layout, so they stand outside the version
        // tests.
        io(worldSpace);
        io(modifierRefs);
    }
};

// Uses NiParticleSystem::Sync unchanged, so a layout change there also applies to this type and to
// BSStripParticleSystem.
class NiMeshParticleSystem : public NiParticleSystem {
    NI_BLOCK(NiMeshParticleSystem, "NiMeshParticleSystem")
};
class BSStripParticleSystem : public NiParticleSystem {
    NI_BLOCK(BSStripParticleSystem, "BSStripParticleSystem")
};

/// A node over several particle systems, which it owns.
class BSMasterParticleSystem : public NiNode {
    NI_BLOCK(BSMasterParticleSystem, "BSMasterParticleSystem")
public:
    uint16_t maxEmitterObjects = 0;
    // The element type is NiAVObject, the base of NiParticleSystem, and not NiParticleSystem
    // itself.
    BlockRefArray<NiAVObject> particleSystemRefs;

    template <class Io>
    void Sync(Io& io) {
        NiNode::Sync(io);
        io(maxEmitterObjects);
        io(particleSystemRefs);
    }
};

// ---------------------------------------------------------------------------------------
// Modifiers. The object a modifier acts on, and the scene objects it reads (gravity,
// drag, bomb, bound objects), belong to the scene graph: pointer references.

class NiPSysModifier : public NiObject {
public:
    // These four fields open the layout of every modifier, emitters included. The class has no
    // NI_BLOCK and is not registered, so it serves as a base and not as a block type of its own.
    NiStringIndex name;
    // Carried as stored. Nothing here sorts modifierRefs by it, so this number and the position in
    // that list are kept independently.
    uint32_t order = 0;
    BlockRef targetRef;  ///< the particle system (non-owning)
    uint8_t active = 1;

    template <class Io>
    void Sync(Io& io) {
        NiObject::Sync(io);
        io(name);
        io(order);
        // Ptr and not the plain call, because the particle system already holds its modifiers
        // through modifierRefs; an owning link back would close a cycle.
        io.Ptr(targetRef);
        io(active);
    }
};

// Adds nothing to the common modifier fields, so its stream form ends with the active flag.
class NiPSysPositionModifier : public NiPSysModifier {
    NI_BLOCK(NiPSysPositionModifier, "NiPSysPositionModifier")
};

class BSPSysStripUpdateModifier : public NiPSysModifier {
    NI_BLOCK(BSPSysStripUpdateModifier, "BSPSysStripUpdateModifier")
public:
    float updateDeltaTime = 0.0f;

    template <class Io>
    void Sync(Io& io) {
        NiPSysModifier::Sync(io);
        io(updateDeltaTime);
    }
};

class BSParentVelocityModifier : public NiPSysModifier {
    NI_BLOCK(BSParentVelocityModifier, "BSParentVelocityModifier")
public:
    float damping = 0.0f;

    template <class Io>
    void Sync(Io& io) {
        NiPSysModifier::Sync(io);
        io(damping);
    }
};

class BSWindModifier : public NiPSysModifier {
    NI_BLOCK(BSWindModifier, "BSWindModifier")
public:
    float strength = 0.0f;

    template <class Io>
    void Sync(Io& io) {
        NiPSysModifier::Sync(io);
        io(strength);
    }
};

class NiPSysColorModifier : public NiPSysModifier {
    NI_BLOCK(NiPSysColorModifier, "NiPSysColorModifier")
public:
    BlockRef colorDataRef;

    template <class Io>
    void Sync(Io& io) {
        NiPSysModifier::Sync(io);
        io(colorDataRef);
    }
};

class NiPSysColliderManager : public NiPSysModifier {
    NI_BLOCK(NiPSysColliderManager, "NiPSysColliderManager")
public:
    // Refers to a single collider. Further ones are reached through
    // NiPSysCollider::nextColliderRef, and a collider points back here with parentRef.
    BlockRef colliderRef;

    template <class Io>
    void Sync(Io& io) {
        NiPSysModifier::Sync(io);
        io(colliderRef);
    }
};

class NiPSysSpawnModifier : public NiPSysModifier {
    NI_BLOCK(NiPSysSpawnModifier, "NiPSysSpawnModifier")
public:
    uint16_t numSpawnGenerations = 0;
    float percentageSpawned = 1.0f;
    uint16_t minNumToSpawn = 1;
    uint16_t maxNumToSpawn = 1;
    float spawnSpeedVariation = 0.0f;
    float spawnDirVariation = 0.0f;
    float lifeSpan = 0.0f;
    float lifeSpanVariation = 0.0f;

    template <class Io>
    void Sync(Io& io) {
        NiPSysModifier::Sync(io);
        // 16-bit and float fields alternate here. Each one is passed to io on its own, so padding
        // between the members in memory does not enter the stream layout.
        io(numSpawnGenerations);
        io(percentageSpawned);
        io(minNumToSpawn);
        io(maxNumToSpawn);
        io(spawnSpeedVariation);
        io(spawnDirVariation);
        io(lifeSpan);
        io(lifeSpanVariation);
    }
};

class NiPSysAgeDeathModifier : public NiPSysModifier {
    NI_BLOCK(NiPSysAgeDeathModifier, "NiPSysAgeDeathModifier")
public:
    uint8_t spawnOnDeath = 0;
    BlockRef spawnModifierRef;

    template <class Io>
    void Sync(Io& io) {
        NiPSysModifier::Sync(io);
        io(spawnOnDeath);
        // In the stream whether or not spawnOnDeath is set, so it must not be made conditional on
        // that flag.
        io(spawnModifierRef);
    }
};

class BSPSysInheritVelocityModifier : public NiPSysModifier {
    NI_BLOCK(BSPSysInheritVelocityModifier, "BSPSysInheritVelocityModifier")
public:
    BlockRef targetNodeRef;  ///< non-owning
    float changeToInherit = 0.0f;
    float velocityMultiplier = 0.0f;
    float velocityVariation = 0.0f;

    template <class Io>
    void Sync(Io& io) {
        NiPSysModifier::Sync(io);
        // A second pointer reference besides targetRef of the base: that one names the particle
        // system, this one a node.
        io.Ptr(targetNodeRef);
        io(changeToInherit);
        io(velocityMultiplier);
        io(velocityVariation);
    }
};

class BSPSysLODModifier : public NiPSysModifier {
    NI_BLOCK(BSPSysLODModifier, "BSPSysLODModifier")
public:
    // The non-zero defaults matter only for a block built in memory. A read replaces all four
    // values, since none of them depends on the version.
    float lodBeginDistance = 0.1f;
    float lodEndDistance = 0.7f;
    float endEmitScale = 0.2f;
    float endSize = 1.0f;

    template <class Io>
    void Sync(Io& io) {
        NiPSysModifier::Sync(io);
        io(lodBeginDistance);
        io(lodEndDistance);
        io(endEmitScale);
        io(endSize);
    }
};

class BSPSysSimpleColorModifier : public NiPSysModifier {
    NI_BLOCK(BSPSysSimpleColorModifier, "BSPSysSimpleColorModifier")
public:
    float fadeInPercent = 0.0f;
    float fadeOutPercent = 0.0f;
    // For both colours the end percentage precedes the start percentage, here and in Sync.
    // Reordering the io calls to start before end would exchange the two values in existing files.
    float color1EndPercent = 0.0f;
    float color1StartPercent = 0.0f;
    float color2EndPercent = 0.0f;
    float color2StartPercent = 0.0f;
    std::array<Color4, 3> colors{};

    template <class Io>
    void Sync(Io& io) {
        NiPSysModifier::Sync(io);
        io(fadeInPercent);
        io(fadeOutPercent);
        io(color1EndPercent);
        io(color1StartPercent);
        io(color2EndPercent);
        io(color2StartPercent);
        // Exactly three colours with no count in front, so the array size is part of the format;
        // another size would misplace everything read afterwards.
        for (Color4& c : colors) io(c);
    }
};

class NiPSysRotationModifier : public NiPSysModifier {
    NI_BLOCK(NiPSysRotationModifier, "NiPSysRotationModifier")
public:
    float initialSpeed = 0.0f;
    float initialSpeedVariation = 0.0f;
    float initialAngle = 0.0f;
    float initialAngleVariation = 0.0f;
    uint8_t randomSpeedSign = 0;
    uint8_t randomInitialAxis = 0;
    Vector3 initialAxis;

    template <class Io>
    void Sync(Io& io) {
        NiPSysModifier::Sync(io);
        io(initialSpeed);
        io(initialSpeedVariation);
        io(initialAngle);
        io(initialAngleVariation);
        io(randomSpeedSign);
        io(randomInitialAxis);
        // Present even when randomInitialAxis is set; neither flag byte makes a field optional.
        io(initialAxis);
    }
};

class BSPSysScaleModifier : public NiPSysModifier {
    NI_BLOCK(BSPSysScaleModifier, "BSPSysScaleModifier")
public:
    /// Rewritten from `scales` on every write.
    uint32_t numScales = 0;
    std::vector<float> scales;

    template <class Io>
    void Sync(Io& io) {
        NiPSysModifier::Sync(io);
        // With three entries in scales, a write sets numScales to 3 whatever it held before, so
        // callers edit only the list.
        io.template Counted<uint32_t>(numScales, scales);
    }
};

class NiPSysGravityModifier : public NiPSysModifier {
    NI_BLOCK(NiPSysGravityModifier, "NiPSysGravityModifier")
public:
    BlockRef gravityObjectRef;  ///< non-owning
    Vector3 gravityAxis;
    float decay = 0.0f;
    float strength = 0.0f;
    // Kept as the plain 32-bit number and not checked against known values, so an unfamiliar one
    // survives a round trip. The same holds for decayType and symmetryType of the bomb modifier
    // and for the two type fields of the mesh emitter.
    uint32_t forceType = 0;
    float turbulence = 0.0f;
    float turbulenceScale = 1.0f;
    uint8_t worldAligned = 0;

    template <class Io>
    void Sync(Io& io) {
        NiPSysModifier::Sync(io);
        io.Ptr(gravityObjectRef);
        io(gravityAxis);
        io(decay);
        io(strength);
        io(forceType);
        io(turbulence);
        io(turbulenceScale);
        io(worldAligned);
    }
};

class NiPSysBoundUpdateModifier : public NiPSysModifier {
    NI_BLOCK(NiPSysBoundUpdateModifier, "NiPSysBoundUpdateModifier")
public:
    uint16_t updateSkip = 0;

    template <class Io>
    void Sync(Io& io) {
        NiPSysModifier::Sync(io);
        io(updateSkip);
    }
};

class NiPSysDragModifier : public NiPSysModifier {
    NI_BLOCK(NiPSysDragModifier, "NiPSysDragModifier")
public:
    BlockRef dragObjectRef;  ///< non-owning
    Vector3 dragAxis;
    float percentage = 0.0f;
    float range = 0.0f;
    float rangeFalloff = 0.0f;

    template <class Io>
    void Sync(Io& io) {
        NiPSysModifier::Sync(io);
        io.Ptr(dragObjectRef);
        io(dragAxis);
        io(percentage);
        io(range);
        io(rangeFalloff);
    }
};

class BSPSysSubTexModifier : public NiPSysModifier {
    NI_BLOCK(BSPSysSubTexModifier, "BSPSysSubTexModifier")
public:
    float startFrame = 0.0f;
    float startFrameFudge = 0.0f;
    // Has no fudge partner, unlike startFrame, loopStartFrame and frameCount, which is why the
    // block holds seven floats and not eight.
    float endFrame = 0.0f;
    float loopStartFrame = 0.0f;
    float loopStartFrameFudge = 0.0f;
    float frameCount = 0.0f;
    float frameCountFudge = 0.0f;

    template <class Io>
    void Sync(Io& io) {
        NiPSysModifier::Sync(io);
        io(startFrame);
        io(startFrameFudge);
        io(endFrame);
        io(loopStartFrame);
        io(loopStartFrameFudge);
        io(frameCount);
        io(frameCountFudge);
    }
};

class NiPSysBombModifier : public NiPSysModifier {
    NI_BLOCK(NiPSysBombModifier, "NiPSysBombModifier")
public:
    BlockRef bombObjectRef;  ///< non-owning
    Vector3 bombAxis;
    float decay = 0.0f;
    float deltaV = 0.0f;
    uint32_t decayType = 0;
    uint32_t symmetryType = 0;

    template <class Io>
    void Sync(Io& io) {
        NiPSysModifier::Sync(io);
        io.Ptr(bombObjectRef);
        io(bombAxis);
        io(decay);
        io(deltaV);
        io(decayType);
        io(symmetryType);
    }
};

class NiPSysGrowFadeModifier : public NiPSysModifier {
    NI_BLOCK(NiPSysGrowFadeModifier, "NiPSysGrowFadeModifier")
public:
    float growTime = 0.0f;
    uint16_t growGeneration = 0;
    float fadeTime = 0.0f;
    uint16_t fadeGeneration = 0;
    float baseScale = 1.0f;  ///< stream version 34 and later

    template <class Io>
    void Sync(Io& io) {
        NiPSysModifier::Sync(io);
        io(growTime);
        io(growGeneration);
        io(fadeTime);
        io(fadeGeneration);
        // A block read from a stream below 34 keeps the baseScale it had, 1.0 when freshly made.
        // Writing it at stream 83 then adds that 1.0, while writing any block at stream 11 leaves
        // the value out.
        if (io.version().Stream() >= 34) io(baseScale);
    }
};

class NiPSysMeshUpdateModifier : public NiPSysModifier {
    NI_BLOCK(NiPSysMeshUpdateModifier, "NiPSysMeshUpdateModifier")
public:
    BlockRefArray<NiAVObject> meshRefs;

    template <class Io>
    void Sync(Io& io) {
        NiPSysModifier::Sync(io);
        io(meshRefs);
    }
};

class BSPSysRecycleBoundModifier : public NiPSysModifier {
    NI_BLOCK(BSPSysRecycleBoundModifier, "BSPSysRecycleBoundModifier")
public:
    Vector3 boundOffset;
    Vector3 boundExtent;
    BlockRef boundObjectRef;  ///< non-owning

    template <class Io>
    void Sync(Io& io) {
        NiPSysModifier::Sync(io);
        io(boundOffset);
        io(boundExtent);
        // Comes last here, whereas the gravity, drag and bomb modifiers put their object reference
        // directly after the common fields.
        io.Ptr(boundObjectRef);
    }
};

class BSPSysHavokUpdateModifier : public NiPSysModifier {
    NI_BLOCK(BSPSysHavokUpdateModifier, "BSPSysHavokUpdateModifier")
public:
    BlockRefArray<NiNode> nodeRefs;
    BlockRef modifierRef;

    template <class Io>
    void Sync(Io& io) {
        NiPSysModifier::Sync(io);
        // The node list and modifierRef both go through the plain call, not Ptr, unlike the scene
        // object references of the gravity, drag and bomb modifiers.
        io(nodeRefs);
        io(modifierRef);
    }
};

// Field modifiers.

class NiPSysFieldModifier : public NiPSysModifier {
public:
    // These five fields are shared by the field modifiers below. The class has no NI_BLOCK and is
    // not registered, so it is only a base. Its object reference goes through the plain call, not
    // Ptr.
    BlockRef fieldObjectRef;
    float magnitude = 0.0f;
    float attenuation = 0.0f;
    uint8_t useMaxDistance = 0;
    float maxDistance = 0.0f;

    template <class Io>
    void Sync(Io& io) {
        NiPSysModifier::Sync(io);
        io(fieldObjectRef);
        io(magnitude);
        io(attenuation);
        io(useMaxDistance);
        // In the stream even when useMaxDistance is 0.
        io(maxDistance);
    }
};

/// Field modifiers that add one direction.
class NiPSysDirectionalFieldModifier : public NiPSysFieldModifier {
public:
    // Sits directly after maxDistance, so this base suits only field blocks whose next stored
    // value is the direction.
    Vector3 direction;

    template <class Io>
    void Sync(Io& io) {
        NiPSysFieldModifier::Sync(io);
        io(direction);
    }
};

// Gravity and vortex fields add nothing to the directional base and share its Sync, so their
// layouts are identical.
class NiPSysGravityFieldModifier : public NiPSysDirectionalFieldModifier {
    NI_BLOCK(NiPSysGravityFieldModifier, "NiPSysGravityFieldModifier")
};
class NiPSysVortexFieldModifier : public NiPSysDirectionalFieldModifier {
    NI_BLOCK(NiPSysVortexFieldModifier, "NiPSysVortexFieldModifier")
};

// Not built on NiPSysDirectionalFieldModifier, because useDirection has to come between
// maxDistance and direction in the stream.
class NiPSysDragFieldModifier : public NiPSysFieldModifier {
    NI_BLOCK(NiPSysDragFieldModifier, "NiPSysDragFieldModifier")
public:
    uint8_t useDirection = 0;
    Vector3 direction;

    template <class Io>
    void Sync(Io& io) {
        NiPSysFieldModifier::Sync(io);
        io(useDirection);
        io(direction);
    }
};

class NiPSysRadialFieldModifier : public NiPSysFieldModifier {
    NI_BLOCK(NiPSysRadialFieldModifier, "NiPSysRadialFieldModifier")
public:
    // A float in the stream, despite its name. Taken as an integer, the bytes of 1.0 would read as
    // 1065353216.
    float radialType = 0.0f;

    template <class Io>
    void Sync(Io& io) {
        NiPSysFieldModifier::Sync(io);
        io(radialType);
    }
};

class NiPSysTurbulenceFieldModifier : public NiPSysFieldModifier {
    NI_BLOCK(NiPSysTurbulenceFieldModifier, "NiPSysTurbulenceFieldModifier")
public:
    float frequency = 0.0f;

    template <class Io>
    void Sync(Io& io) {
        NiPSysFieldModifier::Sync(io);
        io(frequency);
    }
};

class NiPSysAirFieldModifier : public NiPSysFieldModifier {
    NI_BLOCK(NiPSysAirFieldModifier, "NiPSysAirFieldModifier")
public:
    // Stored in the same place as the direction of NiPSysDirectionalFieldModifier, but this class
    // does not derive from it, so code written against that base does not cover air fields.
    Vector3 direction;
    float airFriction = 0.0f;
    float inheritVelocity = 0.0f;
    uint8_t inheritRotation = 0;
    uint8_t componentOnly = 0;
    uint8_t enableSpread = 0;
    float spread = 0.0f;

    template <class Io>
    void Sync(Io& io) {
        NiPSysFieldModifier::Sync(io);
        io(direction);
        io(airFriction);
        io(inheritVelocity);
        io(inheritRotation);
        io(componentOnly);
        io(enableSpread);
        // Written and read whatever enableSpread says; the three flag bytes before it are only
        // carried along.
        io(spread);
    }
};

// Emitters.

class NiPSysEmitter : public NiPSysModifier {
public:
    // An emitter is also a modifier, so its layout starts with the name, order, target and active
    // flag, and it can stand in a system's modifierRefs. This class itself is an unregistered
    // base.
    float speed = 0.0f;
    float speedVariation = 0.0f;
    float declination = 0.0f;
    float declinationVariation = 0.0f;
    float planarAngle = 0.0f;
    float planarAngleVariation = 0.0f;
    Color4 initialColor{1.0f, 1.0f, 1.0f, 1.0f};
    float initialRadius = 1.0f;
    float radiusVariation = 0.0f;
    // Separate from the fields of the same name in NiPSysSpawnModifier; neither block takes its
    // value from the other.
    float lifeSpan = 0.0f;
    float lifeSpanVariation = 0.0f;

    template <class Io>
    void Sync(Io& io) {
        NiPSysModifier::Sync(io);
        io(speed);
        io(speedVariation);
        io(declination);
        io(declinationVariation);
        io(planarAngle);
        io(planarAngleVariation);
        io(initialColor);
        io(initialRadius);
        io(radiusVariation);
        io(lifeSpan);
        io(lifeSpanVariation);
    }
};

/// Emitters that emit from the volume of a scene object.
class NiPSysVolumeEmitter : public NiPSysEmitter {
public:
    BlockRef emitterObjectRef;  ///< non-owning

    template <class Io>
    void Sync(Io& io) {
        NiPSysEmitter::Sync(io);
        // Follows all the common emitter fields and precedes the dimensions of the sphere,
        // cylinder and box, because their Sync functions call this one first.
        io.Ptr(emitterObjectRef);
    }
};

// Has no dimensions of its own, so its stream form ends with emitterObjectRef.
class BSPSysArrayEmitter : public NiPSysVolumeEmitter {
    NI_BLOCK(BSPSysArrayEmitter, "BSPSysArrayEmitter")
};

class NiPSysSphereEmitter : public NiPSysVolumeEmitter {
    NI_BLOCK(NiPSysSphereEmitter, "NiPSysSphereEmitter")
public:
    // Distinct from initialRadius in the emitter base; a sphere emitter stores both.
    float radius = 0.0f;

    template <class Io>
    void Sync(Io& io) {
        NiPSysVolumeEmitter::Sync(io);
        io(radius);
    }
};

class NiPSysCylinderEmitter : public NiPSysVolumeEmitter {
    NI_BLOCK(NiPSysCylinderEmitter, "NiPSysCylinderEmitter")
public:
    float radius = 0.0f;
    float height = 0.0f;

    template <class Io>
    void Sync(Io& io) {
        NiPSysVolumeEmitter::Sync(io);
        io(radius);
        io(height);
    }
};

class NiPSysBoxEmitter : public NiPSysVolumeEmitter {
    NI_BLOCK(NiPSysBoxEmitter, "NiPSysBoxEmitter")
public:
    float width = 0.0f;
    float height = 0.0f;
    float depth = 0.0f;

    template <class Io>
    void Sync(Io& io) {
        NiPSysVolumeEmitter::Sync(io);
        io(width);
        io(height);
        io(depth);
    }
};

/// Emits from the surfaces of shapes of the scene, which it does not own.
class NiPSysMeshEmitter : public NiPSysEmitter {
    NI_BLOCK(NiPSysMeshEmitter, "NiPSysMeshEmitter")
public:
    // This list takes the place of the single emitterObjectRef of NiPSysVolumeEmitter. Deriving
    // from that class instead would put an extra reference in front of it.
    BlockRefArray<NiAVObject> emitterMeshRefs;
    uint32_t initialVelocityType = 0;
    uint32_t emissionType = 0;
    Vector3 emissionAxis;

    template <class Io>
    void Sync(Io& io) {
        NiPSysEmitter::Sync(io);
        // Ptr is given the whole array here, where the other blocks in this header give it a
        // single reference.
        io.Ptr(emitterMeshRefs);
        io(initialVelocityType);
        io(emissionType);
        io(emissionAxis);
    }
};

// Colliders.

class NiPSysCollider : public NiObject {
public:
    // Colliders derive from NiObject and not from NiPSysModifier, so they have no name, order or
    // target and do not belong in modifierRefs. They are reached from the colliderRef of a
    // NiPSysColliderManager.
    float bounce = 1.0f;
    uint8_t spawnOnCollide = 0;
    uint8_t dieOnCollide = 0;
    BlockRef spawnModifierRef;
    BlockRef parentRef;  ///< the collider manager (non-owning)
    // Links the colliders of one manager into a chain. With two of them, the manager refers to the
    // first, the first refers to the second here, and both name the manager in parentRef.
    BlockRef nextColliderRef;
    BlockRef colliderObjectRef;  ///< non-owning

    template <class Io>
    void Sync(Io& io) {
        NiObject::Sync(io);
        io(bounce);
        io(spawnOnCollide);
        io(dieOnCollide);
        io(spawnModifierRef);
        // Ptr because the manager already holds the chain through colliderRef; an owning link back
        // would close a cycle.
        io.Ptr(parentRef);
        io(nextColliderRef);
        io.Ptr(colliderObjectRef);
    }
};

class NiPSysSphericalCollider : public NiPSysCollider {
    NI_BLOCK(NiPSysSphericalCollider, "NiPSysSphericalCollider")
public:
    float radius = 0.0f;

    template <class Io>
    void Sync(Io& io) {
        NiPSysCollider::Sync(io);
        io(radius);
    }
};

class NiPSysPlanarCollider : public NiPSysCollider {
    NI_BLOCK(NiPSysPlanarCollider, "NiPSysPlanarCollider")
public:
    float width = 0.0f;
    float height = 0.0f;
    // Both axes are carried as stored, with no check that they are perpendicular or of unit
    // length.
    Vector3 xAxis;
    Vector3 yAxis;

    template <class Io>
    void Sync(Io& io) {
        NiPSysCollider::Sync(io);
        io(width);
        io(height);
        io(xAxis);
        io(yAxis);
    }
};

}  // namespace kelvane
