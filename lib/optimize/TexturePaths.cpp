/*
 * Replaces texture paths inside a mesh held in memory and hands back new bytes only after two
 * checks. RetargetTexturePaths edits the loaded document through the pointers TexturePathsOf
 * gives, confirms that the untouched input saves back identically, then saves the edited document
 * and loads it again to compare its paths. A refusal leaves the reason in error and changed unset.
 */
#include "optimize/TexturePaths.h"

#include "nif/RoundTrip.h"
#include "nif/Shaders.h"

namespace kelvane {

// The pointers lead into the blocks themselves, so writing through one edits the document, and
// they hold only while the document and its texture lists stay in place. Block order makes lists
// from two loads comparable entry by entry.
std::vector<std::string*> TexturePathsOf(NifDocument& doc) {
    std::vector<std::string*> paths;
    for (uint32_t i = 0; i < doc.NumBlocks(); ++i) {
        NiObject* block = doc.GetBlock(i);
        if (auto* set = BlockCast<BSShaderTextureSet>(block)) {
            for (auto& t : set->textures) paths.push_back(&t);
        } else if (auto* effect = BlockCast<BSEffectShaderProperty>(block)) {
            paths.push_back(&effect->sourceTexture);
            for (std::string* t : effect->OtherTextures()) paths.push_back(t);
        } else if (auto* sky = BlockCast<BSSkyShaderProperty>(block)) {
            paths.push_back(&sky->sourceTexture);
        } else if (auto* oldSky = BlockCast<SkyShaderProperty>(block)) {
            paths.push_back(&oldSky->fileName);
        } else if (auto* tile = BlockCast<TileShaderProperty>(block)) {
            paths.push_back(&tile->fileName);
        } else if (auto* grass = BlockCast<TallGrassShaderProperty>(block)) {
            paths.push_back(&grass->fileName);
        }
    }
    return paths;
}

RetargetResult RetargetTexturePaths(std::span<const uint8_t> bytes, bool terrainFile,
                                    const std::function<std::optional<std::string>(const std::string&)>& newPath) {
    RetargetResult result;
    LoadOptions options;
    options.terrainFile = terrainFile;
    options.asRead = true;
    NifDocument doc;
    const LoadResult loaded = doc.Load(bytes, options);
    if (loaded != kLoadOk) {
        result.error = std::string("it does not load (") + LoadResultText(loaded) + ")";
        return result;
    }
    std::vector<std::string> expected;
    for (std::string* path : TexturePathsOf(doc)) {
        // No answer, or the same path again, counts as no replacement.
        if (auto to = newPath(*path); to && *to != *path) {
            result.replaced.emplace_back(*path, *to);
            *path = *to;
        }
        // Unchanged paths are listed too: with a, b, c and b becoming x, expected is a, x, c while
        // replaced holds only the pair b, x.
        expected.push_back(*path);
    }
    // With nothing to replace, both error and bytes stay empty and changed stays unset.
    if (result.replaced.empty()) return result;
    // Only a mesh this program writes back exactly as read is changed, so that nothing but
    // the paths can differ. The check saves a document loaded afresh.
    NifDocument fresh;
    // The first document already carries the new paths, so it would not match the input.
    fresh.Load(bytes, options);
    const RoundTripResult same = CheckRoundTrip(fresh, bytes);
    if (!same.identical) {
        result.error = "it is not written back byte for byte by this program, so it is left as it is";
        result.replaced.clear();
        return result;
    }
    SaveOptions faithful;
    faithful.faithful = true;
    if (doc.SaveToMemory(result.bytes, faithful) != kSaveOk) {
        result.error = "it could not be saved";
        result.replaced.clear();
        return result;
    }
    NifDocument back;
    std::vector<std::string> got;
    if (back.Load(result.bytes, options) == kLoadOk)
        for (std::string* path : TexturePathsOf(back)) got.push_back(*path);
    // At least one path was replaced, so expected is not empty and a failed reload, which leaves
    // got empty, is caught here as well. The block count covers blocks that hold no paths.
    if (got != expected || back.NumBlocks() != doc.NumBlocks()) {
        result.error = "the new bytes do not read back with the new paths; nothing was written";
        result.replaced.clear();
        result.bytes.clear();
        return result;
    }
    result.changed = true;
    return result;
}

}  // namespace kelvane
