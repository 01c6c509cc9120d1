// Skyrim's BSA archives: version 104 (the old edition, zlib) and 105 (the Special Edition,
// LZ4 frames) read and written, version 103 (the previous game) read for listing and
// extracting. Knows nothing of what the entries hold, nor of files on disk: the bytes come
// through a ByteSource and go out through a ByteSink (Writer.h).
//
// Opening reads and checks the header and the directory only (every count, offset, length
// and name against the file, each folder and file hash recomputed, the order of both); the
// entries are read and decompressed one at a time on demand, so an archive of 2 GB is
// never held in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::archive {

inline constexpr uint32_t kVersion103 = 103;  ///< the previous game (read only)
inline constexpr uint32_t kVersion104 = 104;  ///< Skyrim, zlib
inline constexpr uint32_t kVersion105 = 105;  ///< Skyrim Special Edition, LZ4 frames

/// Archive flags.
inline constexpr uint32_t kFolderNamesStored = 0x1;
inline constexpr uint32_t kFileNamesStored = 0x2;
inline constexpr uint32_t kCompressedByDefault = 0x4;
inline constexpr uint32_t kXbox360 = 0x40;
inline constexpr uint32_t kEmbeddedNames = 0x100;  ///< 104 and 105 only

/// Content flags.
inline constexpr uint16_t kContentMeshes = 0x1, kContentTextures = 0x2, kContentMenus = 0x4, kContentSounds = 0x8,
                          kContentVoices = 0x10, kContentShaders = 0x20, kContentTrees = 0x40, kContentFonts = 0x80,
                          kContentMisc = 0x100;

/// Random access to an archive's bytes.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t Size() const = 0;
    /// Reads exactly `size` bytes at `offset`; false with the reason in `error`. Safe to call
    /// from several threads at once.
    virtual bool ReadAt(uint64_t offset, uint8_t* out, size_t size, std::string& error) const = 0;
};

/// An archive already in memory.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    uint64_t Size() const override { return bytes_.size(); }
    bool ReadAt(uint64_t offset, uint8_t* out, size_t size, std::string& error) const override;

private:
    std::span<const uint8_t> bytes_;
};

/// One file of an archive, as its records give it.
struct Entry {
    std::string folder;  ///< as stored: code page 1252, lower case, '\\' between folders
    std::string name;  ///< the file's name without its folder
    uint64_t hash = 0;
    uint32_t offset = 0;  ///< where its data starts
    uint32_t storedSize = 0;  ///< bytes of data (embedded name and original size included)
    bool compressed = false;
    /// folder\name (just the name for a file of the root folder).
    std::string Path() const { return folder.empty() ? name : folder + '\\' + name; }
};

/// What an entry read may cost.
struct ReadLimits {
    /// The largest content an entry may state (a bigger one is refused before any memory is taken).
    uint64_t maxEntrySize = 1ull << 30;
};

class Archive {
public:
    /// Reads and checks the header and the directory of the archive `source` holds (which
    /// must outlive this object). False, with the reason in `error` naming the record and
    /// field, for anything damaged, inconsistent or not supported; nothing is kept then.
    bool Open(const ByteSource& source, std::string& error, ReadLimits limits = {});

    uint32_t Version() const { return version_; }
    uint32_t ArchiveFlags() const { return archiveFlags_; }
    uint16_t ContentFlags() const { return contentFlags_; }
    /// The entries in the archive's own order (folders, then files, by hash).
    const std::vector<Entry>& Entries() const { return entries_; }

    /// The size of entry `index`'s content (for a compressed entry the original size it
    /// states, checked against what its data could hold). Reads a few bytes of the entry.
    bool ContentSize(size_t index, uint32_t& size, std::string& error) const;
    /// Reads entry `index` and decompresses it into `content`. Refuses (with the entry's
    /// path and the reason) an embedded name that is not the entry's, a stated size its
    /// data disagrees with, and data that do not decompress.
    bool Read(size_t index, std::vector<uint8_t>& content, std::string& error) const;

private:
    /// Where the entry's payload (after the embedded name) starts, and its length.
    bool Payload(size_t index, uint64_t& start, uint32_t& length, std::string& error) const;
    bool StatedSize(size_t index, uint64_t payload, uint32_t length, uint32_t& size, std::string& error) const;

    const ByteSource* source_ = nullptr;
    ReadLimits limits_;
    uint32_t version_ = 0;
    uint32_t archiveFlags_ = 0;
    uint16_t contentFlags_ = 0;
    std::vector<Entry> entries_;
};

/// Reads the entries `indices` of `archive` on up to `jobs` threads and hands each to
/// `take`, on the calling thread and in the order given; at most a few entries per job are
/// in memory at once. `take` gets the content, or an empty one and the reason; it answers
/// false to stop. False when stopped.
bool ReadEach(const Archive& archive, std::span<const size_t> indices, unsigned jobs,
              const std::function<bool(size_t index, std::vector<uint8_t>& content, const std::string& error)>& take);

// ---- Names ---------------------------------------------------------------------------

/// The hash of a folder path (lower case, '\\'; no leading or trailing backslash).
uint64_t FolderHash(std::string_view folder);
/// The hash of a file name (without its folder).
uint64_t FileHash(std::string_view name);
/// Lower case (ASCII letters) with '/' turned into '\\', as names are hashed and stored.
std::string NormalName(std::string_view name);
/// Code page 1252 text as UTF-8.
std::string Cp1252ToUtf8(std::string_view text);
/// UTF-8 text in code page 1252; false when a character has no place there (or the text is
/// not UTF-8).
bool Utf8ToCp1252(std::string_view utf8, std::string& out);

/// "meshes\\armor\\x.nif" (a stored path) made fit to show: UTF-8, control characters as '?'.
std::string DisplayPath(std::string_view storedPath);

}  // namespace kelvane::archive
