// Scene-graph blocks: the named and placed base classes, nodes, cameras, textures, lights.
#pragma once

#include <string>
#include <vector>

#include "nif/Io.h"

namespace kelvane {

// Forward declarations are enough here because the reference arrays use these types only as
// template labels and store plain int32 indices. NiNode, for example, lists NiDynamicEffect
// references well before that class is defined.
class NiExtraData;
class NiProperty;
class NiDynamicEffect;
class NiAVObject;
class NiNode;

/// A named block: the base of nearly every scene block.
class NiObjectNET : public NiObject {
public:
    /// Set by the lighting shader only: the block then stores its shader type first.
    bool hasShaderType = false;
    // Reaches the file only when hasShaderType is set and the user version is at least 12;
    // otherwise a value set here is not saved.
    uint32_t shaderType = 0;
    NiStringIndex name;
    BlockRefArray<NiExtraData> extraDataRefs;
    BlockRef controllerRef;

    const std::string& GetName() const { return name.text; }
    // Changes the text only. The index in `name` is stale from here until a save rebuilds the
    // string table.
    void SetName(std::string text) { name.text = std::move(text); }

    // One description serves reading, writing and reference collection, with the type of `io`
    // deciding which. The order of the statements is the order in the file, so a derived block
    // runs its base's Sync before its own fields, and moving a line changes the format.
    template <class Io>
    void Sync(Io& io) {
        NiObject::Sync(io);
        // The flag itself is not stored in the file, so it must already be set when Sync runs. If
        // it were wrong, the shader type would be taken for the name, and each field after it
        // would be read from the wrong place.
        if (hasShaderType && io.version().User() >= 12) io(shaderType);
        io(name);
        io(extraDataRefs);
        io(controllerRef);
    }
};

/// A block placed in the scene: flags, transform, properties and collision.
class NiAVObject : public NiObjectNET {
public:
    /// Two bytes in files up to stream 26, zero-extended here.
    uint32_t flags = 0;
    TransformTRS transform;
    BlockRefArray<NiProperty> propertyRefs;
    BlockRef collisionRef;

    template <class Io>
    void Sync(Io& io) {
        NiObjectNET::Sync(io);
        if (io.version().Stream() > 26) {
            io(flags);
        } else {
            // Only 16 bits fit in this form, so a flag above 0xFFFF cannot survive a save to a
            // file of stream 26 or lower.
            io.template As<uint16_t>(flags);
        }
        io(transform);
        // Stream 34 still has the list; 35 does not. The test holds for reference collection too,
        // so under a later stream the indices left in propertyRefs are neither saved nor remapped
        // when blocks move.
        if (io.version().Stream() <= 34) io(propertyRefs);
        // The comparison is strict: a file whose version is exactly this value has no collision
        // reference.
        if (io.version().File() > 0x0A0000FF) io(collisionRef);
    }
};

// ---------------------------------------------------------------------------------------
// Nodes

class NiNode : public NiAVObject {
    NI_BLOCK(NiNode, "NiNode")
public:
    // Indices into the document's block list, not pointers. Entries of -1 are dropped before a
    // write, so a child's position in the list can shift across a save.
    BlockRefArray<NiAVObject> childRefs;
    /// In every file below stream 130 with user version 12 or less (both Skyrim editions).
    BlockRefArray<NiDynamicEffect> effectRefs;

    template <class Io>
    void Sync(Io& io) {
        NiAVObject::Sync(io);
        io(childRefs);
        // Both tests must pass: user 12 with stream 100 has the list, user 12 with stream 130 does
        // not, and neither does user 13 with any stream. Derived nodes put their fields straight
        // after this point, so a wrong answer here would shift, for example, the value of a
        // BSValueNode.
        if (io.version().User() <= 12 && io.version().Stream() < 130) io(effectRefs);
    }
};

// Adds no fields, so the Sync inherited from NiNode gives its whole layout and only the type name
// tells it apart.
class BSFadeNode : public NiNode {
    NI_BLOCK(BSFadeNode, "BSFadeNode")
};

class BSLeafAnimNode : public NiNode {
    NI_BLOCK(BSLeafAnimNode, "BSLeafAnimNode")
};

class NiBone : public NiNode {
    NI_BLOCK(NiBone, "NiBone")
};

class BSValueNode : public NiNode {
    NI_BLOCK(BSValueNode, "BSValueNode")
public:
    int32_t value = 0;
    uint8_t valueFlags = 0;

