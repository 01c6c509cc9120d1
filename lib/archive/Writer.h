// Writing an archive of version 104 or 105: the names checked and ordered first (nothing
// is written for an archive that cannot be made), then the entries compressed on several
// threads and written in order, the directory last, then read back and compared.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "archive/Archive.h"

namespace kelvane::archive {

/// Where an archive is written: appended to, and the directory written over its place at the end.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    /// Appends `size` bytes; false with the reason in `error`.
    virtual bool Write(const uint8_t* data, size_t size, std::string& error) = 0;
    /// Writes over bytes already appended, from `offset`.
    virtual bool WriteAt(uint64_t offset, const uint8_t* data, size_t size, std::string& error) = 0;
};

class MemorySink final : public ByteSink {
public:
    bool Write(const uint8_t* data, size_t size, std::string& error) override;
    bool WriteAt(uint64_t offset, const uint8_t* data, size_t size, std::string& error) override;
    std::vector<uint8_t> bytes;
};

/// One file to pack.
struct PackItem {
    std::string path;  ///< folder\name in code page 1252 ('/' or '\\' between folders, any case)
    bool compressed = true;
    /// Its content's size when known beforehand (0 otherwise): the sizes known are checked
    /// against the archive's limit before anything is written.
    uint64_t size = 0;
};

struct PackSettings {
    uint32_t version = kVersion105;
    /// Folder and file names are always stored; the Xbox flag is never written.
    uint32_t archiveFlags = kFolderNamesStored | kFileNamesStored | kCompressedByDefault;
    uint16_t contentFlags = 0;
    unsigned jobs = 1;
    /// The largest archive allowed; 0 for the version's own: 4 GiB less a byte for 104 (its
    /// offsets are 32-bit), 2 GiB for 105 (the Special Edition fails on larger ones).
    uint64_t maxSize = 0;
};

/// The archive to be written: its entries named, checked and in the archive's order.
struct PackPlan {
    struct File {
        size_t item = 0;  ///< index into the items planned
        std::string name;  ///< stored form
        uint64_t hash = 0;
        bool compressed = false;
    };
    struct Folder {
        std::string name;
        uint64_t hash = 0;
        std::vector<File> files;
    };
    PackSettings settings;
    std::vector<Folder> folders;
    size_t fileCount = 0;
    uint64_t directorySize = 0;  ///< header, records, folder blocks and file names
    uint32_t folderNamesLength = 0, fileNamesLength = 0;
};

/// Checks and orders `items`. Refuses, with the reason and the name: a version other than
/// 104 or 105, a name the format cannot hold (empty parts, "." or "..", control characters,
/// a folder over 254 bytes, an embedded path over 255), two names with one hash, and an
/// archive whose known sizes already pass its limit.
bool PlanArchive(std::span<const PackItem> items, const PackSettings& settings, PackPlan& plan, std::string& error);

/// What an entry written held: its content's size and CRC-32, for the read-back.
struct PackedEntry {
    uint32_t size = 0;
    uint32_t crc = 0;
};

/// Gives the content of item `item` (called from several threads at once); false with the reason.
using ContentSource = std::function<bool(size_t item, std::vector<uint8_t>& content, std::string& error)>;

/// Writes the archive `plan` describes to `sink`, the content of each entry from `content`,
/// compressed on `plan.settings.jobs` threads. `written` gets one record per entry in the
/// archive's order. Stops at the first failure (a content not given, an entry or the
/// archive passing the format's limits, a write refused) with the reason; what was written
/// to the sink is then not an archive.
bool WriteArchive(const PackPlan& plan, const ContentSource& content, ByteSink& sink, std::vector<PackedEntry>& written,
                  std::string& error);

/// Reads the archive in `source` back and compares it with what was meant: the header,
/// every name and its order, each entry's compression, and each entry's content (size and
/// CRC-32). False with the first difference.
bool VerifyArchive(const ByteSource& source, const PackPlan& plan, std::span<const PackedEntry> written,
                   std::string& error);

/// The content flag a file's path (stored form) calls for: meshes, textures, menus, sounds,
/// voices, shaders, trees, fonts or misc.
uint16_t ContentFlagFor(std::string_view path);

/// The CRC-32 of `bytes` (zlib's).
uint32_t Crc32(std::span<const uint8_t> bytes);

}  // namespace kelvane::archive
