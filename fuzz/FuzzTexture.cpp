// Fuzz target over the texture readers and fixes: bytes -> DDS and TGA reading, decoding
// of every surface, and the fixes, whose every result must read back and need no second
// fix. Any refusal must come as a reason, never as a crash or a read past the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "texture/Dds.h"
#include "texture/Fix.h"
#include "texture/Pixels.h"
#include "texture/Tga.h"

using namespace kelvane;

namespace {

[[noreturn]] void Abort(const char* what, const std::string& detail) {
    std::fprintf(stderr, "texture property violated: %s: %s\n", what, detail.c_str());
    std::abort();
}

/// Fixes must be idempotent: a result, fixed again with the same options, is unchanged.
void CheckFix(const TextureFix& fix, const TextureFixOptions& options, const char* what) {
    if (!fix.changed) return;
    DdsTexture back;
    const std::string why = ReadDds(fix.bytes, back);
    if (!why.empty()) Abort(what, "the fixed texture does not read: " + why);
    const TextureFix again = FixDdsTexture(fix.bytes, options);
    if (again.changed) Abort(what, "a fixed texture was changed by a second fix");
    if (!again.error.empty()) Abort(what, "a fixed texture was refused by a second fix: " + again.error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    DdsTexture texture;
    if (ReadDds(bytes, texture).empty()) {
        std::vector<uint8_t> rgba;
        // Decoding is bounded by the pixels: only small textures are decoded whole.
        for (uint32_t layer = 0; layer < texture.layers && layer < 8; ++layer)
            for (uint32_t mip = 0; mip < texture.mipCount; ++mip)
                if (uint64_t(texture.MipWidth(mip)) * texture.MipHeight(mip) <= (1u << 16))
                    if (!DecodeRgba8(texture.format, texture.Surface(layer, mip), texture.MipWidth(mip),
                                     texture.MipHeight(mip), rgba))
                        Abort("decode", "a surface that the reader sized does not decode");
    }
    if (texture.data.size() <= (1u << 18)) {
        for (const bool resize : {false, true}) {
            TextureFixOptions options;
            options.resize = resize;
            CheckFix(FixDdsTexture(bytes, options), options, resize ? "DDS fix (resize)" : "DDS fix");
        }
    }
    TgaImage image;
    if (ReadTga(bytes, image).empty()) {
        if (image.bgra.size() != size_t(image.width) * image.height * 4) Abort("TGA", "pixels of the wrong size");
        if (image.bgra.size() <= (1u << 18)) CheckFix(ConvertTgaTexture(bytes, {}), {}, "TGA conversion");
    }
    return 0;
}