    template <class Io>
    void Sync(Io& io) {
        NiNode::Sync(io);
        io(value);
        io(valueFlags);
    }
};

class BSTreeNode : public NiNode {
    NI_BLOCK(BSTreeNode, "BSTreeNode")
public:
    // Both lists are separate from childRefs and follow it in the file, each with its own uint32
    // count.
    BlockRefArray<NiNode> bones1;
    BlockRefArray<NiNode> bones2;

    template <class Io>
    void Sync(Io& io) {
        NiNode::Sync(io);
        io(bones1);
        io(bones2);
    }
};

class BSOrderedNode : public NiNode {
    NI_BLOCK(BSOrderedNode, "BSOrderedNode")
public:
    Vector4 alphaSortBound;
    uint8_t isStaticBound = 0;

    template <class Io>
    void Sync(Io& io) {
        NiNode::Sync(io);
        io(alphaSortBound);
        io(isStaticBound);
    }
};

class BSMultiBoundNode : public NiNode {
    NI_BLOCK(BSMultiBoundNode, "BSMultiBoundNode")
public:
    // First step of a two-step chain of indices: this node refers to a BSMultiBound, whose dataRef
    // in turn refers to the box or sphere.
    BlockRef multiBoundRef;
    uint32_t cullingMode = 0;

    template <class Io>
    void Sync(Io& io) {
        NiNode::Sync(io);
        io(multiBoundRef);
        // As the last field it can be left out without moving anything else. Below user version 12
        // a load leaves the default 0, and a save drops whatever was set.
        if (io.version().User() >= 12) io(cullingMode);
    }
};

/// Not registered itself; the base of the blast, debris and damage-stage nodes.
class BSRangeNode : public NiNode {
    NI_BLOCK(BSRangeNode, "BSRangeNode")
public:
    // The three values take one byte each in the file, in this order, so each is limited to 0 to
    // 255.
    uint8_t min = 0;
    uint8_t max = 0;
    uint8_t current = 0;

    template <class Io>
    void Sync(Io& io) {
        NiNode::Sync(io);
        io(min);
        io(max);
        io(current);
    }
};

class BSBlastNode : public BSRangeNode {
    NI_BLOCK(BSBlastNode, "BSBlastNode")
};

class BSDebrisNode : public BSRangeNode {
    NI_BLOCK(BSDebrisNode, "BSDebrisNode")
};

// Derives from BSBlastNode, so BlockCast<BSBlastNode> also accepts a damage stage. Code that must
// tell the two apart has to compare the block name.
class BSDamageStage : public BSBlastNode {
    NI_BLOCK(BSDamageStage, "BSDamageStage")
};

class NiBillboardNode : public NiNode {
    NI_BLOCK(NiBillboardNode, "NiBillboardNode")
public:
    uint16_t billboardMode = 0;

    template <class Io>
    void Sync(Io& io) {
        NiNode::Sync(io);
        io(billboardMode);
    }
};

class NiSwitchNode : public NiNode {
    NI_BLOCK(NiSwitchNode, "NiSwitchNode")
public:
    // Separate from the `flags` inherited from NiAVObject; both are stored, this one always as two
    // bytes.
    uint16_t switchFlags = 0;
    uint32_t index = 0;

    template <class Io>
    void Sync(Io& io) {
        NiNode::Sync(io);
        io(switchFlags);
        io(index);
    }
};

class NiLODNode : public NiSwitchNode {
    NI_BLOCK(NiLODNode, "NiLODNode")
public:
    // Refers to a separate block, NiRangeLODData or NiScreenLODData. A BlockRef carries no type,
    // so code that follows it must check what kind of block it finds.
    BlockRef lodLevelDataRef;

    template <class Io>
    void Sync(Io& io) {
        // The switch fields come first: a LOD node is stored as a complete switch node followed by
        // one reference.
        NiSwitchNode::Sync(io);
        io(lodLevelDataRef);
    }
};

class NiSortAdjustNode : public NiNode {
    NI_BLOCK(NiSortAdjustNode, "NiSortAdjustNode")
public:
    uint32_t sortingMode = 0;

