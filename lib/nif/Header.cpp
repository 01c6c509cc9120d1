/*
 * Reads and writes the NIF file header and keeps its string table in step with the string
 * references inside the blocks. Get finds the format and version in the first line, then lets
 * version thresholds decide which tables follow. Put walks the same thresholds in the same order,
 * so a field added to one needs its twin in the other. A string reference carries both an index
 * and a text: ResolveStringRefs turns indices into texts after a load, and RebuildStringTable or
 * KeepStringTable turns texts back into indices before Put. These passes reach the references
 * through `blocks`, so they do nothing while it is null.
 */
#include "nif/Header.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>

namespace kelvane {
namespace {

/// The first entry of a string table with a given text, found by hash: an open-addressed
/// table of entry indices over the table's own strings, so no text is copied into it.
class StringLookup {
public:
    explicit StringLookup(const std::vector<std::string>& strings) : strings_(strings) {
        // Sized to at least twice the entries, so the Adds below do not trigger another growth.
        // Adding in ascending order is what makes the lowest index win among repeated texts.
        Rehash(std::max<size_t>(16, strings.size() * 2));
        for (size_t i = 0; i < strings.size(); ++i) Add(static_cast<int32_t>(i));
    }
    /// The first entry added with `text`, or -1.
    int32_t Find(std::string_view text) const {
        // Linear probing with wrap-around. The loop has no other bound: it ends because Add keeps
        // at least half the slots empty, so a missing text reaches a -1 slot.
        for (size_t at = Hash(text) & mask_;; at = (at + 1) & mask_) {
            const int32_t i = slots_[at];
            if (i < 0) return -1;
            if (strings_[static_cast<size_t>(i)] == text) return i;
        }
    }
    /// Adds entry `i` unless an earlier entry has its text (the earlier one stays found).
    void Add(int32_t i) {
        // Grows before the table would pass half full: with 16 slots and 8 entries, the ninth
        // gives 18 > 16 and doubles it to 32. The test runs before the text is looked for, so a
        // repeated text can trigger it too.
        if (2 * (count_ + 1) > slots_.size()) Rehash(slots_.size() * 2);
        const std::string& text = strings_[static_cast<size_t>(i)];
        for (size_t at = Hash(text) & mask_;; at = (at + 1) & mask_) {
            const int32_t j = slots_[at];
            if (j < 0) {
                slots_[at] = i;
                ++count_;
                return;
            }
            if (strings_[static_cast<size_t>(j)] == text) return;
        }
    }

private:
    static size_t Hash(std::string_view text) { return std::hash<std::string_view>{}(text); }
    void Rehash(size_t size) {
        // The size is rounded up to a power of two because probing wraps with `& mask_` rather
        // than a remainder.
        size_t n = 16;
        while (n < size) n *= 2;
        std::vector<int32_t> old = std::exchange(slots_, std::vector<int32_t>(n, -1));
        mask_ = n - 1;
        count_ = 0;
        // Stored entries have distinct texts, so the order of re-adding them cannot change which
        // one is found. Add counts them again from zero.
        for (const int32_t i : old)
            if (i >= 0) Add(i);
    }
    // Held by reference, so the vector must outlive the lookup. Callers may append to it, since
    // slots hold indices and not pointers, but clearing or reordering it would make the slots
    // wrong.
    const std::vector<std::string>& strings_;
    std::vector<int32_t> slots_;
    size_t mask_ = 0;
    size_t count_ = 0;
};

// The order matters: Get recognises the nds form by comparing with the third entry.
constexpr const char* kMagics[] = {"Gamebryo File Format", "NetImmerse File Format", "NDSNIF....@....@...."};
// MayBeNifStart asserts that kNifHeadBytes is at least this, so raising it means raising that one
// as well.
constexpr size_t kMaxHeaderLine = 1024;

/// Length of the number that starts at `p` under the version rule (25[0-5], 2[0-4]d, 1dd,
/// [1-9]d, d: the first alternative that fits wins), or 0 when no digit starts there.
size_t VersionNumberAt(const char* p, const char* end) {
    auto digit = [&](size_t i, char lo = '0', char hi = '9') { return p + i < end && p[i] >= lo && p[i] <= hi; };
    // Longer alternatives are tried first. "256" fails the three-digit forms and gives 2, so the
    // caller reads 25 and then 6 as separate numbers.
    if (digit(0, '2', '2') && digit(1, '5', '5') && digit(2, '0', '5')) return 3;
    if (digit(0, '2', '2') && digit(1, '0', '4') && digit(2)) return 3;
    if (digit(0, '1', '1') && digit(1) && digit(2)) return 3;
    if (digit(0, '1', '9') && digit(1)) return 2;
    return digit(0) ? 1 : 0;
}

uint32_t ParseVersionText(const std::string& line) {
    const size_t at = line.find(", Version ");
    if (at == std::string::npos) return 0xFFFFFFFF;
    // Up to four numbers of at most 255 each, found left to right in what follows.
    const char* p = line.data() + at + 10;
    const char* end = line.data() + line.size();
    uint32_t v = 0;
    for (int k = 0; k < 4 && p < end;) {
        const size_t n = VersionNumberAt(p, end);
        if (n == 0) {
            ++p;
            continue;
        }
        uint32_t number = 0;
        for (size_t i = 0; i < n; ++i) number = number * 10 + static_cast<uint32_t>(p[i] - '0');
        v |= number << (24 - 8 * k);
        ++k;
        p += n;
    }
    return v;
}

std::string ReadTextLine(NiInStream& s) {
    std::string line;
    s.ReadLine(line, kMaxHeaderLine);
    return line;
}

}  // namespace

void NiHeader::Get(NiInStream& s) {
    // Both flags are reset first, so each early return leaves the header marked unread even if an
    // earlier Get succeeded.
    valid = false;
    hasMagic = false;
    std::string line;
    if (!s.ReadLine(line, kMaxHeaderLine)) return;
    bool nds = false, magic = false;
    for (const char* m : kMagics) {
        if (line.find(m) != std::string::npos) {
            magic = true;
            // Comparing pointers is enough here, because `m` is itself taken from kMagics.
            if (m == kMagics[2]) nds = true;
        }
    }
    if (!magic) return;
    hasMagic = true;

    // Provisional unless the file is old or nds: from 0x03010001 on, the other formats store a
    // binary version that replaces the one in the text.
    uint32_t v = ParseVersionText(line);
    if (v < 0x03010001) {
        if (nds) {
            s >> version.ndsVersion;
        } else {
            copyright1 = ReadTextLine(s);
            copyright2 = ReadTextLine(s);
            copyright3 = ReadTextLine(s);
        }
    } else if (nds) {
        s >> version.ndsVersion;
    } else {
        s >> v;
    }
    if (!nds) version.ndsVersion = 0;
    // Must precede the HasStreamHeader test below, which is asked of `version` and not of the
    // local `v`.
    version.SetFileVersion(v);

    // The default for files too old to store the byte.
    version.littleEndian = 1;
    if (v >= 0x14000003) s >> version.littleEndian;
    if (v >= 0x0A000108) s >> version.userVersion;
    s >> numBlocks;
    if (version.HasStreamHeader()) {
        s >> version.streamVersion;
        creator = s.ReadString(1);
        exportText1 = s.ReadString(1);
        exportText2 = s.ReadString(1);
        if (version.streamVersion >= 130) exportText3 = s.ReadString(1);
    } else if (v >= 0x1E000002) {
        s >> numMetadata;
        metadata.clear();
        // The count comes from the file, so it is checked against the remaining input before
        // anything is allocated. When the check fails the vector stays empty while the count field
        // keeps the value read, which is why lookups elsewhere test both.
        if (s.CanHold(numMetadata, 1)) {
            metadata.resize(numMetadata);
            s.Read(metadata.data(), numMetadata);
        }
    }
    if (v >= 0x05000001) {
        s >> numBlockTypes;
        blockTypes.clear();
        // Four bytes is the least a name can take, being its length prefix alone.
        if (s.CanHold(numBlockTypes, 4)) {
            blockTypes.resize(numBlockTypes);
            for (auto& t : blockTypes) t = s.ReadString(4);
        }
        blockTypeIndices.clear();
        if (s.CanHold(numBlocks, 2)) {
            blockTypeIndices.resize(numBlocks);
            // The 64-bit factor keeps the byte count from wrapping: 0x80000000 blocks times a
            // 32-bit 2 would give 0.
            s.Read(blockTypeIndices.data(), numBlocks * 2ull);
        }
    }
    // Cleared outside the version test, so a version without this table leaves no sizes from an
    // earlier read.
    blockSizes.clear();
    if (v >= 0x14020005 && s.CanHold(numBlocks, 4)) {
        blockSizes.resize(numBlocks);
        s.Read(blockSizes.data(), numBlocks * 4ull);
    }
    if (v >= 0x14010001) {
        s >> numStrings >> maxStringLen;
        strings.clear();
        if (s.CanHold(numStrings, 4)) {
            strings.resize(numStrings);
            for (auto& t : strings) t = s.ReadString(4);
        }
    }
    if (v >= 0x05000006) {
        s >> numGroups;
        groups.clear();
        if (s.CanHold(numGroups, 4)) {
            groups.resize(numGroups);
            s.Read(groups.data(), numGroups * 4ull);
        }
    }
    // Set last, so that a failure at any point above leaves the header invalid.
    valid = !s.Failed();
}

void NiHeader::Put(NiOutStream& s) {
    const uint32_t v = version.fileVersion;
    s.Write(version.versionText.data(), version.versionText.size());
    s << static_cast<uint8_t>('\n');
    // Get stores 0 here for the other formats, so a non-zero value alone selects the nds layout.
    const bool nds = version.ndsVersion != 0;
    auto line = [&](const std::string& t) {
        s.Write(t.data(), t.size());
        s << static_cast<uint8_t>('\n');
    };
    if (v < 0x03010001) {
        if (nds) {
            s << version.ndsVersion;
        } else {
            line(copyright1);
            line(copyright2);
            line(copyright3);
        }
    } else if (nds) {
        s << version.ndsVersion;
    } else {
        s << v;
    }
    if (v >= 0x14000003) s << version.littleEndian;
    if (v >= 0x0A000108) s << version.userVersion;
    s << numBlocks;
    if (version.HasStreamHeader()) {
        s << version.streamVersion;
        s.WriteString(creator, 1, true);
        s.WriteString(exportText1, 1, true);
        s.WriteString(exportText2, 1, true);
        if (version.streamVersion >= 130) s.WriteString(exportText3, 1, true);
    } else if (v >= 0x1E000002) {
        // The count written is the metadata actually held.
        s << static_cast<uint32_t>(metadata.size());
        s.Write(metadata.data(), metadata.size());
    }
    if (v >= 0x05000001) {
        s << static_cast<uint16_t>(blockTypes.size());
        for (const auto& t : blockTypes) s.WriteString(t, 4, false);
        // The file gives no separate count for this table; a reader takes numBlocks entries.
        // Missing ones are filled with type 0 and extra ones are dropped, in the header itself as
        // well as in the output.
        blockTypeIndices.resize(numBlocks, 0);
        s.Write(blockTypeIndices.data(), blockTypeIndices.size() * 2);
    }
    if (v >= 0x14020005) {
        // Taken before the write, so it points at the first entry of the table.
        blockSizeTablePos = s.Position();
        blockSizes.resize(numBlocks, 0);
        s.Write(blockSizes.data(), blockSizes.size() * 4);
    }
    if (v >= 0x14010001) {
        // The count comes from the vector, but `maxStringLen` goes out as held, so it has to be
        // brought up to date before Put.
        s << static_cast<uint32_t>(strings.size()) << maxStringLen;
        for (const auto& t : strings) s.WriteString(t, 4, false);
    }
    if (v >= 0x05000006) {
        s << static_cast<uint32_t>(groups.size());
        s.Write(groups.data(), groups.size() * 4);
    }
}

void NiHeader::Clear() {
    numBlockTypes = 0;
    numStrings = 0;
    numBlocks = 0;
    // Only detaches the list; the blocks belong to the document.
    blocks = nullptr;
    blockTypes.clear();
    blockTypeIndices.clear();
    blockSizes.clear();
    strings.clear();
}

void NiHeader::SetExportText(const std::string& text) {
    std::string* pieces[] = {&exportText1, &exportText2, &exportText3};
    // All three are emptied first, so a shorter text leaves no tail of the previous one.
    for (auto* p : pieces) p->clear();
    // A text of 600 characters gives pieces of 254, 254 and 92; anything beyond 762 is dropped.
    for (size_t i = 0, at = 0; i < 3 && at < text.size(); ++i, at += kExportPiece)
        *pieces[i] = text.substr(at, kExportPiece);
}

std::string NiHeader::GetBlockTypeName(int64_t blockIndex) const {
    if (blockIndex < 0 || static_cast<uint64_t>(blockIndex) >= blockTypeIndices.size()) return {};
    const uint16_t t = blockTypeIndices[static_cast<size_t>(blockIndex)];
    // The stored index comes from the file and may name no type. An empty name is returned then,
    // as for a block index out of range.
    if (t >= numBlockTypes || t >= blockTypes.size()) return {};
    return blockTypes[t];
}

uint16_t NiHeader::AddOrFindBlockType(std::string_view name) {
    for (size_t i = 0; i < blockTypes.size(); ++i)
        if (blockTypes[i] == name) return static_cast<uint16_t>(i);
    blockTypes.emplace_back(name);
    numBlockTypes = static_cast<uint16_t>(blockTypes.size());
    return static_cast<uint16_t>(blockTypes.size() - 1);
}

int32_t NiHeader::AddOrFindString(const std::string& text, bool addEmpty) {
    // The search comes before the empty test, so an empty text still finds an existing empty entry
    // when `addEmpty` is false; -1 means there was none.
    for (size_t i = 0; i < strings.size(); ++i)
        if (strings[i] == text) return static_cast<int32_t>(i);
    if (text.empty() && !addEmpty) return -1;
    strings.push_back(text);
    // Kept in step because GetString and ResolveStringRefs refuse indices at or above numStrings.
    numStrings = static_cast<uint32_t>(strings.size());
    return static_cast<int32_t>(strings.size() - 1);
}

std::string NiHeader::GetString(int64_t index) const {
    if (index < 0 || static_cast<uint64_t>(index) >= numStrings || static_cast<uint64_t>(index) >= strings.size())
        return {};
    return strings[static_cast<size_t>(index)];
}

template <class Fn>
void NiHeader::ForEachStringRef(Fn&& fn) {
    if (!blocks || !StringsInHeaderTable(version)) return;
    std::vector<NiStringIndex*> refs;
    for (auto& b : *blocks) {
        if (!b) continue;
        refs.clear();
        // The pointers lead into the block's own fields, so `fn` may change a reference but must
        // not add or remove blocks or resize what holds the references.
        b->CollectStringRefs(version, refs);
        for (NiStringIndex* r : refs) fn(*r);
    }
}

void NiHeader::ResolveStringRefs() {
    ForEachStringRef([this](NiStringIndex& r) {
        // An index past the table is lowered once by the table size: with 10 strings, 12 becomes
        // 2, while 25 becomes 15, stays out of range and gets an empty text. Comparing as 64-bit
        // signed keeps negative indices from turning into huge unsigned ones.
        if (r.index != -1 && static_cast<int64_t>(r.index) >= static_cast<int64_t>(numStrings))
            r.index = static_cast<int32_t>(static_cast<int64_t>(r.index) - numStrings);
        // Assigned in place: the reference's own buffer is reused where it fits.
        if (r.index >= 0 && static_cast<uint64_t>(r.index) < numStrings &&
            static_cast<uint64_t>(r.index) < strings.size())
            r.text.assign(strings[static_cast<size_t>(r.index)]);
        else
            r.text.clear();
    });
}

void NiHeader::RebuildStringTable(bool keepTable) {
    // Happens whatever the version, so the table ends up empty when there are no references to
    // visit. With `keepTable`, existing entries keep their positions and new texts are only
    // appended.
    if (!keepTable) {
        strings.clear();
        numStrings = 0;
        maxStringLen = 0;
    }
    // A lookup index keeps the rebuild linear in the number of references.
    StringLookup lookup(strings);
    bool added = false;
    ForEachStringRef([&](NiStringIndex& r) {
        // A reference that was none stays none, even when an empty entry exists (a kept
        // table may gain one during this save): otherwise the next save of the same
        // document would write it differently.
        if (r.text.empty() && r.index == -1) return;
        // Looks up by text alone, so a reference to a later duplicate moves to the first entry
        // with that text; KeepStringTable leaves such a reference where it is.
        r.index = lookup.Find(r.text);
        if (r.index < 0) {
            // The text must be in the table before lookup.Add, which reads it back through the
            // index.
            strings.push_back(r.text);
            r.index = static_cast<int32_t>(strings.size() - 1);
            lookup.Add(r.index);
            added = true;
        }
    });
    if (added) numStrings = static_cast<uint32_t>(strings.size());
    maxStringLen = 0;
    for (const auto& t : strings) maxStringLen = std::max<uint32_t>(maxStringLen, static_cast<uint32_t>(t.size()));
}

NiHeader::KeptTable NiHeader::KeepStringTable() {
    KeptTable kept;
    if (!blocks || version.fileVersion < 0x14010001) return kept;
    // Marks where the entries as read end; those from here on are appended by this pass.
    const size_t readSize = strings.size();
    StringLookup lookup(strings);
    std::vector<uint8_t> used(strings.size(), 0);
    std::vector<int32_t> firstUse;  // table indices in the order a rebuild would add them
    std::vector<NiStringIndex*> refs;
    for (auto& b : *blocks) {
        if (!b) continue;
        refs.clear();
        b->CollectStringRefs(version, refs);
        for (NiStringIndex* r : refs) {
            if (r->text.empty() && r->index == -1) continue;
            const bool matches = r->index >= 0 && static_cast<size_t>(r->index) < strings.size() &&
                                 strings[static_cast<size_t>(r->index)] == r->text;
            if (!matches) {
                r->index = lookup.Find(r->text);
                if (r->index < 0) {
                    strings.push_back(r->text);
                    r->index = static_cast<int32_t>(strings.size() - 1);
                    lookup.Add(r->index);
                    // Grows together with `strings`, since `used` is indexed by entry below.
                    used.push_back(0);
                }
            }
            const auto i = static_cast<size_t>(r->index);
            if (!used[i]) {
                used[i] = 1;
                firstUse.push_back(r->index);
            }
        }
    }
    numStrings = static_cast<uint32_t>(strings.size());
    // Appended entries are left out, as each was added for a reference and so is in use.
    for (size_t i = 0; i < readSize; ++i) kept.unused += used[i] ? 0 : 1;
    // A rebuild adds each distinct text once, in first-use order, and nothing unused; the
    // texts are compared by entry, each text standing for the first entry that holds it.
    std::vector<int32_t> rebuilt;
    std::vector<uint8_t> seen(strings.size(), 0);
    for (const int32_t i : firstUse) {
        // Duplicates collapse here: if entries 0 and 1 both hold "a" and both are used, firstUse
        // is {0, 1} but `rebuilt` is only {0}.
        const auto first = static_cast<size_t>(lookup.Find(strings[static_cast<size_t>(i)]));
        if (!seen[first]) {
            seen[first] = 1;
            rebuilt.push_back(i);
        }
    }
    size_t k = 0;
    for (size_t i = 0; i < strings.size() && !kept.orderKept; ++i) {
        if (!used[i]) continue;
        // Compares the used entries in table order with the rebuild's order. For a table a, b, c
        // whose references use c and then a, the first comparison is "c" with "a", so orderKept
        // becomes true, and b counts as unused.
        kept.orderKept = k >= rebuilt.size() || strings[static_cast<size_t>(rebuilt[k])] != strings[i];
        ++k;
    }
    kept.orderKept = kept.orderKept || k != rebuilt.size();
    uint32_t longest = 0;
    for (const auto& t : strings) longest = std::max<uint32_t>(longest, static_cast<uint32_t>(t.size()));
    // Raised only when entries were added, and never lowered: a read value of 40 over a longest
    // entry of 12 stays 40, and maxLenKept reports it.
    if (strings.size() > readSize) maxStringLen = std::max(maxStringLen, longest);  // added entries must fit
    kept.maxLenKept = maxStringLen != longest;
    return kept;
}

bool MayBeNifStart(std::span<const uint8_t> head) {
    static_assert(kNifHeadBytes >= kMaxHeaderLine, "the head holds the longest first line read");
    const size_t limit = std::min(head.size(), kMaxHeaderLine);
    // An empty head may have a null data pointer, so memchr is not called for it.
    const void* lf = limit ? std::memchr(head.data(), '\n', limit) : nullptr;
    // Without a line feed inside the limit the first line is too long or cut off, and the file is
    // refused even if a known name appears in it.
    if (!lf) return false;
    const std::string_view line(reinterpret_cast<const char*>(head.data()),
                                static_cast<size_t>(static_cast<const uint8_t*>(lf) - head.data()));
    // Uses the same list and substring test as Get, so the two agree on which first lines name a
    // format.
    for (const char* m : kMagics)
        if (line.find(m) != std::string_view::npos) return true;
    return false;
}

}  // namespace kelvane
