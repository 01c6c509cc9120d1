// Scene-graph blocks: the named and placed base classes, nodes, cameras, textures, lights.
#pragma once

#include "nif/Io.h"

namespace kelvane {

class NiExtraData;
class NiProperty;
class NiDynamicEffect;
class NiAVObject;

/// A named block: the base of nearly every scene block.
class NiObjectNET : public NiObject {
public:
    /// Set by the lighting shader only: the block then stores its shader type first.
    bool hasShaderType = false;
    uint32_t shaderType = 0;
    NiStringIndex name;
    BlockRefArray<NiExtraData> extraDataRefs;
    BlockRef controllerRef;

    template <class Io>
    void Sync(Io& io) {
        NiObject::Sync(io);
        if (hasShaderType && io.version().User() >= 12) io(shaderType);
        io(name);
        io(extraDataRefs);
        io(controllerRef);
    }
};

/// A block placed in the scene: flags, transform, properties and collision.
class NiAVObject : public NiObjectNET {
public:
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
            io.template As<uint16_t>(flags);
        }
        io(transform);
        if (io.version().Stream() <= 34) io(propertyRefs);
        if (io.version().File() > 0x0A0000FF) io(collisionRef);
    }
};

class NiNode : public NiAVObject {
    NI_BLOCK(NiNode, "NiNode")
public:
    BlockRefArray<NiAVObject> childRefs;
    BlockRefArray<NiDynamicEffect> effectRefs;

    template <class Io>
    void Sync(Io& io) {
        NiAVObject::Sync(io);
        io(childRefs);
        if (io.version().User() <= 12 && io.version().Stream() < 130) io(effectRefs);
    }
};

class BSFadeNode : public NiNode {
    NI_BLOCK(BSFadeNode, "BSFadeNode")
};

}  // namespace kelvane