    template <class Io>
    void Sync(Io& io) {
        NiNode::Sync(io);
        io(sortingMode);
    }
};

// ---------------------------------------------------------------------------------------
// Bound and level-of-detail data the nodes refer to

/// The bound a multi-bound node culls by.
class BSMultiBound : public NiObject {
    NI_BLOCK(BSMultiBound, "BSMultiBound")
public:
    BlockRef dataRef;

    // There is no base call here or in the other blocks that derive from NiObject without named
    // fields, because NiObject::Sync describes no fields.
    template <class Io>
    void Sync(Io& io) {
        io(dataRef);
    }
};

/// The base of the shapes a multi-bound can hold.
class BSMultiBoundData : public NiObject {};

class BSMultiBoundOBB : public BSMultiBoundData {
    NI_BLOCK(BSMultiBoundOBB, "BSMultiBoundOBB")
public:
    Vector3 center;
    Vector3 size;
    Matrix3 rotation;

    template <class Io>
    void Sync(Io& io) {
        io(center);
        io(size);
        io(rotation);
    }
};

class BSMultiBoundAABB : public BSMultiBoundData {
    NI_BLOCK(BSMultiBoundAABB, "BSMultiBoundAABB")
public:
    Vector3 position;
    Vector3 extent;

    template <class Io>
    void Sync(Io& io) {
        io(position);
        io(extent);
    }
};

class BSMultiBoundSphere : public BSMultiBoundData {
    NI_BLOCK(BSMultiBoundSphere, "BSMultiBoundSphere")
public:
    Vector3 center;
    float radius = 0.0f;

    template <class Io>
    void Sync(Io& io) {
        io(center);
        io(radius);
    }
};

/// The base of the level-of-detail data of a LOD node.
class NiLODData : public NiObject {};

struct LODRange {
    float nearExtent = 0.0f;
    float farExtent = 0.0f;
    // The least space one entry can take in a file: two four-byte floats. It must be kept in step
    // with Sync when a field is added.
    static constexpr size_t kMinFileSize = 8;
    // States that Sync meets no block reference. Adding a BlockRef to the struct would make this
    // untrue, and the flag would have to go.
    static constexpr bool kNoRefs = true;
    template <class Io>
    void Sync(Io& io) {
        io(nearExtent);
        io(farExtent);
    }
};

class NiRangeLODData : public NiLODData {
    NI_BLOCK(NiRangeLODData, "NiRangeLODData")
public:
    Vector3 lodCenter;
    uint32_t numRanges = 0;
    std::vector<LODRange> lodLevels;

    template <class Io>
    void Sync(Io& io) {
        io(lodCenter);
        // Counted handles the count and the list together, which fits only where the count stands
        // directly before its entries. TextureRenderData has a field in between and has to do the
        // two steps itself.
        io.Counted(numRanges, lodLevels);
    }
};

class NiScreenLODData : public NiLODData {
    NI_BLOCK(NiScreenLODData, "NiScreenLODData")
public:
    Vector3 boundCenter;
    float boundRadius = 0.0f;
    Vector3 worldCenter;
    float worldRadius = 0.0f;
    uint32_t numProportions = 0;
    std::vector<float> proportionLevels;

    template <class Io>
    void Sync(Io& io) {
        io(boundCenter);
        io(boundRadius);
        io(worldCenter);
        io(worldRadius);
        io.Counted(numProportions, proportionLevels);
    }
};

// ---------------------------------------------------------------------------------------
// Camera, object palette, colour palette

class NiCamera : public NiAVObject {
    NI_BLOCK(NiCamera, "NiCamera")
public:
    // A second set of flags beside the one inherited from NiAVObject; the camera stores both.
    uint16_t cameraFlags = 0;
    float frustumLeft = 0.0f;
    float frustumRight = 0.0f;
    float frustumTop = 0.0f;
    float frustumBottom = 0.0f;
    float frustumNear = 0.0f;
    float frustumFar = 0.0f;
    uint8_t useOrthographic = 0;
    float viewportLeft = 0.0f;
    float viewportRight = 0.0f;
    float viewportTop = 0.0f;
    float viewportBottom = 0.0f;
    float lodAdjust = 0.0f;
    BlockRef sceneRef;
    uint32_t numScreenPolygons = 0;
    uint32_t numScreenTextures = 0;

