// One NIF file in memory: the header and the blocks it owns, with load, save and the
// block-graph edits that keep every reference consistent.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "nif/Header.h"
#include "nif/utils/Math.h"

namespace kelvane {

class NiNode;
class NiShape;
class NiShader;

/// Results of NifDocument::Load.
enum LoadResult : int {
    kLoadOk = 0,
    kLoadNotNif = 1,        ///< stream not open, or no known magic in the first line
    kLoadUnsupported = 2,   ///< not 20.2.0.7 or later with user version 11 or 12
    kLoadDamaged = 3,       ///< cut short, a block whose size disagrees with its read, a bad table
};

/// Results of NifDocument::Save.
enum SaveResult : int { kSaveOk = 0, kSaveFailed = 1 };

struct LoadOptions {
    bool terrainFile = false;  ///< terrain LOD meshes (.bto, .btr)
};

struct SaveOptions {
    bool pruneOnSave = false;
    bool sortOnSave = false;
};

class NifDocument {
public:
    NiHeader header;
    std::vector<std::unique_ptr<NiObject>> blockList;
    bool loaded = false;
    bool hasUnknownBlocks = false;
    bool terrainFile = false;

    /// Where each block started in the bytes last loaded, and how many bytes followed the
    /// footer there (left by editors that rewrote a file without truncating it).
    std::vector<size_t> loadedBlockOffsets;
    size_t trailingBytes = 0;

    NifDocument();
    NifDocument(const NifDocument&) = delete;
    NifDocument& operator=(const NifDocument&) = delete;

    /// Reads a whole file. On any failure the document is left empty.
    int Load(std::istream& in, const LoadOptions& options = {});
    int Load(std::span<const uint8_t> bytes, const LoadOptions& options = {});
    /// Writes the document. Runs the pre-save fix-ups (and the optional steps) first.
    int Save(std::ostream& out, const SaveOptions& options = {});
    /// Saves into memory; `blockOffsets`, when given, receives each block's offset.
    int SaveToMemory(std::vector<uint8_t>& out, const SaveOptions& options = {},
                     std::vector<size_t>* blockOffsets = nullptr);

    /// Discards everything the document held.
    void Reset();
    uint32_t NumBlocks() const { return static_cast<uint32_t>(blockList.size()); }
    /// The block at `index`, or null when the index is out of range.
    NiObject* GetBlock(int64_t index) const {
        return index >= 0 && static_cast<size_t>(index) < blockList.size() ? blockList[static_cast<size_t>(index)].get()
                                                                           : nullptr;
    }
    template <class T>
    T* GetBlock(int64_t index) const {
        return BlockCast<T>(GetBlock(index));
    }
    /// Index of `block` in the list, -1 when it is not there.
    int32_t IndexOf(const NiObject* block) const;

    // Block-graph edits. Out-of-range indices are ignored.
    int32_t AddBlock(std::unique_ptr<NiObject> block);
    int32_t ReplaceBlock(int32_t index, std::unique_ptr<NiObject> block);
    void DeleteBlock(int32_t index);
    void DeleteBlocksOfType(const std::string& typeName);
    void SwapBlocks(int32_t a, int32_t b);
    void ReorderBlocks(std::vector<std::pair<int32_t, int32_t>> pairs);
    bool IsBlockReferenced(int32_t index) const;
    void DeleteUnreferencedBlocks(int32_t rootIndex, bool& deletedAny);
    int32_t AddNodeUnderRoot(const std::string& name, const TransformTRS& transform);

    /// Every child and pointer reference of every block (for remaps).
    void ForEachReference(const std::function<void(int32_t&)>& fn);

    // Fix-ups run by Load and Save.
    /// kLoadOk, or kLoadDamaged when the blocks disagree in a way no fix-up can mend
    /// without losing data (the load then fails and the document is left empty).
    int PostLoad();
    void PreSave();
    void PruneOnSave();
    void SortBlocks();

private:
    void DropTypeIfUnused(int32_t index);
    std::vector<uint8_t> ReferencedMask() const;
};

// Shape and root queries.
std::vector<NiShape*> GetShapes(const NifDocument& doc);
std::vector<std::string> GetShapeNames(const NifDocument& doc);
NiNode* GetRootNode(const NifDocument& doc);
NiShader* GetShaderProperty(const NifDocument& doc, const NiShape* shape);

}  // namespace kelvane
