/*
 * Turns a list of items into an archive and checks the result, in three calls that share one
 * PackPlan. PlanArchive validates the names, sorts by hash and computes the directory's exact
 * size. WriteArchive reserves that much space, appends the entries behind it while noting their
 * offsets and sizes, then fills the directory in. VerifyArchive compares the archive read back
 * with the plan and with the sizes and checksums noted while writing. An entry's position when
 * walking the plan's folders and their files is the index shared by all of these records, so the
 * plan must stay unchanged between the calls.
 */
#include "archive/Writer.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>

#include "archive/Codec.h"
#include "archive/Jobs.h"

namespace kelvane::archive {
namespace {

// The low 30 bits of an entry's size field hold its stored size, so one entry can take at most
// 1,073,741,823 bytes.
constexpr uint32_t kSizeMask = 0x3FFFFFFF;
// Lies just above the size bits, so it can be ORed into the same field; it marks an entry whose
// compression differs from the archive's default.
constexpr uint32_t kToggleCompression = 0x40000000;

// Low byte first whatever the host's byte order: 0x0102 is appended as 02 01.
void PutU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutU64(std::vector<uint8_t>& out, uint64_t v) {
    PutU32(out, static_cast<uint32_t>(v));
    PutU32(out, static_cast<uint32_t>(v >> 32));
}
std::string Quoted(std::string_view stored) { return "'" + DisplayPath(stored) + "'"; }

/// Why the format cannot hold `path` (stored form), or empty.
std::string NameFault(const std::string& path) {
    if (path.empty()) return "an empty name";
    for (const char c : path) {
        // Where char is signed, bytes from 0x80 up are negative and would pass for control
        // characters without this cast; accented letters of code page 1252 lie there.
        const auto b = static_cast<uint8_t>(c);
        if (b < 0x20 || b == 0x7F) return "a control character in the name";
    }
    size_t start = 0;
    for (;;) {
        // npos is the largest size_t, so the minimum turns "no further backslash" into the end of
        // the path. For "a\" the second round starts at 2, the path's length, and finds an empty
        // part, which is how a trailing backslash is caught.
        const size_t end = std::min(path.find('\\', start), path.size());
        const std::string_view part(path.data() + start, end - start);
        if (part.empty()) return "an empty part in the name (a leading, trailing or doubled '\\')";
        if (part == "." || part == "..") return "a '" + std::string(part) + "' part in the name";
        if (end == path.size()) break;
        start = end + 1;
    }
    return {};
}

// A non-zero maxSize takes the place of the version's own limit. Callers refuse only what is
// greater than the result, so exactly 2,147,483,648 bytes still pass for version 105.
uint64_t LimitOf(const PackSettings& s) {
    if (s.maxSize) return s.maxSize;
    return s.version == kVersion105 ? (uint64_t{1} << 31) : 0xFFFFFFFFull;
}

// Planning, writing and verifying all take the flags from here, so the header written and the
// header expected agree whatever the caller put in archiveFlags.
uint32_t FlagsOf(const PackSettings& s) { return (s.archiveFlags | kFolderNamesStored | kFileNamesStored) & ~kXbox360; }

}  // namespace

bool MemorySink::Write(const uint8_t* data, size_t size, std::string&) {
    bytes.insert(bytes.end(), data, data + size);
    return true;
}

bool MemorySink::WriteAt(uint64_t offset, const uint8_t* data, size_t size, std::string& error) {
    // Comparing `size` with the room left avoids computing offset + size, which could wrap around;
    // the first test keeps the subtraction from going below zero. With 100 bytes held, 11 bytes at
    // offset 90 are refused.
    if (offset > bytes.size() || size > bytes.size() - offset) {
        error = "writing past what was written";
        return false;
    }
    std::memcpy(bytes.data() + offset, data, size);
    return true;
}

uint32_t Crc32(std::span<const uint8_t> bytes) {
    uLong crc = crc32(0L, Z_NULL, 0);
    const uint8_t* p = bytes.data();
    size_t left = bytes.size();
    // zlib takes the length as a uInt, so a larger buffer goes through in pieces; carrying `crc`
    // along gives the same value as a single pass. Empty input skips the loop and yields 0.
    while (left) {
        const uInt n = static_cast<uInt>(std::min<size_t>(left, UINT_MAX));
        crc = crc32(crc, p, n);
        p += n;
        left -= n;
    }
    return static_cast<uint32_t>(crc);
}

// The first match wins, so the order of the tests matters: the narrower paths stand before the
// wider folders that contain them.
uint16_t ContentFlagFor(std::string_view path) {
    const std::string p = NormalName(path);
    const size_t slash = p.find('\\');
    const std::string top = slash == std::string::npos ? std::string() : p.substr(0, slash);
    const size_t dot = p.rfind('.');
    // A dot before the last backslash belongs to a folder, so "my.mod\readme" has no extension.
    const std::string ext =
        dot == std::string::npos || (slash != std::string::npos && dot < p.rfind('\\')) ? std::string() : p.substr(dot);
    if (top == "meshes") return kContentMeshes;
    if (top == "textures") return kContentTextures;
    // Comes before the menu test, so that a .swf under interface\fonts counts as a font.
    if (ext == ".fnt" || ext == ".tex" || p.rfind("interface\\fonts\\", 0) == 0) return kContentFonts;
    if (top == "interface" && (ext == ".swf" || ext == ".gfx")) return kContentMenus;
    // Has to precede the test for "sound", which would claim the voice files too.
    if (p.rfind("sound\\voice\\", 0) == 0) return kContentVoices;
    if (top == "sound" || top == "music") return kContentSounds;
    if (top == "shadersfx" || top == "shaders") return kContentShaders;
    if (top == "trees") return kContentTrees;
    return kContentMisc;
}

// The first loop checks each item and groups it under its folder's hash; the second walks the
// folders in hash order, sorts their files and adds up the lengths of the names. After a failure
// `plan` may be partly filled, so use it only when this returns true.
bool PlanArchive(std::span<const PackItem> items, const PackSettings& settings, PackPlan& plan, std::string& error) {
    plan = PackPlan();
    plan.settings = settings;
    if (settings.version != kVersion104 && settings.version != kVersion105) {
        error = "version " + std::to_string(settings.version) + " cannot be written (104 and 105 can)";
        return false;
    }
    const uint32_t flags = FlagsOf(settings);
    const bool embedded = (flags & kEmbeddedNames) != 0;
    std::map<uint64_t, size_t> folderAt;  // by hash: sorted as the records must be
    std::vector<PackPlan::Folder> folders;
    uint64_t known = 0;  // the least the data can take
    for (size_t i = 0; i < items.size(); ++i) {
        const std::string path = NormalName(items[i].path);
        if (const std::string fault = NameFault(path); !fault.empty()) {
            error = Quoted(items[i].path) + ": " + fault + " cannot be stored";
            return false;
        }
        const size_t slash = path.rfind('\\');
        const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        // A folder's name is stored behind a one-byte length that also counts its closing zero:
        // 254 + 1 = 255 is the most that fits.
        if (folder.size() > 254) {
            error = Quoted(path) + ": its folder's name is " + std::to_string(folder.size()) +
                    " bytes long, and a folder's may be 254 at most";
            return false;
        }
        // An embedded name has a one-byte length too but no closing zero, so it may be one byte
        // longer.
        if (embedded && path.size() > 255) {
            error = Quoted(path) + ": " + std::to_string(path.size()) +
                    " bytes long, and an embedded name may be 255 at most";
            return false;
        }
        const uint64_t folderHash = FolderHash(folder);
        // emplace leaves an existing entry alone, so `added` is false for a folder seen before;
        // the name then tells the same folder from another one with an equal hash.
        auto [it, added] = folderAt.emplace(folderHash, folders.size());
        if (added) {
            folders.push_back({folder, folderHash, {}});
        } else if (folders[it->second].name != folder) {
            error = "folders " + Quoted(folders[it->second].name) + " and " + Quoted(folder) +
                    " have one hash; an archive cannot hold both";
            return false;
        }
        folders[it->second].files.push_back({i, name, FileHash(name), items[i].compressed});
        // A compressed item counts just the four bytes that state its size, as its packed length
        // is not known yet. With embedded names, a 20-byte path and 1000 bytes of content add 1021
        // uncompressed but 25 compressed.
        known += (embedded ? 1 + path.size() : 0) + (items[i].compressed ? 4 : items[i].size);
    }
    auto join = [](const std::string& folder, const std::string& name) {
        return folder.empty() ? name : folder + '\\' + name;
    };
    uint64_t folderNames = 0, fileNames = 0;
    for (auto& [hash, at] : folderAt) {
        PackPlan::Folder& f = folders[at];
        // Sorting brings equal hashes together, so comparing neighbours finds every clash; being
        // stable, it keeps clashing files in the order given for the message.
        std::stable_sort(f.files.begin(), f.files.end(), [](const auto& a, const auto& b) { return a.hash < b.hash; });
        for (size_t k = 1; k < f.files.size(); ++k) {
            if (f.files[k].hash != f.files[k - 1].hash) continue;
            const std::string a = join(f.name, f.files[k - 1].name), b = join(f.name, f.files[k].name);
            error = a == b ? Quoted(a) + " is given twice"
                           : Quoted(a) + " and " + Quoted(b) + " have one hash; an archive cannot hold both";
            return false;
        }
        // The extra byte is the closing zero; the length byte before a folder's name is counted
        // with the records below instead.
        folderNames += f.name.size() + 1;
        for (const auto& file : f.files) fileNames += file.name.size() + 1;
        plan.fileCount += f.files.size();
        plan.folders.push_back(std::move(f));
    }
    const uint64_t recordSize = settings.version == kVersion105 ? 24 : 16;
    // Has to match byte for byte what WriteArchive builds. Version 105 with the single file
    // meshes\a.nif: 36 for the header, 25 for the folder's record and length byte, 7 for "meshes"
    // and its zero, 16 for the file's record, 6 for "a.nif" and its zero, 90 in all.
    plan.directorySize = 36 + plan.folders.size() * (recordSize + 1) + folderNames + plan.fileCount * 16 + fileNames;
    const uint64_t limit = LimitOf(settings);
    if (folderNames > UINT32_MAX || fileNames > UINT32_MAX || plan.directorySize + known > limit) {
        error = "the archive would take at least " + std::to_string(plan.directorySize + known) +
                " bytes, more than the " + std::to_string(limit) + " a version " + std::to_string(settings.version) +
                " archive may take";
        return false;
    }
    plan.folderNamesLength = static_cast<uint32_t>(folderNames);
    plan.fileNamesLength = static_cast<uint32_t>(fileNames);
    return true;
}

bool WriteArchive(const PackPlan& plan, const ContentSource& content, ByteSink& sink, std::vector<PackedEntry>& written,
                  std::string& error) {
    const PackSettings& s = plan.settings;
    const uint32_t flags = FlagsOf(s);
    const bool embedded = (flags & kEmbeddedNames) != 0;
    const bool byDefault = (flags & kCompressedByDefault) != 0;
    const uint64_t limit = LimitOf(s);
    // Points into `plan`, which must therefore outlive the write.
    struct Ref {
        const PackPlan::Folder* folder;
        const PackPlan::File* file;
    };
    std::vector<Ref> order;
    order.reserve(plan.fileCount);
    for (const auto& f : plan.folders)
        for (const auto& file : f.files) order.push_back({&f, &file});
    written.assign(order.size(), {});
    std::vector<uint32_t> offsets(order.size()), sizes(order.size());

    // The directory's place first; it is written once every entry's offset is known.
    {
        // Written in blocks of at most 1 MiB, so a large directory needs no equally large buffer
        // of zeros.
        std::vector<uint8_t> zeros(static_cast<size_t>(std::min<uint64_t>(plan.directorySize, 1 << 20)));
        for (uint64_t left = plan.directorySize; left;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
            if (!sink.Write(zeros.data(), n, error)) return false;
            left -= n;
        }
    }
    struct Item {
        std::vector<uint8_t> data;  // what is stored after the embedded name
        uint32_t size = 0, crc = 0;
        std::string error;
    };
    uint64_t at = plan.directorySize;
    // The first callback runs on several threads and touches only its own Item, leaving its
    // failure in item.error. The sink, `at`, `error` and the arrays belong to the second, which
    // takes the entries in order; its false ends the run.
    const bool complete = InOrder<Item>(
        order.size(), s.jobs,
        [&](size_t i, Item& item) {
            std::vector<uint8_t> bytes;
            const size_t index = order[i].file->item;
            if (!content(index, bytes, item.error)) {
                // The second callback knows a failure by a non-empty text alone, so a source that
                // gave no reason still needs one here.
                if (item.error.empty()) item.error = "not given";
                return;
            }
            if (bytes.size() > UINT32_MAX) {
                item.error = std::to_string(bytes.size()) + " bytes, more than an entry can state";
                return;
            }
            item.size = static_cast<uint32_t>(bytes.size());
            item.crc = Crc32(bytes);
            if (!order[i].file->compressed) {
                item.data = std::move(bytes);
                return;
            }
            std::vector<uint8_t> packed;
            if (!Compress(s.version, bytes, packed)) {
                item.error = "cannot be compressed (out of memory)";
                return;
            }
            // Swapping with an empty vector releases the memory, which clear() would keep, before
            // the next buffer is reserved.
            std::vector<uint8_t>().swap(bytes);
            item.data.reserve(packed.size() + 4);
            // A compressed entry starts with its uncompressed size, which the directory does not
            // state.
            PutU32(item.data, item.size);
            item.data.insert(item.data.end(), packed.begin(), packed.end());
        },
        [&](size_t i, Item& item) {
            const PackPlan::Folder& folder = *order[i].folder;
            const std::string path =
                folder.name.empty() ? order[i].file->name : folder.name + '\\' + order[i].file->name;
            if (!item.error.empty()) {
                error = Quoted(path) + ": " + item.error;
                return false;
            }
            std::vector<uint8_t> name;
            if (embedded) {
                // Fits in one byte because PlanArchive refused longer paths when names are
                // embedded.
                name.push_back(static_cast<uint8_t>(path.size()));
                name.insert(name.end(), path.begin(), path.end());
            }
            // The embedded name and its length byte count towards the entry's size in the
            // directory.
            const uint64_t stored = name.size() + item.data.size();
            if (stored > kSizeMask) {
                error = Quoted(path) + ": " + std::to_string(stored) + " bytes stored, more than the " +
                        std::to_string(kSizeMask) + " an entry may take";
                return false;
            }
            if (at + stored > limit) {
                error = "the archive passes the " + std::to_string(limit) + " bytes a version " +
                        std::to_string(s.version) + " archive may take, at " + Quoted(path);
                return false;
            }
            if ((!name.empty() && !sink.Write(name.data(), name.size(), error)) ||
                !sink.Write(item.data.data(), item.data.size(), error))
                return false;
            offsets[i] = static_cast<uint32_t>(at);
            // With compression as the default, an uncompressed entry of 1000 bytes becomes
            // 0x400003E8, while a compressed one keeps its plain size.
            sizes[i] =
                static_cast<uint32_t>(stored) | (order[i].file->compressed != byDefault ? kToggleCompression : 0);
            written[i] = {item.size, item.crc};
            at += stored;
            return true;
        });
    if (!complete) return false;

    std::vector<uint8_t> dir;
    dir.reserve(static_cast<size_t>(plan.directorySize));
    dir.insert(dir.end(), {'B', 'S', 'A', 0});
    PutU32(dir, s.version);
    // The header's own length, which is also where the folder records begin.
    PutU32(dir, 36);
    PutU32(dir, flags);
    PutU32(dir, static_cast<uint32_t>(plan.folders.size()));
    PutU32(dir, static_cast<uint32_t>(plan.fileCount));
    PutU32(dir, plan.folderNamesLength);
    PutU32(dir, plan.fileNamesLength);
    PutU16(dir, s.contentFlags);
    PutU16(dir, 0);
    const uint64_t recordSize = s.version == kVersion105 ? 24 : 16;
    // Where the first folder's block starts, right behind the records: 36 + 2 * 24 = 84 for two
    // folders in version 105.
    uint64_t block = 36 + plan.folders.size() * recordSize;
    for (const auto& f : plan.folders) {
        PutU64(dir, f.hash);
        PutU32(dir, static_cast<uint32_t>(f.files.size()));
        if (s.version == kVersion105) {
            PutU32(dir, 0);
            // The format states a block's position with the length of all file names added,
            // although those names follow the blocks: a block at 84 with 50 bytes of names is
            // recorded as 134.
            PutU64(dir, block + plan.fileNamesLength);
        } else {
            PutU32(dir, static_cast<uint32_t>(block + plan.fileNamesLength));
        }
        // Length byte, name, closing zero and 16 bytes per file: "meshes" with three files takes 1
        // + 6 + 1 + 48 = 56.
        block += 1 + f.name.size() + 1 + f.files.size() * 16;
    }
    // Counts across folders in the same order as `order` was filled, so each file meets its own
    // size and offset.
    size_t i = 0;
    for (const auto& f : plan.folders) {
        dir.push_back(static_cast<uint8_t>(f.name.size() + 1));
        dir.insert(dir.end(), f.name.begin(), f.name.end());
        dir.push_back(0);
        for (const auto& file : f.files) {
            PutU64(dir, file.hash);
            PutU32(dir, sizes[i]);
            PutU32(dir, offsets[i]);
            ++i;
        }
    }
    // A separate pass, because the file names form one run behind the last folder's block.
    for (const auto& f : plan.folders)
        for (const auto& file : f.files) {
            dir.insert(dir.end(), file.name.begin(), file.name.end());
            dir.push_back(0);
        }
    // The entries already lie right behind the reserved space; a longer directory would overwrite
    // the first of them, and a shorter one would leave zeros that the recorded offsets do not
    // expect.
    if (dir.size() != plan.directorySize) {
        error = "internal error: the directory came out at " + std::to_string(dir.size()) + " bytes, not " +
                std::to_string(plan.directorySize);
        return false;
    }
    // Until this call the sink starts with zeros, so an interrupted write leaves no valid header
    // behind.
    return sink.WriteAt(0, dir.data(), dir.size(), error);
}

bool VerifyArchive(const ByteSource& source, const PackPlan& plan, std::span<const PackedEntry> written,
                   std::string& error) {
    const std::string lead = "the archive read back ";
    Archive a;
    std::string why;
    if (!a.Open(source, why)) {
        error = lead + "is refused: " + why;
        return false;
    }
    const PackSettings& s = plan.settings;
    // Comparing the counts here keeps the indexing of the entries and of `written` below within
    // range.
    if (a.Version() != s.version || a.ArchiveFlags() != FlagsOf(s) || a.ContentFlags() != s.contentFlags ||
        a.Entries().size() != plan.fileCount || written.size() != plan.fileCount) {
        error = lead + "has another header than was written";
        return false;
    }
    size_t i = 0;
    for (const auto& f : plan.folders)
        for (const auto& file : f.files) {
            const Entry& e = a.Entries()[i++];
            if (e.folder != f.name || e.name != file.name || e.compressed != file.compressed) {
                error =
                    lead + "holds " + Quoted(e.Path()) + " where " + Quoted(f.name + '\\' + file.name) + " was written";
                return false;
            }
        }
    // Lists every entry at its own index, so `k` below fits both the archive's entries and
    // `written`.
    std::vector<size_t> all(a.Entries().size());
    for (size_t k = 0; k < all.size(); ++k) all[k] = k;
    return ReadEach(a, all, s.jobs, [&](size_t k, std::vector<uint8_t>& content, const std::string& readError) {
        if (!readError.empty()) {
            error = lead + "is refused: " + readError;
            return false;
        }
        // The size is compared first, so content of another length is rejected without computing
        // its checksum.
        if (content.size() != written[k].size || Crc32(content) != written[k].crc) {
            error = lead + "differs from what was written in " + Quoted(a.Entries()[k].Path());
            return false;
        }
        return true;
    });
}

}  // namespace kelvane::archive