    template <class Io>
    void Sync(Io& io) {
        NiAVObject::Sync(io);
        io(cameraFlags);
        io(frustumLeft);
        io(frustumRight);
        io(frustumTop);
        io(frustumBottom);
        io(frustumNear);
        io(frustumFar);
        io(useOrthographic);
        io(viewportLeft);
        io(viewportRight);
        io(viewportTop);
        io(viewportBottom);
        io(lodAdjust);
        io(sceneRef);
        io(numScreenPolygons);
        io(numScreenTextures);
    }
};

/// One named entry of an object palette. The name is inline text, not a string-table entry.
struct AVObjectEntry {
    std::string name;
    BlockRef objectRef;
    // Four bytes for the length of an empty name plus four for the index. There is no kNoRefs
    // here, since objectRef has to be found by the reference collection.
    static constexpr size_t kMinFileSize = 8;
    template <class Io>
    void Sync(Io& io) {
        // Because this text is outside the string table, it is not tied to the object's own name:
        // calling SetName on the object leaves the entry as it was, and both must be changed
        // together.
        io.SizedString(name);
        io.Ptr(objectRef);
    }
};

/// Names the objects of a scene for animation lookups; it owns none of them.
class NiDefaultAVObjectPalette : public NiObject {
    NI_BLOCK(NiDefaultAVObjectPalette, "NiDefaultAVObjectPalette")
public:
    BlockRef sceneRef;
    uint32_t numObjects = 0;
    std::vector<AVObjectEntry> objects;

    template <class Io>
    void Sync(Io& io) {
        // Ptr marks a non-owning reference. It is collected apart from the owning ones but still
        // has to be remapped when blocks are moved or removed.
        io.Ptr(sceneRef);
        io.Counted(numObjects, objects);
    }
};

class NiPalette : public NiObject {
    NI_BLOCK(NiPalette, "NiPalette")
public:
    uint8_t hasAlpha = 0;
    uint32_t numEntries = 0;
    std::vector<ByteColor4> palette;

    template <class Io>
    void Sync(Io& io) {
        io(hasAlpha);
        // The size is chosen from numEntries, not from palette.size(): 127 becomes 16 and 128
        // becomes 256. An edit that changes the palette must therefore set numEntries as well. The
        // write changes the block in memory, while a read keeps the count found in the file.
        if constexpr (Io::kWriting) {
            // A palette is written with 16 or 256 entries, whatever was read; added
            // entries are zero.
            numEntries = numEntries < 128 ? 16 : 256;
            // Has to come before Counted, so that the list really holds the rounded number of
            // entries when it is written.
            palette.resize(numEntries);
        }
        io.Counted(numEntries, palette);
    }
};

// ---------------------------------------------------------------------------------------
// Textures

/// The base of the texture blocks.
class NiTexture : public NiObjectNET {};

class NiSourceTexture : public NiTexture {
    NI_BLOCK(NiSourceTexture, "NiSourceTexture")
public:
    // Selects nothing in Sync: fileName and pixelDataRef are both stored whatever its value, so
    // the layout does not depend on it.
    uint8_t useExternal = 0;
    NiStringIndex fileName;
    BlockRef pixelDataRef;
    uint32_t pixelLayout = 0;
    uint32_t useMipmaps = 0;
    uint32_t alphaFormat = 0;
    uint8_t isStatic = 0;
    uint8_t directRender = 0;
    uint8_t persistRenderData = 0;

