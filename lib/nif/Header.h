// The file header: version, export strings, block-type, block-size and string tables.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "nif/Object.h"

namespace kelvane {

class NiHeader : public NiObject {
public:
    bool valid = false;  ///< true after a complete, successful Get
    bool hasMagic = false;  ///< the first line named a known format
    size_t blockSizeTablePos = 0;  ///< where Put wrote the block-size table; 0 for none
    NiFileVersion version;
    std::string creator, exportText1, exportText2, exportText3;
    std::string copyright1, copyright2, copyright3;
    uint32_t numMetadata = 0;
    std::vector<uint8_t> metadata;
    std::vector<std::unique_ptr<NiObject>>* blocks = nullptr;  ///< the document's list, not owned
    uint32_t numBlocks = 0;
    uint16_t numBlockTypes = 0;
    std::vector<std::string> blockTypes;
    std::vector<uint16_t> blockTypeIndices;
    std::vector<uint32_t> blockSizes;
    uint32_t numStrings = 0;
    uint32_t maxStringLen = 0;
    std::vector<std::string> strings;
    uint32_t numGroups = 0;
    std::vector<uint32_t> groups;

    std::string_view BlockName() const override { return "NiHeader"; }
    /// Reads the header. No known magic in the first line leaves `valid` false and reads
    /// nothing more; a header cut short leaves the stream failed and `valid` false.
    void Get(NiInStream& s) override;
    void Put(NiOutStream& s) override;
    std::unique_ptr<NiObject> Clone() const override { return std::make_unique<NiHeader>(*this); }

    /// Empties the block, type and string tables; keeps the version, export strings,
    /// `maxStringLen`, metadata and groups.
    void Clear();
    /// Cuts `text` into at most three pieces for the export strings (creator untouched).
    void SetExportText(const std::string& text);
    std::string GetBlockTypeName(int64_t blockIndex) const;
    uint16_t AddOrFindBlockType(std::string_view name);
    int32_t AddOrFindString(const std::string& text, bool addEmpty);
    std::string GetString(int64_t index) const;
    /// After load: gives every string reference of every block its text.
    void ResolveStringRefs();
    /// Before save: gives every string reference its table index, rebuilding the table
    /// unless `keepTable` (unknown blocks hold indices that cannot be rewritten).
    void RebuildStringTable(bool keepTable);

    /// What keeping the string table as read leaves that a rebuild would change.
    struct KeptTable {
        uint32_t unused = 0;  ///< entries no reference uses
        bool orderKept = false;  ///< used entries not in first-use order (or repeated)
        bool maxLenKept = false;  ///< `maxStringLen` is not the longest entry's length
    };
    /// Before a faithful save: the table stays as read, `maxStringLen` included; a
    /// reference whose entry still holds its text keeps its index (even when an earlier
    /// entry repeats the text), any other finds or adds its text.
    KeptTable KeepStringTable();

    /// Longest piece an export string can hold with its terminator.
    static constexpr size_t kExportPiece = 254;

private:
    /// Calls `fn` with every string reference of every block, when the version keeps
    /// strings in the header's table (and the blocks are attached).
    template <class Fn>
    void ForEachStringRef(Fn&& fn);
};

/// How many bytes from a file's start decide whether it can be a NIF file at all: its first
/// line, which names the format, ends within them.
inline constexpr size_t kNifHeadBytes = 1024;

/// Whether a file starting with `head` (its first kNifHeadBytes bytes, or the whole file
/// when shorter) can be a NIF file: its first line ends within them and names a format the
/// header reader knows. A file refused here fails to load as "not a NIF file", so a reader
/// may stop after these bytes.
bool MayBeNifStart(std::span<const uint8_t> head);

}  // namespace kelvane
