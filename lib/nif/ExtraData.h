// Extra-data blocks: named values attached to scene objects through their extra-data
// list. None of them refers to another block; they are read and written so that they
// survive conversion, and the string values are looked at by the conversion.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "nif/Io.h"

namespace kelvane {

class NifDocument;
class NiObjectNET;

/// A plain sized string (uint32 length, bytes) held inside a block, not in the string table.
struct SizedText {
    std::string text;
    static constexpr size_t kMinFileSize = 4;
    static constexpr bool kNoRefs = true;
    template <class Io>
    void Sync(Io& io) {
        io.SizedString(text);
    }
    friend bool operator==(const SizedText&, const SizedText&) = default;
};

/// The base of the named extra data.
class NiExtraData : public NiObject {
public:
    NiStringIndex name;

    const std::string& GetName() const { return name.text; }
    void SetName(std::string text) { name.text = std::move(text); }

    template <class Io>
    void Sync(Io& io) {
        NiObject::Sync(io);
        io(name);
    }
};

/// The base of the extra data that carries no name.
class BSExtraData : public NiObject {};

class NiBinaryExtraData : public NiExtraData {
    NI_BLOCK(NiBinaryExtraData, "NiBinaryExtraData")
public:
    uint32_t size = 0;
    std::vector<uint8_t> data;

    template <class Io>
    void Sync(Io& io) {
        NiExtraData::Sync(io);
        io.Counted(size, data);
    }
};

class NiFloatExtraData : public NiExtraData {
    NI_BLOCK(NiFloatExtraData, "NiFloatExtraData")
public:
    float value = 0.0f;

    template <class Io>
    void Sync(Io& io) {
        NiExtraData::Sync(io);
        io(value);
    }
};

class NiIntegerExtraData : public NiExtraData {
    NI_BLOCK(NiIntegerExtraData, "NiIntegerExtraData")
public:
    uint32_t value = 0;

    template <class Io>
    void Sync(Io& io) {
        NiExtraData::Sync(io);
        io(value);
    }
};

/// The object's flag set (animated, havok, ragdoll, ...).
class BSXFlags : public NiIntegerExtraData {
    NI_BLOCK(BSXFlags, "BSXFlags")
};

class NiFloatsExtraData : public NiExtraData {
    NI_BLOCK(NiFloatsExtraData, "NiFloatsExtraData")
public:
    uint32_t count = 0;
    std::vector<float> values;

    template <class Io>
    void Sync(Io& io) {
        NiExtraData::Sync(io);
        io.Counted(count, values);
    }
};

class NiIntegersExtraData : public NiExtraData {
    NI_BLOCK(NiIntegersExtraData, "NiIntegersExtraData")
public:
    uint32_t count = 0;
    std::vector<uint32_t> values;

    template <class Io>
    void Sync(Io& io) {
        NiExtraData::Sync(io);
        io.Counted(count, values);
    }
};

class BSWArray : public NiExtraData {
    NI_BLOCK(BSWArray, "BSWArray")
public:
    uint32_t count = 0;
    std::vector<int32_t> values;

    template <class Io>
    void Sync(Io& io) {
        NiExtraData::Sync(io);
        io.Counted(count, values);
    }
};

class BSEyeCenterExtraData : public NiExtraData {
    NI_BLOCK(BSEyeCenterExtraData, "BSEyeCenterExtraData")
public:
    uint32_t count = 0;
    std::vector<float> values;

    template <class Io>
    void Sync(Io& io) {
        NiExtraData::Sync(io);
        io.Counted(count, values);
    }
};

class NiBooleanExtraData : public NiExtraData {
    NI_BLOCK(NiBooleanExtraData, "NiBooleanExtraData")
public:
    uint8_t value = 0;

    template <class Io>
    void Sync(Io& io) {
        NiExtraData::Sync(io);
        io(value);
    }
};

class BSDistantObjectLargeRefExtraData : public NiExtraData {
    NI_BLOCK(BSDistantObjectLargeRefExtraData, "BSDistantObjectLargeRefExtraData")
public:
    uint8_t value = 0;

    template <class Io>
    void Sync(Io& io) {
        NiExtraData::Sync(io);
        io(value);
    }
};

class NiVectorExtraData : public NiExtraData {
    NI_BLOCK(NiVectorExtraData, "NiVectorExtraData")
public:
    Vector4 value;

    template <class Io>
    void Sync(Io& io) {
        NiExtraData::Sync(io);
        io(value);
    }
};

class NiColorExtraData : public NiExtraData {
    NI_BLOCK(NiColorExtraData, "NiColorExtraData")
public:
    Color4 value;

    template <class Io>
    void Sync(Io& io) {
        NiExtraData::Sync(io);
        io(value);
    }
};

class NiStringExtraData : public NiExtraData {
    NI_BLOCK(NiStringExtraData, "NiStringExtraData")
public:
    NiStringIndex value;