    template <class Io>
    void Sync(Io& io) {
        NiTexture::Sync(io);
        io(useExternal);
        io(fileName);
        io(pixelDataRef);
        io(pixelLayout);
        io(useMipmaps);
        io(alphaFormat);
        io(isStatic);
        // The two limits rise, which gives three layouts: neither byte up to the first limit,
        // directRender alone up to the second, and both above it. A field missing from the file
        // keeps its default 0 on load.
        if (io.version().File() > 0x0A010066) io(directRender);
        if (io.version().File() > 0x14020003) io(persistRenderData);
    }
};

// Same layout as NiSourceTexture, and BlockCast<NiSourceTexture> accepts it too.
class NiSourceCubeMap : public NiSourceTexture {
    NI_BLOCK(NiSourceCubeMap, "NiSourceCubeMap")
};

struct PixelChannel {
    uint32_t type = 0;
    uint32_t convention = 0;
    uint8_t bitsPerChannel = 0;
    uint8_t isSigned = 0;
    // 4 + 4 + 1 + 1 bytes in the file. The struct in memory is usually padded to 12, so the fields
    // have to go through one by one rather than as a raw copy.
    static constexpr size_t kMinFileSize = 10;
    static constexpr bool kNoRefs = true;
    template <class Io>
    void Sync(Io& io) {
        io(type);
        io(convention);
        io(bitsPerChannel);
        io(isSigned);
    }
};

struct MipMapInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t offset = 0;
    static constexpr size_t kMinFileSize = 12;
    static constexpr bool kNoRefs = true;
    template <class Io>
    void Sync(Io& io) {
        io(width);
        io(height);
        io(offset);
    }
};

/// The pixel format and mipmap layout shared by the pixel-data blocks.
class TextureRenderData : public NiObject {
public:
    uint32_t pixelFormat = 0;
    uint8_t bitsPerPixel = 0;
    int32_t rendererHint = 0;
    uint32_t extraData = 0;
    uint8_t flags = 0;
    uint32_t tiling = 0;
    // A fixed four: the file holds no count for them, so all four are stored even when some are
    // unused.
    PixelChannel channels[4];
    BlockRef paletteRef;
    uint32_t numMipmaps = 0;
    uint32_t bytesPerPixel = 0;
    std::vector<MipMapInfo> mipmaps;

    template <class Io>
    void Sync(Io& io) {
        io(pixelFormat);
        io(bitsPerPixel);
        io(rendererHint);
        io(extraData);
        io(flags);
        io(tiling);
        for (PixelChannel& c : channels) io(c);
        io(paletteRef);
        // The count sits before another field: written from the list's length.
        if constexpr (Io::kWriting) numMipmaps = static_cast<uint32_t>(mipmaps.size());
        io(numMipmaps);
        io(bytesPerPixel);
        // Uses the count set or read two steps earlier. With three mipmaps the file holds the 3,
        // then bytesPerPixel, then three 12-byte entries.
        io.Array(numMipmaps, mipmaps);
    }

protected:
    /// `numFaces` faces of `numPixels` bytes each, as one run. The reader checks the whole
    /// run against the bytes left; the writer writes exactly the counted bytes.
    template <class Io>
    void SyncPixels(Io& io, uint32_t numPixels, uint32_t numFaces, std::vector<uint8_t>& pixels) {
        // The cast widens before the multiplication. In 32 bits, 0x80000000 bytes times 2 faces
        // would wrap to 0 and the check against the bytes left would pass on a wrong size.
        io.Array(static_cast<uint64_t>(numPixels) * numFaces, pixels);
    }
};

class NiPixelData : public TextureRenderData {
    NI_BLOCK(NiPixelData, "NiPixelData")
public:
    // Unlike numMipmaps, these two counts are not refreshed from the list on write. Code that
    // replaces pixelData must set them so that numPixels times numFaces equals its size; 1024
    // bytes for each of 6 faces means 6144 bytes.
    uint32_t numPixels = 0;
    uint32_t numFaces = 0;
    std::vector<uint8_t> pixelData;

    template <class Io>
    void Sync(Io& io) {
        TextureRenderData::Sync(io);
        io(numPixels);
        io(numFaces);
        SyncPixels(io, numPixels, numFaces, pixelData);
    }
};

class NiPersistentSrcTextureRendererData : public TextureRenderData {
    NI_BLOCK(NiPersistentSrcTextureRendererData, "NiPersistentSrcTextureRendererData")
public:
    uint32_t numPixels = 0;
    // Stored and written back, but it plays no part in the length of the pixel run, which comes
    // from numPixels and numFaces alone.
    uint32_t padNumPixels = 0;
    uint32_t numFaces = 0;
    uint32_t platform = 0;
    std::vector<uint8_t> pixelData;

    template <class Io>
    void Sync(Io& io) {
        TextureRenderData::Sync(io);
        io(numPixels);
        io(padNumPixels);
        io(numFaces);
        io(platform);
        // The fields before the run differ from those of NiPixelData, which is why the two blocks
        // share only this last step and the base.
        SyncPixels(io, numPixels, numFaces, pixelData);
    }
};

