// Reading an archive: the directory checked whole when opened, the entries on demand.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "archive/Archive.h"
#include "archive/Codec.h"
#include "archive/Jobs.h"

namespace kelvane::archive {
namespace {

constexpr uint64_t kHeaderSize = 36;
// The low 30 bits of a record's size field are the length. Bit 30 is the compression toggle, and
// bit 31 is dropped.
constexpr uint32_t kSizeMask = 0x3FFFFFFF;
constexpr uint32_t kToggleCompression = 0x40000000;

// Little-endian whatever the host. The cast on the top byte keeps a value from 0x80 up from being
// shifted into the sign bit of an int.
uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint64_t U64(const uint8_t* p) { return U32(p) | static_cast<uint64_t>(U32(p + 4)) << 32; }

std::string Hex(uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%016" PRIx64, v);
    return buf;
}

// Names go into messages through DisplayPath, so control characters from a damaged archive are not
// printed raw.
std::string Quoted(std::string_view stored) { return std::string("'").append(DisplayPath(stored)).append("'"); }

}  // namespace

bool MemorySource::ReadAt(uint64_t offset, uint8_t* out, size_t size, std::string& error) const {
    // Written as a subtraction because offset + size could wrap round; the first test keeps the
    // subtraction from going below zero.
    if (offset > bytes_.size() || size > bytes_.size() - offset) {
        error = "cut short at byte " + std::to_string(bytes_.size());
        return false;
    }
    // An empty read may come with a null pointer, which memcpy does not allow even for 0 bytes.
    if (size) std::memcpy(out, bytes_.data() + offset, size);
    return true;
}

// The checks run from the header to the folder records, the folder blocks, the file names and
// finally the entries' data. Each stage relies on bounds the earlier ones proved, so their order
// matters. The source and limits are set only after the last check.
bool Archive::Open(const ByteSource& source, std::string& error, ReadLimits limits) {
    *this = Archive();
    const uint64_t fileSize = source.Size();
    if (fileSize < kHeaderSize) {
        error = "cut short: " + std::to_string(fileSize) + " bytes, and the header alone takes 36";
        return false;
    }
    uint8_t h[kHeaderSize];
    if (!source.ReadAt(0, h, sizeof h, error)) return false;
    if (std::memcmp(h, "BSA\0", 4) != 0) {
        error = "not a BSA archive (no \"BSA\" at its start)";
        return false;
    }
    const uint32_t version = U32(h + 4), recordsAt = U32(h + 8), flags = U32(h + 12), folderCount = U32(h + 16),
                   fileCount = U32(h + 20), folderNamesLength = U32(h + 24), fileNamesLength = U32(h + 28);
    const uint16_t content = static_cast<uint16_t>(h[32] | h[33] << 8);
    if (version != kVersion103 && version != kVersion104 && version != kVersion105) {
        error = "unsupported version " + std::to_string(version) + " (103, 104 and 105 are read)";
        return false;
    }
    // Everything below counts the directory from byte 36, so no other start can be accepted.
    if (recordsAt != kHeaderSize) {
        error = "header: folder records at byte " + std::to_string(recordsAt) + ", not 36";
        return false;
    }
    if (flags & kXbox360) {
        error = "an Xbox 360 archive (archive flag 0x40): not supported";
        return false;
    }
    // Both kinds of names are needed, since every hash is recomputed from its name further down.
    if ((flags & (kFolderNamesStored | kFileNamesStored)) != (kFolderNamesStored | kFileNamesStored)) {
        error = "header: archive flags 0x" + [&] {
            char b[12];
            std::snprintf(b, sizeof b, "%x", flags);
            return std::string(b);
        }() + " say the folder or file names are not stored; such an archive cannot be read";
        return false;
    }
    // The directory's size from the header alone, each part at its smallest, before any of
    // it is read or any memory is taken for it.
    const uint64_t folderRecordSize = version == kVersion105 ? 24 : 16;
    // The sums are made in 64 bits, so 32-bit counts cannot wrap them. For version 104 with one
    // folder "meshes" (7 bytes with its NUL), two files and 10 bytes of file names, the records
    // end at 52 and the directory at 52 + 1 + 7 + 32 + 10 = 102. The lone 1 is the length byte
    // before each folder name, which the header's name total leaves out.
    const uint64_t recordsEnd = kHeaderSize + folderCount * folderRecordSize;
    const uint64_t directoryEnd = recordsEnd + folderCount + static_cast<uint64_t>(folderNamesLength) +
                                  fileCount * uint64_t{16} + fileNamesLength;
    if (directoryEnd > fileSize) {
        error = "header: " + std::to_string(folderCount) + " folders and " + std::to_string(fileCount) +
                " files with names of " + std::to_string(folderNamesLength) + " and " +
                std::to_string(fileNamesLength) + " bytes need " + std::to_string(directoryEnd) +
                " bytes of directory; the archive has " + std::to_string(fileSize);
        return false;
    }
    if (folderCount > folderNamesLength) {
        error = "header: " + std::to_string(folderCount) + " folders cannot have names of " +
                std::to_string(folderNamesLength) + " bytes in all (each takes at least its NUL)";
        return false;
    }
    if (fileCount > fileNamesLength) {
        error = "header: " + std::to_string(fileCount) + " files cannot have names of " +
                std::to_string(fileNamesLength) + " bytes in all (each takes at least its NUL)";
        return false;
    }
    std::vector<uint8_t> dir(static_cast<size_t>(directoryEnd - kHeaderSize));
    if (!source.ReadAt(kHeaderSize, dir.data(), dir.size(), error)) return false;
    // The directory by file offset (from 36 on).
    const auto AtOffset = [&](uint64_t offset) { return dir.data() + (offset - kHeaderSize); };

    // A folder record as read. The offset is kept as stated, with the length of the file names
    // still included.
    struct Folder {
        uint64_t hash;
        uint32_t count;
        uint64_t offset;
    };
    std::vector<Folder> folders(folderCount);
    uint64_t filesInFolders = 0;
    for (uint32_t i = 0; i < folderCount; ++i) {
        const uint8_t* r = AtOffset(kHeaderSize + i * folderRecordSize);
        Folder& f = folders[i];
        f.hash = U64(r);
        f.count = U32(r + 8);
        // A version 105 record has a 64-bit offset at byte 16; the older ones have a 32-bit offset
        // at byte 12.
        f.offset = version == kVersion105 ? U64(r + 16) : U32(r + 12);
        const std::string where = "folder record " + std::to_string(i) + " (at byte " +
                                  std::to_string(kHeaderSize + i * folderRecordSize) + ")";
        // Demanding a strict rise proves the order and rules out duplicates in one test.
        if (i > 0 && f.hash <= folders[i - 1].hash) {
            error = where + ": hash " + Hex(f.hash) + " is not above the previous folder's " +
                    Hex(folders[i - 1].hash) + " (folders must be sorted by hash, each once)";
            return false;
        }
        filesInFolders += f.count;
        // Tested at each step, so the message names the first folder that goes too far. A total
        // that is too small shows up only after the loop.
        if (filesInFolders > fileCount) {
            error = where + ": file count " + std::to_string(f.count) + " takes the folders past the " +
                    std::to_string(fileCount) + " files of the header";
            return false;
        }
    }
    if (filesInFolders != fileCount) {
        error = "folder records: their file counts add up to " + std::to_string(filesInFolders) + ", the header says " +
                std::to_string(fileCount);
        return false;
    }

    // The folder blocks follow the records one after another.
    entries_.reserve(fileCount);
    std::vector<size_t> folderOf(fileCount);
    std::vector<std::string> folderNames(folderCount);
    // Walks the folder blocks as an offset in the archive. blocksEnd, where the file names begin,
    // is the limit for each read until then.
    uint64_t at = recordsEnd;
    uint64_t namesSeen = 0;
    const uint64_t blocksEnd = directoryEnd - fileNamesLength;
    for (uint32_t i = 0; i < folderCount; ++i) {
        const Folder& f = folders[i];
        const std::string where = "folder record " + std::to_string(i);
        // The stored offset is too large by the length of the file names: with 10 bytes of names,
        // a block at byte 52 is recorded as 62. The first test keeps the subtraction from
        // wrapping. As each block must start where the last one ended, there are no gaps or
        // overlaps.
        if (f.offset < fileNamesLength || f.offset - fileNamesLength != at) {
            error = where + ": offset " + std::to_string(f.offset) + " (less the file names' " +
                    std::to_string(fileNamesLength) + " bytes) does not point at its block, byte " + std::to_string(at);
            return false;
        }
        if (at + 1 > blocksEnd) {
            error = where + ": its block at byte " + std::to_string(at) + " runs past the folder blocks";
            return false;
        }
        const uint8_t length = *AtOffset(at);
        // The length counts the NUL, so "meshes" is stored as 7 and the root folder's empty name
        // as 1; 0 is impossible.
        if (length == 0 || at + 1 + length > blocksEnd) {
            error = where + ": name length " + std::to_string(length) + " at byte " + std::to_string(at) +
                    (length == 0 ? " leaves no room for its NUL" : " runs past the folder blocks");
            return false;
        }
        const char* name = reinterpret_cast<const char*>(AtOffset(at + 1));
        // A NUL in the middle would put hidden text after what looks like the end of the name.
        if (name[length - 1] != '\0' || std::memchr(name, '\0', length - 1) != nullptr) {
            error =
                where + ": name at byte " + std::to_string(at + 1) + " does not end with its only NUL at its length";
            return false;
        }
        folderNames[i].assign(name, length - 1);
        namesSeen += length;
        if (namesSeen > folderNamesLength) {
            error = where + ": the folder names pass the " + std::to_string(folderNamesLength) +
                    " bytes the header gives them";
            return false;
        }
        // Catches damage to either the name or the record. FolderHash lowers its own copy, so a
        // name stored in capitals can pass, and it is kept as stored.
        const uint64_t hash = FolderHash(folderNames[i]);
        if (hash != f.hash) {
            error = "folder " + Quoted(folderNames[i]) + " (record " + std::to_string(i) + "): hash " + Hex(f.hash) +
                    ", but the name hashes to " + Hex(hash);
            return false;
        }
        at += 1 + length;
        // Checks all of the folder's records at once, so the loop below needs no test for each
        // one.
        if (at + f.count * uint64_t{16} > blocksEnd) {
            error = "folder " + Quoted(folderNames[i]) + ": its " + std::to_string(f.count) +
                    " file records run past the folder blocks";
            return false;
        }
        // at moves with k and ends on the next folder's block, where that folder's offset check
        // expects it.
        for (uint32_t k = 0; k < f.count; ++k, at += 16) {
            const uint8_t* r = AtOffset(at);
            Entry e;
            e.folder = folderNames[i];
            e.hash = U64(r);
            const uint32_t size = U32(r + 8);
            e.offset = U32(r + 12);
            e.storedSize = size & kSizeMask;
            // The toggle bit reverses the archive's default. A size field of 0x40000064 means 100
            // bytes stored plain in an archive that compresses by default, and 100 compressed
            // bytes in one that does not.
            e.compressed = ((flags & kCompressedByDefault) != 0) != ((size & kToggleCompression) != 0);
            // The order starts afresh in each folder, and k > 0 makes sure back() is a file of
            // this same folder.
            if (k > 0 && e.hash <= entries_.back().hash) {
                error = "folder " + Quoted(e.folder) + ", file record " + std::to_string(k) + " (at byte " +
                        std::to_string(at) + "): hash " + Hex(e.hash) + " is not above the previous file's " +
                        Hex(entries_.back().hash) + " (files must be sorted by hash, each once)";
                return false;
            }
            folderOf[entries_.size()] = i;
            entries_.push_back(std::move(e));
        }
    }
    // The loop refuses only too many bytes of names; this catches too few.
    if (namesSeen != folderNamesLength) {
        error = "header: folder names of " + std::to_string(folderNamesLength) + " bytes, but they take " +
                std::to_string(namesSeen);
        return false;
    }
    if (at != blocksEnd) {
        error = "folder blocks end at byte " + std::to_string(at) + ", the header's lengths put the file names at " +
                std::to_string(blocksEnd);
        return false;
    }

    // The file names, one per file record in the same order.
    {
        // The walk has ended at blocksEnd, so p starts on the first file name.
        const char* p = reinterpret_cast<const char*>(AtOffset(at));
        const char* end = p + fileNamesLength;
        for (size_t k = 0; k < entries_.size(); ++k) {
            // File names have no length in front, so the search is bounded by the end of the name
            // block. When p has already reached the end, it searches 0 bytes and finds nothing.
            // Name k belongs to record k, so entries_ must still be in record order here.
            const char* nul = static_cast<const char*>(std::memchr(p, '\0', static_cast<size_t>(end - p)));
            if (!nul) {
                error = "file names: name " + std::to_string(k) + " (of folder " + Quoted(entries_[k].folder) +
                        ") runs past the " + std::to_string(fileNamesLength) + " bytes the header gives the names";
                return false;
            }
            entries_[k].name.assign(p, static_cast<size_t>(nul - p));
            p = nul + 1;
        }
        if (p != end) {
            error = "file names: " + std::to_string(end - p) + " bytes are left after the " +
                    std::to_string(entries_.size()) + " names";
            return false;
        }
    }

    // Each entry's hash, and its data inside the file after the directory.
    std::vector<size_t> byOffset(entries_.size());
    // The file hashes can be checked only now, because the names come after all the records.
    for (size_t k = 0; k < entries_.size(); ++k) {
        Entry& e = entries_[k];
        byOffset[k] = k;
        const std::string what = Quoted(e.Path());
        const uint64_t hash = FileHash(e.name);
        if (hash != e.hash) {
            error = what + ": hash " + Hex(e.hash) + " in its record, but the name hashes to " + Hex(hash);
            return false;
        }
        if (e.name.empty()) {
            error = "a file of folder " + Quoted(e.folder) + " has an empty name";
            return false;
        }
        // The sum is made in 64 bits, since an offset near 4 GiB plus a size would wrap in 32.
        if (e.offset < directoryEnd || e.offset + uint64_t{e.storedSize} > fileSize) {
            error =
                what + ": its data (offset " + std::to_string(e.offset) + ", " + std::to_string(e.storedSize) +
                " bytes) lie " +
                (e.offset < directoryEnd ? "inside the directory, which ends at byte " + std::to_string(directoryEnd)
                                         : "past the end of the archive (" + std::to_string(fileSize) + " bytes)");
            return false;
        }
        // Compressed data begin with the original size in 4 bytes. Payload tests this again once
        // an embedded name has taken its share.
        if (e.compressed && e.storedSize < 4) {
            error = what + ": compressed, but its " + std::to_string(e.storedSize) +
                    " bytes of data cannot hold the original size";
            return false;
        }
    }
    // Two entries may share their data (some packers store equal files once), but may not
    // overlap otherwise.
    std::sort(byOffset.begin(), byOffset.end(), [&](size_t a, size_t b) {
        // Only the index list is sorted, so entries_ keeps the archive's own order.
        return entries_[a].offset != entries_[b].offset ? entries_[a].offset < entries_[b].offset
                                                        : entries_[a].storedSize < entries_[b].storedSize;
    });
    // After the sort, comparing neighbours is enough, because the ends of accepted entries never
    // go down. An entry of 50 bytes at 100 allows the next to start at 150 but not at 149, unless
    // both have the same offset and size.
    for (size_t k = 1; k < byOffset.size(); ++k) {
        const Entry& a = entries_[byOffset[k - 1]];
        const Entry& b = entries_[byOffset[k]];
        const bool same = a.offset == b.offset && a.storedSize == b.storedSize;
        if (!same && a.offset + uint64_t{a.storedSize} > b.offset) {
            error = Quoted(b.Path()) + ": its data (offset " + std::to_string(b.offset) + ") overlap those of " +
                    Quoted(a.Path()) + " (offset " + std::to_string(a.offset) + ", " + std::to_string(a.storedSize) +
                    " bytes)";
            return false;
        }
    }
    source_ = &source;
    limits_ = limits;
    version_ = version;
    archiveFlags_ = flags;
    contentFlags_ = content;
    return true;
}

bool Archive::Payload(size_t index, uint64_t& start, uint32_t& length, std::string& error) const {
    // at() throws for an index out of range. StatedSize and Read index without a check and depend
    // on this call coming first.
    const Entry& e = entries_.at(index);
    start = e.offset;
    length = e.storedSize;
    // Version 103 has no embedded names, so that flag bit is ignored for it and the payload is the
    // whole data.
    if (version_ == kVersion103 || !(archiveFlags_ & kEmbeddedNames)) return true;
    uint8_t n = 0;
    if (length < 1 || !source_->ReadAt(start, &n, 1, error)) {
        if (error.empty()) error = "no room for its embedded name";
        error = Quoted(e.Path()) + ": " + error;
        return false;
    }
    // The name is one length byte and n characters with no NUL. For an 18-byte path in 100 bytes
    // of data, the payload starts 19 bytes further on and is 81 long.
    if (1u + n > length) {
        error = Quoted(e.Path()) + ": its embedded name of " + std::to_string(n) + " bytes runs past its " +
                std::to_string(length) + " bytes of data";
        return false;
    }
    std::string embedded(n, '\0');
    if (n && !source_->ReadAt(start + 1, reinterpret_cast<uint8_t*>(embedded.data()), n, error)) {
        error = Quoted(e.Path()) + ": " + error;
        return false;
    }
    // Both sides are normalised, so differences in case or slash direction do not count as a wrong
    // name.
    if (NormalName(embedded) != NormalName(e.Path())) {
        error = Quoted(e.Path()) + ": its data are named " + Quoted(embedded);
        return false;
    }
    start += 1u + n;
    length -= 1u + n;
    // StatedSize and Read both subtract 4 from this unsigned length, which would wrap if fewer
    // bytes were left.
    if (e.compressed && length < 4) {
        error = Quoted(e.Path()) + ": compressed, but after its name no room is left for the original size";
        return false;
    }
    return true;
}

// Needs the start and length from a successful Payload call. For a plain entry the size is the
// length itself and nothing is read.
bool Archive::StatedSize(size_t index, uint64_t payload, uint32_t length, uint32_t& size, std::string& error) const {
    const Entry& e = entries_[index];
    if (!e.compressed) {
        size = length;
    } else {
        uint8_t b[4];
        if (!source_->ReadAt(payload, b, 4, error)) {
            error = Quoted(e.Path()) + ": " + error;
            return false;
        }
        size = U32(b);
        // Holds the stated size against what the data could give. With 104 bytes of zlib payload,
        // 100 are compressed data and at most 103264 bytes are accepted.
        const uint64_t most = MostContent(version_, length - 4u);
        if (size > most) {
            error = Quoted(e.Path()) + ": states " + std::to_string(size) + " bytes, more than its " +
                    std::to_string(length - 4u) + " compressed bytes can hold";
            return false;
        }
    }
    // Applies to plain and compressed entries alike, and comes before Read takes memory for the
    // content.
    if (size > limits_.maxEntrySize) {
        error = Quoted(e.Path()) + ": " + std::to_string(size) + " bytes, larger than the " +
                std::to_string(limits_.maxEntrySize) + " an entry may take";
        return false;
    }
    return true;
}

bool Archive::ContentSize(size_t index, uint32_t& size, std::string& error) const {
    uint64_t start = 0;
    uint32_t length = 0;
    // The order counts: StatedSize runs only if Payload succeeded, and uses the start and length
    // it set.
    return Payload(index, start, length, error) && StatedSize(index, start, length, size, error);
}

bool Archive::Read(size_t index, std::vector<uint8_t>& content, std::string& error) const {
    // Cleared first and again on later failures, so a failed read leaves no partial content
    // behind.
    content.clear();
    uint64_t start = 0;
    uint32_t length = 0;
    uint32_t size = 0;
    if (!Payload(index, start, length, error) || !StatedSize(index, start, length, size, error)) return false;
    const Entry& e = entries_[index];
    if (!e.compressed) {
        content.resize(length);
        if (source_->ReadAt(start, content.data(), length, error)) return true;
        error = Quoted(e.Path()) + ": " + error;
        content.clear();
        return false;
    }
    // Leaves out the 4 bytes of original size, which StatedSize has already read.
    std::vector<uint8_t> packed(length - 4u);
    if (!source_->ReadAt(start + 4, packed.data(), packed.size(), error)) {
        error = Quoted(e.Path()) + ": " + error;
        return false;
    }
    // Decompress takes the buffer's size as the exact count to produce, so it must be set to the
    // stated size first.
    content.resize(size);
    if (Decompress(version_, packed, content, error)) return true;
    error = Quoted(e.Path()) + ": " + error;
    content.clear();
    return false;
}

bool ReadEach(const Archive& archive, std::span<const size_t> indices, unsigned jobs,
              const std::function<bool(size_t index, std::vector<uint8_t>& content, const std::string& error)>& take) {
    // What a worker thread hands over for one entry; an empty error means that it was read.
    struct Item {
        std::vector<uint8_t> content;
        std::string error;
    };
    // Read runs on the worker threads when more than one job is used, and take on the calling
    // thread. Read changes no member of the archive, so the threads share only the source, whose
    // ReadAt must allow that. An exception from Read is thrown again here when its item's turn
    // comes.
    return InOrder<Item>(
        indices.size(), jobs,
        [&](size_t i, Item& item) {
            // take can tell failure only by a non-empty error, so one without a reason is given
            // some text. i is a position in indices, while take gets the entry's own index: for
            // indices 7 and 3 it is called with 7, then 3.
            if (!archive.Read(indices[i], item.content, item.error) && item.error.empty()) item.error = "not read";
        },
        [&](size_t i, Item& item) { return take(indices[i], item.content, item.error); });
}

}  // namespace kelvane::archive
