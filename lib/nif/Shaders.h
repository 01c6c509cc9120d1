// Render-state blocks: shader properties, legacy shaders, classic properties, texture sets.
#pragma once

#include "nif/Nodes.h"

namespace kelvane {

class NiProperty : public NiObjectNET {};

/// The base of every shader block a shape can name as its shader property.
class NiShader : public NiProperty {};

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