    const std::string& GetValue() const { return value.text; }
    void SetValue(std::string text) { value.text = std::move(text); }

    template <class Io>
    void Sync(Io& io) {
        NiExtraData::Sync(io);
        io(value);
    }
};

class NiStringsExtraData : public NiExtraData {
    NI_BLOCK(NiStringsExtraData, "NiStringsExtraData")
public:
    uint32_t count = 0;
    std::vector<SizedText> values;

    template <class Io>
    void Sync(Io& io) {
        NiExtraData::Sync(io);
        io.Counted(count, values);
    }
};

class BSBehaviorGraphExtraData : public NiExtraData {
    NI_BLOCK(BSBehaviorGraphExtraData, "BSBehaviorGraphExtraData")
public:
    NiStringIndex graphName;
    uint8_t flag = 0;

    template <class Io>
    void Sync(Io& io) {
        NiExtraData::Sync(io);
        io(graphName);
        io(flag);
    }
};

class BSPositionData : public NiExtraData {
    NI_BLOCK(BSPositionData, "BSPositionData")
public:
    uint32_t count = 0;
    /// Kept as stored (half floats in the files seen so far).
    std::vector<uint16_t> values;

    template <class Io>
    void Sync(Io& io) {
        NiExtraData::Sync(io);
        io.Counted(count, values);
    }
};

class BSBound : public NiExtraData {
    NI_BLOCK(BSBound, "BSBound")
public:
    Vector3 center;
    Vector3 extent;

    template <class Io>
    void Sync(Io& io) {
        NiExtraData::Sync(io);
        io(center);
        io(extent);
    }
};

/// How the object shows in the inventory.
class BSInvMarker : public NiExtraData {
    NI_BLOCK(BSInvMarker, "BSInvMarker")
public:
    uint16_t rotationX = 0;
    uint16_t rotationY = 0;
    uint16_t rotationZ = 0;
    float zoom = 0.0f;

    template <class Io>
    void Sync(Io& io) {
        NiExtraData::Sync(io);
        io(rotationX);
        io(rotationY);
        io(rotationZ);
        io(zoom);
    }
};

/// One place an actor can use a piece of furniture. Its form depends on the user version:
/// 16 bytes up to user version 11, 20 bytes after.
struct FurniturePosition {
    Vector3 offset;
    // User version 11 and below.
    uint16_t orientation = 0;
    uint8_t positionRef1 = 0;
    uint8_t positionRef2 = 0;
    // User version 12 and above.
    float heading = 0.0f;
    uint16_t animationType = 0;
    uint16_t entryProperties = 0;

    static constexpr size_t kMinFileSize = 16;
    static constexpr bool kNoRefs = true;
    template <class Io>
    void Sync(Io& io) {
        io(offset);
        if (io.version().User() <= 11) {
            io(orientation);
            io(positionRef1);
            io(positionRef2);
        } else {
            io(heading);
            io(animationType);
            io(entryProperties);
        }
    }
};

/// Not registered itself; the furniture-marker node shares its form.
class BSFurnitureMarker : public NiExtraData {
    NI_BLOCK(BSFurnitureMarker, "BSFurnitureMarker")
public:
    uint32_t count = 0;
    std::vector<FurniturePosition> positions;

    template <class Io>
    void Sync(Io& io) {
        NiExtraData::Sync(io);
        io.Counted(count, positions);
    }
};

class BSFurnitureMarkerNode : public BSFurnitureMarker {
    NI_BLOCK(BSFurnitureMarkerNode, "BSFurnitureMarkerNode")
};

/// Points and normals where decals may be placed: one count for both lists.
struct DecalVectorBlock {
    uint16_t numVectors = 0;
    std::vector<Vector3> points;
    std::vector<Vector3> normals;

    static constexpr size_t kMinFileSize = 2;
    static constexpr bool kNoRefs = true;
    template <class Io>
    void Sync(Io& io) {
        // The count written is the number of points; the normals follow it.
        io.Counted(numVectors, points);
        io.Array(numVectors, normals);
    }
};

class BSDecalPlacementVectorExtraData : public NiFloatExtraData {
    NI_BLOCK(BSDecalPlacementVectorExtraData, "BSDecalPlacementVectorExtraData")
public:
    uint16_t numVectorBlocks = 0;
    std::vector<DecalVectorBlock> vectorBlocks;

    template <class Io>
    void Sync(Io& io) {
        NiFloatExtraData::Sync(io);
        io.Counted(numVectorBlocks, vectorBlocks);
    }
};

struct BoneLOD {
    uint32_t distance = 0;
    NiStringIndex boneName;
    static constexpr size_t kMinFileSize = 8;
    template <class Io>
    void Sync(Io& io) {
        io(distance);
        io(boneName);
    }
};

class BSBoneLODExtraData : public NiExtraData {
    NI_BLOCK(BSBoneLODExtraData, "BSBoneLODExtraData")
public:
    uint32_t count = 0;
    std::vector<BoneLOD> boneLODs;

