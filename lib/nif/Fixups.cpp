// Steps run after every load and before every save, and the optional save steps.
#include <regex>

#include "nif/Document.h"
#include "nif/Nodes.h"
#include "nif/Shaders.h"
#include "nif/Shape.h"

namespace kelvane {

std::string NormalizeTexturePath(std::string_view path, bool terrainFile) {
    if (path.empty()) return {};
    using std::regex;
    constexpr auto icase = regex::ECMAScript | regex::icase;
    // Every pattern but the first is anchored at the start, so one replacement is all.
    constexpr auto once = std::regex_constants::format_first_only;
    static const regex separators("/+|\\\\+", regex::ECMAScript);
    // Everything up to the first textures folder goes, unless the path already starts
    // with it: a nested textures folder inside the mod's own folder must survive.
    static const regex upToTextures("^(?!textures\\\\)(.*?)\\\\textures\\\\", icase);
    static const regex leadingSeparators("^\\\\+", regex::ECMAScript);
    static const regex noTexturesFolder("^(?!^textures\\\\)", icase);
    static const regex noDataFolder("^(?!^Data\\\\)", icase);

    std::string p = std::regex_replace(std::string(path), separators, "\\");
    p = std::regex_replace(p, upToTextures, "", once);
    p = std::regex_replace(p, leadingSeparators, "", once);
    p = std::regex_replace(p, noTexturesFolder, "textures\\", once);
    if (terrainFile) p = std::regex_replace(p, noDataFolder, "Data\\", once);
    return p;
}

namespace {

void NormalizeInPlace(std::string& path, bool terrainFile) { path = NormalizeTexturePath(path, terrainFile); }

/// Texture paths of every shape's shader: its texture set, and the inline paths of an
/// effect shader.
void NormalizeTexturePaths(NifDocument& doc) {
    for (NiShape* shape : GetShapes(doc)) {
        auto* shader = dynamic_cast<BSShaderProperty*>(GetShaderProperty(doc, shape));
        if (!shader) continue;
        if (auto* set = doc.GetBlock<BSShaderTextureSet>(shader->GetTextureSetRef()))
            for (std::string& t : set->textures) NormalizeInPlace(t, doc.terrainFile);
        if (auto* effect = dynamic_cast<BSEffectShaderProperty*>(shader)) {
            NormalizeInPlace(effect->sourceTexture, doc.terrainFile);
            for (std::string* t : effect->OtherTextures()) NormalizeInPlace(*t, doc.terrainFile);
        }
    }
}

}  // namespace

void NifDocument::PostLoad() {
    header.ResolveStringRefs();
    NormalizeTexturePaths(*this);
}

void NifDocument::PreSave() { header.RebuildStringTable(hasUnknownBlocks); }

void NifDocument::PruneOnSave() {
    for (NiShape* shape : GetShapes(*this)) shape->UpdateBounds();
    if (hasUnknownBlocks) return;
    bool deleted = false;
    DeleteUnreferencedBlocks(IndexOf(GetRootNode(*this)), deleted);
}

void NifDocument::SortBlocks() {}

}  // namespace kelvane
