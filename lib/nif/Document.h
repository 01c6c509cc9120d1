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

namespace kelvane {

/// What NifDocument::Load answers.
enum LoadResult : int {
    kLoadOk = 0,
    kLoadNotNif = 1,  ///< stream not open, or no known magic in the first line
    kLoadUnsupported = 2,  ///< not 20.2.0.7 or later with user version 11 or 12
    kLoadDamaged = 3,  ///< cut short, a block whose size disagrees with its read, a bad table
};

/// The text every message uses for a load result ("not a NIF file", ...).
const char* LoadResultText(LoadResult result);

/// What NifDocument::Save answers.
enum SaveResult : int { kSaveOk = 0, kSaveFailed = 1 };

struct LoadOptions {
    bool terrainFile = false;  ///< terrain LOD meshes (.bto, .btr)
    /// Skips the load fix-ups that change what was read (texture paths normalised,
    /// triangles past the vertex count dropped), so that a faithful save gives the file
    /// back. Such a document is for inspection, not for the passes.
    bool asRead = false;
};

/// What a faithful save kept as read that a normal save would have changed.
struct FaithfulSaveNotes {
    uint32_t emptyRefs = 0;  ///< empty (-1) entries of reference lists
    std::vector<uint32_t> blocksWithEmptyRefs;
    uint32_t unusedStrings = 0;  ///< string-table entries no block uses
    bool stringOrderKept = false;  ///< a normal save would order the table by first use
    bool maxStringLenKept = false;  ///< the stored longest-string length was not the real one
    size_t blockSizeTableAt = 0;  ///< where the block-size table was written; 0 for none
    /// Whether a normal save of the same document would write the same bytes.
    bool NormalSaveSame() const {
        return emptyRefs == 0 && unusedStrings == 0 && !stringOrderKept && !maxStringLenKept;
    }
};

struct SaveOptions {
    bool pruneOnSave = false;
    bool sortOnSave = false;
    /// Writes the document exactly as it was read: reference lists keep their empty (-1)
    /// entries and the string table its order, unused entries and longest-length field.
    /// Pruning and sorting are not done. Meant for a freshly loaded document, to prove
    /// that every block was read and written completely; the document is not changed.
    bool faithful = false;
    /// Filled by a faithful save, when given.
    FaithfulSaveNotes* notes = nullptr;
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
    /// Why the last Load failed, in words ("unsupported version 20.0.0.5", "cut short at
    /// byte 1234"); empty after a successful load.
    std::string loadError;
    /// Why the last save failed ("block 3 (NiTriShapeData): 70000 triangles, more than a
    /// 16-bit count holds (65535)"); empty after a save that succeeded.
    std::string saveError;

    NifDocument();
    NifDocument(const NifDocument&) = delete;
    NifDocument& operator=(const NifDocument&) = delete;

    /// Reads a whole file. On any failure the document is left empty.
    LoadResult Load(std::istream& in, const LoadOptions& options = {});
    LoadResult Load(std::span<const uint8_t> bytes, const LoadOptions& options = {});
    /// Writes the document. Runs the pre-save fix-ups (and the optional steps) first.
    SaveResult Save(std::ostream& out, const SaveOptions& options = {});
    /// Saves into memory; `blockOffsets`, when given, receives each block's offset.
    SaveResult SaveToMemory(std::vector<uint8_t>& out, const SaveOptions& options = {},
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

    /// Every child and pointer reference of every block (for remaps).
    void ForEachReference(const std::function<void(int32_t&)>& fn);

    // The game-specific fix-ups Load and Save run; nif/Fixups.h lists their steps in order
    // (they are defined there, beside the block families they know).
    /// kLoadOk, or kLoadDamaged when the blocks disagree in a way no fix-up can mend
    /// without losing data (the load then fails and the document is left empty).
    LoadResult PostLoad(bool asRead = false);
    /// With `keepStringTable` the string table stays as read (a faithful save).
    void PreSave(bool keepStringTable = false);
    void PruneOnSave();
    void SortBlocks();

private:
    void DropTypeIfUnused(int32_t index);
};

}  // namespace kelvane