// ---------------------------------------------------------------------------------------
// Dynamic effects and lights

class NiDynamicEffect : public NiAVObject {
public:
    uint8_t switchState = 0;
    BlockRefArray<NiNode> affectedNodeRefs;

    template <class Io>
    void Sync(Io& io) {
        NiAVObject::Sync(io);
        // From stream 130 on, neither field exists, and a light goes straight from its NiAVObject
        // fields to its dimmer. Unlike the effect list in NiNode, this test does not look at the
        // user version.
        if (io.version().Stream() < 130) {
            io(switchState);
            io(affectedNodeRefs);
        }
    }
};

/// A plane as its normal and its constant.
struct NiPlane {
    Vector3 normal;
    float constant = 0.0f;
    // Twelve bytes for the normal and four for the constant.
    static constexpr size_t kMinFileSize = 16;
    static constexpr bool kNoRefs = true;
    template <class Io>
    void Sync(Io& io) {
        io(normal);
        io(constant);
    }
};

class NiTextureEffect : public NiDynamicEffect {
    NI_BLOCK(NiTextureEffect, "NiTextureEffect")
public:
    Matrix3 modelProjectionMatrix;
    Vector3 modelProjectionTranslation;
    uint32_t textureFiltering = 0;
    uint32_t textureClamping = 0;
    uint32_t textureType = 0;
    uint32_t coordinateGenerationType = 0;
    BlockRef sourceTextureRef;
    uint8_t enablePlane = 0;
    NiPlane plane;

    template <class Io>
    void Sync(Io& io) {
        NiDynamicEffect::Sync(io);
        io(modelProjectionMatrix);
        io(modelProjectionTranslation);
        io(textureFiltering);
        io(textureClamping);
        io(textureType);
        io(coordinateGenerationType);
        io(sourceTextureRef);
        io(enablePlane);
        // The plane is in the file even when enablePlane is 0, so it must not be made conditional
        // on that byte.
        io(plane);
    }
};

class NiLight : public NiDynamicEffect {
public:
    // A light created in code starts at 0 with this field, as nothing but a read or the caller
    // sets it.
    float dimmer = 0.0f;
    Color3 ambientColor;
    Color3 diffuseColor;
    Color3 specularColor;

    template <class Io>
    void Sync(Io& io) {
        NiDynamicEffect::Sync(io);
        io(dimmer);
        io(ambientColor);
        io(diffuseColor);
        io(specularColor);
    }
};

// Adds nothing to NiLight, whose Sync gives the complete layout; the directional light is the
// same.
class NiAmbientLight : public NiLight {
    NI_BLOCK(NiAmbientLight, "NiAmbientLight")
};

class NiDirectionalLight : public NiLight {
    NI_BLOCK(NiDirectionalLight, "NiDirectionalLight")
};

class NiPointLight : public NiLight {
    NI_BLOCK(NiPointLight, "NiPointLight")
public:
    float constantAttenuation = 0.0f;
    float linearAttenuation = 0.0f;
    float quadraticAttenuation = 0.0f;

    template <class Io>
    void Sync(Io& io) {
        NiLight::Sync(io);
        io(constantAttenuation);
        io(linearAttenuation);
        io(quadraticAttenuation);
    }
};

// Also a NiPointLight, so BlockCast<NiPointLight> matches it, and its attenuation values precede
// the cone fields in the file.
class NiSpotLight : public NiPointLight {
    NI_BLOCK(NiSpotLight, "NiSpotLight")
public:
    // The outer angle is stored before the inner. Both are floats, so swapping the two lines would
    // still load but would silently exchange the values.
    float outerSpotAngle = 0.0f;
    float innerSpotAngle = 0.0f;
    float exponent = 0.0f;

    template <class Io>
    void Sync(Io& io) {
        NiPointLight::Sync(io);
        io(outerSpotAngle);
        io(innerSpotAngle);
        io(exponent);
    }
};

// Derives from NiObjectNET rather than NiAVObject, so it has no flags, transform or collision:
// just a name, extra data and a controller.
class NiSequenceStreamHelper : public NiObjectNET {
    NI_BLOCK(NiSequenceStreamHelper, "NiSequenceStreamHelper")
};

}  // namespace kelvane