    template <class Io>
    void Sync(Io& io) {
        NiExtraData::Sync(io);
        io.Counted(count, boneLODs);
    }
};

struct TextKey {
    float time = 0.0f;
    NiStringIndex value;
    static constexpr size_t kMinFileSize = 8;
    template <class Io>
    void Sync(Io& io) {
        io(time);
        io(value);
    }
};

class NiTextKeyExtraData : public NiExtraData {
    NI_BLOCK(NiTextKeyExtraData, "NiTextKeyExtraData")
public:
    uint32_t count = 0;
    std::vector<TextKey> textKeys;

    template <class Io>
    void Sync(Io& io) {
        NiExtraData::Sync(io);
        io.Counted(count, textKeys);
    }
};

/// A point other meshes attach to, named by its parent bone and its own name.
struct ConnectPoint {
    SizedText parentName;
    SizedText pointName;
    /// Quaternion, stored w, x, y, z as four floats.
    Vector4 rotation;
    Vector3 translation;
    float scale = 0.0f;

    static constexpr size_t kMinFileSize = 40;
    static constexpr bool kNoRefs = true;
    template <class Io>
    void Sync(Io& io) {
        io(parentName);
        io(pointName);
        io(rotation);
        io(translation);
        io(scale);
    }
};

class BSConnectPointParents : public NiExtraData {
    NI_BLOCK(BSConnectPointParents, "BSConnectPoint::Parents")
public:
    uint32_t count = 0;
    std::vector<ConnectPoint> connectPoints;

    template <class Io>
    void Sync(Io& io) {
        NiExtraData::Sync(io);
        io.Counted(count, connectPoints);
    }
};

class BSConnectPointChildren : public NiExtraData {
    NI_BLOCK(BSConnectPointChildren, "BSConnectPoint::Children")
public:
    uint8_t flag = 0;
    uint32_t count = 0;
    std::vector<SizedText> targets;

    template <class Io>
    void Sync(Io& io) {
        NiExtraData::Sync(io);
        io(flag);
        io.Counted(count, targets);
    }
};

/// One combined object of the shared geometry: raw entries carried through unread.
struct CombinedGeomData {
    uint32_t value1 = 0;
    uint32_t numEntries8 = 0;
    std::vector<uint64_t> entries8;
    uint32_t numEntries72 = 0;
    /// `numEntries72` records of 72 bytes, one after another.
    std::vector<uint8_t> entries72;
    uint32_t value2 = 0;
    uint32_t value3 = 0;

    static constexpr size_t kEntry72Size = 72;
    static constexpr size_t kMinFileSize = 20;
    static constexpr bool kNoRefs = true;
    template <class Io>
    void Sync(Io& io) {
        io(value1);
        io.Counted(numEntries8, entries8);
        // Written from the raw bytes held, counted in whole records.
        if constexpr (Io::kWriting) numEntries72 = static_cast<uint32_t>(entries72.size() / kEntry72Size);
        io(numEntries72);
        io.Array(static_cast<uint64_t>(numEntries72) * kEntry72Size, entries72);
        io(value2);
        io(value3);
    }
};

class BSPackedCombinedSharedGeomDataExtra : public NiExtraData {
    NI_BLOCK(BSPackedCombinedSharedGeomDataExtra, "BSPackedCombinedSharedGeomDataExtra")
public:
    /// The packed-vertex descriptor of the combined geometry, kept as its 64 stored bits.
    uint64_t vertexDesc = 0;
    uint32_t values[4] = {0, 0, 0, 0};
    uint32_t numData = 0;
    std::vector<uint64_t> objects;
    std::vector<CombinedGeomData> combined;

    template <class Io>
    void Sync(Io& io) {
        NiExtraData::Sync(io);
        io(vertexDesc);
        for (uint32_t& v : values) io(v);
        // One count for both lists: the object list sets it, the records follow it.
        io.Counted(numData, objects);
        io.Array(numData, combined);
    }
};

class BSClothExtraData : public BSExtraData {
    NI_BLOCK(BSClothExtraData, "BSClothExtraData")
public:
    uint32_t size = 0;
    std::vector<uint8_t> data;

    template <class Io>
    void Sync(Io& io) {
        BSExtraData::Sync(io);
        io.Counted(size, data);
    }
};

/// The text that exempts a shape from losing geometry the conversion would drop.
inline constexpr std::string_view kOptimizeKeepMarker = "NiOptimizeKeep";

/// How many entries of `object`'s extra-data list resolve in `doc` to a string extra data
/// whose value contains the marker anywhere. Unresolvable entries are skipped.
int CountOptimizeKeepMarkers(const NifDocument& doc, const NiObjectNET& object);
/// Whether `object` carries at least one such marker.
inline bool HasOptimizeKeep(const NifDocument& doc, const NiObjectNET& object) {
    return CountOptimizeKeepMarkers(doc, object) > 0;
}

}  // namespace kelvane
