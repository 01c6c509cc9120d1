// BSA archives: the corpus archives read as the loose files they were made from, damaged
// and cut archives refused with the reason, the writer's refusals, pack and read back, the
// safe save and the safe extraction, and the archive commands.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "archive/Archive.h"
#include "archive/Writer.h"
#include "core/ArchiveFiles.h"
#include "support/Corpus.h"
#include "support/Exec.h"
#include "support/NifBuilder.h"
#include "support/TempFiles.h"

using namespace kelvane;
using namespace kelvane::archive;
namespace fs = std::filesystem;

namespace {

// Runs the archive reader, writer, saver and extractor over byte vectors, files in a temporary
// folder and the command line. Damage tests patch bytes and pass them to Refusal, which goes
// through ReadWhole: open the archive, then read every entry, so that a fault in the directory or
// in any entry's data surfaces as one reason. Writer tests go through Pack, which plans, writes to
// memory and verifies before it hands the bytes back. Many tests patch fixed byte positions, so
// they hold only while the corpus archives and the writer's layout stay as they are.
std::string ArchivesDir() { return test::CorpusDir() + "/archives"; }

std::vector<uint8_t> ReadAll(const fs::path& p) { return test::ReadFileBytes(p.string()); }

/// Every entry of `bytes`, read; false with the first reason when the archive or an entry is refused.
bool ReadWhole(std::span<const uint8_t> bytes, std::map<std::string, std::vector<uint8_t>>* out, std::string& why,
               unsigned jobs = 1) {
    const MemorySource source(bytes);
    Archive a;
    if (!a.Open(source, why)) return false;
    std::vector<size_t> all(a.Entries().size());
    // ReadEach takes a list of entry indices, so reading the whole archive means listing every
    // index from 0 up.
    for (size_t i = 0; i < all.size(); ++i) all[i] = i;
    return ReadEach(a, all, jobs, [&](size_t i, std::vector<uint8_t>& content, const std::string& error) {
        // The callback writes `out` and `why` without a lock, so it relies on ReadEach calling it
        // one at a time, whatever `jobs` is. Its false has to come back as ReadEach's own result,
        // or a damaged entry would pass for a good one.
        if (!error.empty()) {
            why = error;
            return false;
        }
        // `i` is the archive's own entry index, valid here because the list above maps each index
        // to itself.
        if (out) (*out)[a.Entries()[i].Path()] = std::move(content);
        return true;
    });
}

// An empty result means the archive was read whole. A failure that gave no reason would look the
// same, which is why the fuzz test below calls ReadWhole itself and checks `why`.
std::string Refusal(std::span<const uint8_t> bytes) {
    std::string why;
    return ReadWhole(bytes, nullptr, why) ? std::string() : why;
}

// Stores `v` low byte first, as the archive's fields are: 0x147 becomes 47 01 00 00. `at()` throws
// when the position is outside the vector, so a wrong offset cannot write past it.
void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}
// The top byte is widened to unsigned before its shift, since 0x80 or more shifted by 24 does not
// fit a signed int. The other three fit after the usual promotion.
uint32_t GetU32(const std::vector<uint8_t>& b, size_t at) {
    return b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 | static_cast<uint32_t>(b.at(at + 3)) << 24;
}

// Quotes a path for the shell, needed for names with a space such as "Cheese Mod.bsa". A quote
// inside `s` is not escaped, so it must not contain one.
std::string Q(const std::string& s) { return "\"" + s + "\""; }

// What one run of the command line tool gave; the status stays -1 until a run has set it.
struct CliRun {
    int status = -1;
    std::string out;
};
// Error output is merged into `out`, so a test can look for a reason there whichever stream it was
// printed to.
CliRun RunCli(const std::string& args) {
    CliRun r;
    r.status = test::RunShellCapture(test::CliCommand() + " " + args + " 2>&1", r.out);
    return r;
}

/// A small archive made by the writer, in memory.
std::vector<uint8_t> Pack(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files, PackSettings settings,
                          std::vector<bool> compressed = {}) {
    std::vector<PackItem> items;
    // An empty `compressed` asks for compression of every file; otherwise it needs one flag per
    // file, as it is indexed by the same `i`.
    for (size_t i = 0; i < files.size(); ++i)
        items.push_back({files[i].first, compressed.empty() ? true : bool(compressed[i]), files[i].second.size()});
    PackPlan plan;
    std::string why;
    EXPECT_TRUE(PlanArchive(items, settings, plan, why)) << why;
    MemorySink sink;
    std::vector<PackedEntry> written;
    // `i` is the position in `items` as they were given, not in the sorted order of the archive,
    // so it can index `files` directly.
    const auto content = [&](size_t i, std::vector<uint8_t>& out, std::string&) {
        out = files[i].second;
        return true;
    };
    EXPECT_TRUE(WriteArchive(plan, content, sink, written, why)) << why;
    // Each archive a test builds is read back against the plan and the written records first.
    // These checks are EXPECT, not ASSERT, because ASSERT needs a function returning void; after a
    // failure the bytes are still returned.
    const MemorySource back(sink.bytes);
    EXPECT_TRUE(VerifyArchive(back, plan, written, why)) << why;
    return sink.bytes;
}

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace

// The hash, against the records of real archives (made by other tools).
TEST(ArchiveNames, HashesOfRealArchives) {
    // Letter case and slash direction must not change a hash: both spellings of gradient.dds share
    // one value, and so do both spellings of the clutter folder.
    EXPECT_EQ(FileHash("test.dds"), 0x8ddbaa2a7404f3f4ull);
    EXPECT_EQ(FileHash("gradient.dds"), 0x9fda39366708eef4ull);
    EXPECT_EQ(FileHash("Gradient.DDS"), 0x9fda39366708eef4ull);
    EXPECT_EQ(FolderHash("meshes\\clutter"), 0x8948be786d0e6572ull);
    EXPECT_EQ(FolderHash("Meshes/Clutter"), 0x8948be786d0e6572ull);
    EXPECT_EQ(FolderHash(""), 0u);
    // Two UTF-8 bytes C3 A9 become the single byte E9 and three bytes E2 82 AC become 80, and
    // converting back must restore the same text.
    std::string cp;
    ASSERT_TRUE(Utf8ToCp1252("caf\xC3\xA9 \xE2\x82\xAC", cp));  // "café €"
    EXPECT_EQ(cp, "caf\xE9 \x80");
    EXPECT_EQ(Cp1252ToUtf8(cp), "caf\xC3\xA9 \xE2\x82\xAC");
    EXPECT_FALSE(Utf8ToCp1252("\xE4\xB8\x80", cp));  // a CJK character has no place in the code page
}

// Each corpus archive's meshes are the loose corpus files of the same names, byte for byte;
// the old edition's archives hold every loose old-edition file.
TEST(ArchiveCorpus, EntriesAreTheLooseFiles) {
    KELVANE_NEED_CORPUS();
    for (const char* edition : {"le", "sse"}) {
        std::set<std::string> loose;
        // Only the last part of the path is kept, because the loose files lie directly in the
        // edition's folder while the archives hold theirs in subfolders.
        for (const auto& f : test::CorpusFiles(edition)) loose.insert(f.filename().string());
        for (const auto& e : fs::directory_iterator(ArchivesDir() + "/" + edition)) {
            SCOPED_TRACE(e.path().string());
            std::map<std::string, std::vector<uint8_t>> entries;
            std::string why;
            const std::vector<uint8_t> bytes = ReadAll(e.path());
            ASSERT_TRUE(ReadWhole(bytes, &entries, why, 4)) << why;
            std::set<std::string> meshes;
            for (const auto& [path, content] : entries) {
                // For a path with no backslash rfind gives npos, and npos + 1 wraps to 0, so the
                // whole path is taken as the name.
                const std::string name = path.substr(path.rfind('\\') + 1);
                // The length test comes first because `size() - 4` would wrap for a shorter name
                // and substr would throw.
                if (name.size() < 4 || name.substr(name.size() - 4) != ".nif") continue;
                meshes.insert(name);
                ASSERT_TRUE(loose.count(name)) << path;
                EXPECT_EQ(content, ReadAll(test::CorpusDir() + "/" + edition + "/" + name)) << path;
            }
            // Equality is asked of the old edition alone. For the other, the count above only
            // shows that each mesh in the archive has a loose file, not that each loose file is in
            // an archive.
            if (std::string(edition) == "le") { EXPECT_EQ(meshes, loose); }
            // ReadWhole keeps its Archive to itself, so the bytes are opened again to see the
            // version.
            MemorySource source(bytes);
            Archive a;
            ASSERT_TRUE(a.Open(source, why));
            EXPECT_EQ(a.Version(), std::string(edition) == "le" ? kVersion104 : kVersion105);
        }
    }
}

// Inputs the archive fuzz target found: each is read or refused with a reason.
TEST(ArchiveFuzzRegression, KeptInputs) {
    // An archive of no folders and no files has an empty directory (once taken past its start).
    std::vector<uint8_t> empty(36, 0);
    // Four bytes are copied so that the literal's NUL is part of the magic. The rest makes a bare
    // header: version 104, folder records at byte 36 where the header ends, and flags 3 for stored
    // folder and file names. All counts and lengths stay 0.
    std::memcpy(empty.data(), "BSA\0", 4);
    PutU32(empty, 4, 104);
    PutU32(empty, 8, 36);
    PutU32(empty, 12, 3);
    EXPECT_EQ(Refusal(empty), "");
    for (const auto& e : fs::directory_iterator(std::string(KELVANE_SOURCE_DIR) + "/fuzz/regressions")) {
        if (e.path().extension() != ".bsa") continue;
        SCOPED_TRACE(e.path().string());
        std::string why;
        // Both outcomes are allowed here; what fails the test is a refusal without a reason.
        if (!ReadWhole(ReadAll(e.path()), nullptr, why)) { EXPECT_FALSE(why.empty()); }
    }
}

// The paths come out as bare file names with no leading backslash. Comparing the whole set makes
// an extra entry fail as well as a missing one.
TEST(ArchiveCorpus, OblivionArchiveGivesItsSevenFiles) {
    KELVANE_NEED_CORPUS();
    std::map<std::string, std::vector<uint8_t>> entries;
    std::string why;
    ASSERT_TRUE(ReadWhole(ReadAll(ArchivesDir() + "/other/oblivion-test.bsa"), &entries, why)) << why;
    std::set<std::string> names;
    for (const auto& [path, content] : entries) names.insert(path);
    EXPECT_EQ(names, (std::set<std::string>{"mmouthxivilai.egm", "mmouthxivilai.tri", "nds.nif", "neosteam.nif",
                                            "test.dds", "test.kfm", "test.nif"}));
    // The four bytes that open a DDS file show that the content was found and unpacked, not just
    // its name listed.
    EXPECT_EQ(std::string(entries["test.dds"].begin(), entries["test.dds"].begin() + 4), "DDS ");
    EXPECT_EQ(entries["test.nif"].size(), 519u);
}

// Repacking what the corpus archives hold gives them back exactly: the writer follows the
// same layout, order and zlib stream as the independent one.
TEST(ArchiveCorpus, RepackingGivesTheSameArchive) {
    KELVANE_NEED_CORPUS();
    struct Case {
        const char* file;
        uint32_t flags;
    };
    for (const Case c :
         {Case{"le/Cheese Mod.bsa", 0x107}, Case{"le/Plain Mod.bsa", 0x3}, Case{"sse/Chair Mod - Plain.bsa", 0x3}}) {
        SCOPED_TRACE(c.file);
        const std::vector<uint8_t> original = ReadAll(ArchivesDir() + "/" + c.file);
        const MemorySource source(original);
        Archive a;
        std::string why;
        ASSERT_TRUE(a.Open(source, why)) << why;
        ASSERT_EQ(a.ArchiveFlags(), c.flags);
        std::vector<PackItem> items;
        // The items keep the order of `a.Entries()`, so the index the writer passes to the content
        // callback is the one `a.Read` expects. The size is given as 0, and the real length
        // arrives with the content.
        for (const auto& e : a.Entries()) items.push_back({e.Path(), e.compressed, 0});
        // In order: version, archive flags, content flags, jobs and size limit. With three jobs
        // the result must still equal the original, so the bytes cannot depend on how the work was
        // shared out.
        PackSettings settings{a.Version(), a.ArchiveFlags(), a.ContentFlags(), 3, 0};
        PackPlan plan;
        ASSERT_TRUE(PlanArchive(items, settings, plan, why)) << why;
        MemorySink sink;
        std::vector<PackedEntry> written;
        ASSERT_TRUE(WriteArchive(
            plan, [&](size_t i, std::vector<uint8_t>& out, std::string& error) { return a.Read(i, out, error); }, sink,
            written, why))
            << why;
        EXPECT_TRUE(sink.bytes == original);
    }
}

// Every cut of an archive is refused, by the directory's checks or by the entry it cuts.
TEST(ArchiveCorpus, EveryTruncatedPrefixIsRefused) {
    KELVANE_NEED_CORPUS();
    for (const char* file : {"other/oblivion-test.bsa", "le/Cheese Mod.bsa", "sse/Chair Mod.bsa"}) {
        SCOPED_TRACE(file);
        const std::vector<uint8_t> bytes = ReadAll(ArchivesDir() + "/" + file);
        // Every length through the directory and the first entries, then a stride, and the
        // last bytes.
        const size_t dense = std::min<size_t>(bytes.size(), 70000);
        // The step is 1 up to `dense` and 509 after it: 69999 is followed by 70000, then 70509.
        // Trying every length of a large archive would mean one full read per byte.
        for (size_t n = 0; n < bytes.size(); n += n < dense ? 1 : 509) {
            const std::string why = Refusal(std::span(bytes).first(n));
            ASSERT_FALSE(why.empty()) << "a prefix of " << n << " bytes was read whole";
        }
        // The stride can jump over the shortest cuts, so the last 64 lengths are tried one by one,
        // down to a single missing byte. The archive must have at least 64 bytes, or the start
        // would wrap.
        for (size_t n = bytes.size() - 64; n < bytes.size(); ++n)
            ASSERT_FALSE(Refusal(std::span(bytes).first(n)).empty()) << n;
        // The whole archive must pass, otherwise the refusals above would prove nothing about the
        // cuts.
        EXPECT_EQ(Refusal(bytes), "");
    }
}

// Damaged fields, each refused with what is wrong and where.
TEST(ArchiveCorpus, DamagedFieldsAreRefusedWithTheReason) {
    KELVANE_NEED_CORPUS();
    const std::vector<uint8_t> le = ReadAll(ArchivesDir() + "/le/Cheese Mod.bsa");
    const std::vector<uint8_t> sse = ReadAll(ArchivesDir() + "/sse/Chair Mod.bsa");
    // Cheese Mod: the first folder record at 36 (16 bytes), its block at 164 ("textures\clutter"
    // and one file record at 182), the file names at 645; the first entry's data at 953, an
    // embedded name of 29 bytes, then its original size at 983 and the zlib stream at 987.
    // Chair Mod: the first entry at 575, its name of 37 bytes, its size at 613, the frame at 617;
    // interface\\readme.txt of Cheese Mod at 1308436, 49 bytes.
    struct Case {
        const char* what;
        // True takes the newer edition's archive, whose entries hold LZ4 frames; false takes the
        // old edition's, with zlib streams.
        bool special;
        // Byte position handed to `damage`. In the header, version is at 4, records offset at 8,
        // flags at 12, folder count at 16, file count at 20, and the two name lengths at 24 and
        // 28. A folder record has its hash at +0, file count at +8 and offset at +12; a file
        // record has its hash at +0, size at +8 and offset at +12.
        size_t at;
        std::function<void(std::vector<uint8_t>&, size_t)> damage;
        // Part of the reason the reader must give. Damage can break several rules at once, so this
        // text also depends on which check meets it first.
        const char* expected;
    };
    auto set32 = [](uint32_t v) { return [v](std::vector<uint8_t>& b, size_t at) { PutU32(b, at, v); }; };
    // Adding the signed step as unsigned wraps as intended: 16512 plus 0xFFFFFFFF is 16511, so -1
    // lowers the field by one.
    auto add32 = [](int32_t d) {
        return [d](std::vector<uint8_t>& b, size_t at) { PutU32(b, at, GetU32(b, at) + static_cast<uint32_t>(d)); };
    };
    // XOR with a value that is not zero changes the byte whatever it held, so this damage can
    // never be a no-op.
    auto flip = [](std::vector<uint8_t>& b, size_t at) { b.at(at) ^= 0x55; };
    // The archive's flags are 0x107: 0x147 adds the Xbox bit 0x40, and 0x105 drops bit 0x2 for
    // stored file names. A folder's stored offset includes the total length of file names, so
    // shortening that length is reported as an offset that misses its block. For the folder order,
    // zeroing the upper half of the second folder's hash puts it below the first. Setting 0xFF on
    // the readme's data writes a name length of 255 into an entry of 49 bytes.
    const std::vector<Case> cases = {
        {"magic", false, 0, flip, "not a BSA archive"},
        {"version", false, 4, set32(106), "unsupported version 106"},
        {"records offset", false, 8, set32(40), "folder records at byte 40"},
        {"Xbox flag", false, 12, set32(0x147), "Xbox 360"},
        {"names not stored", false, 12, set32(0x105), "names are not stored"},
        {"folder count", false, 16, set32(0x10000000), "bytes of directory"},
        {"file count", false, 20, add32(1), "file counts add up to 20, the header says 21"},
        {"folder names length", false, 24, add32(1), "but they take 153"},
        {"file names length", false, 28, add32(-1), "does not point at its block"},
        {"folder hash", false, 36, add32(1), "hashes to"},
        {"folder order", false, 36 + 16 + 4, set32(0), "not above the previous folder's"},
        {"folder file count", false, 36 + 8, add32(1), "past the 20 files of the header"},
        {"folder offset", false, 36 + 12, add32(1), "does not point at its block"},
        {"folder name length", false, 164, add32(1), "does not end with its only NUL"},
        {"file hash", false, 182, add32(1), "in its record, but the name hashes to"},
        {"file size past the end", false, 182 + 8, set32(0x3FFFFFF0), "past the end of the archive"},
        {"file offset in the directory", false, 182 + 12, set32(100), "inside the directory"},
        {"overlapping data", false, 182 + 12, add32(16), "overlap"},
        {"file name", false, 645, flip, "hashes to"},
        {"embedded name", false, 960, flip, "its data are named"},
        {"embedded name length", false, 1308436, set32(0xFF), "embedded name of 255 bytes runs past its 49 bytes"},
        {"stated size larger", false, 983, add32(1), "hold 16512 bytes, not the 16513"},
        {"stated size smaller", false, 983, add32(-1), "hold more than the 16511 bytes it states"},
        {"stated size beyond the data", false, 983, set32(0x7FFFFFFF), "more than its 7769 compressed bytes can hold"},
        {"zlib stream", false, 990, flip, "zlib data are damaged"},
        {"frame size larger", true, 613, add32(1), "holds 41289 bytes, not the 41290"},
        {"frame size smaller", true, 613, add32(-1), "holds 41289 bytes, not the 41288"},
        {"frame data", true, 617, flip, "LZ4 frame is damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case damages a fresh copy, so no reason can come from an earlier case.
        std::vector<uint8_t> bytes = c.special ? sse : le;
        c.damage(bytes, c.at);
        const std::string why = Refusal(bytes);
        // If the damage went unnoticed, `why` is empty and the search fails too, so acceptance is
        // also caught.
        EXPECT_NE(why.find(c.expected), std::string::npos) << why;
    }
}

// What the writer refuses before writing anything.
TEST(ArchiveWriter, RefusesWhatTheFormatCannotHold) {
    struct Case {
        std::vector<std::string> names;
        uint32_t flags;
        const char* expected;
    };
    const uint32_t plain = kFolderNamesStored | kFileNamesStored, embedded = plain | kEmbeddedNames;
    // The last two cases separate two limits. A folder of 255 characters breaks the folder limit
    // of 254. One of 250 is allowed, but with a backslash and the ten characters of "abcdef.nif"
    // the full path is 261, over the 255 an embedded name can have.
    const std::vector<Case> cases = {
        {{"meshes\\a.nif", "Meshes/A.NIF"}, plain, "is given twice"},
        // Same first byte, last two bytes and length, middle and extension trading their sums.
        {{"meshes\\qbyz.aa", "meshes\\qayz.ab"}, plain, "have one hash"},
        {{"meshes\\..\\a.nif"}, plain, "a '..' part"},
        {{"meshes\\.\\a.nif"}, plain, "a '.' part"},
        {{"\\meshes\\a.nif"}, plain, "an empty part"},
        {{"meshes\\\\a.nif"}, plain, "an empty part"},
        {{"meshes\\"}, plain, "an empty part"},
        {{"meshes\\a\x01.nif"}, plain, "a control character"},
        {{std::string(255, 'f') + "\\a.nif"}, plain, "a folder's may be 254 at most"},
        {{std::string(250, 'f') + "\\abcdef.nif"}, embedded, "an embedded name may be 255 at most"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        std::vector<PackItem> items;
        for (const auto& n : c.names) items.push_back({n, true, 10});
        PackPlan plan;
        std::string why;
        // The refusal comes from planning alone; no sink exists yet, so nothing can have been
        // written.
        EXPECT_FALSE(PlanArchive(items, {kVersion105, c.flags, 0, 1, 0}, plan, why));
        EXPECT_NE(why.find(c.expected), std::string::npos) << why;
    }
    // Limits: known sizes refused up front, compressed ones as soon as they pass.
    PackPlan plan;
    std::string why;
    // An uncompressed entry takes its full size, so 5000 bytes are known to break a limit of 4096
    // before any content is asked for.
    EXPECT_FALSE(PlanArchive({{PackItem{"a\\b.txt", false, 5000}}}, {kVersion104, 0x3, 0, 1, 4096}, plan, why));
    EXPECT_NE(why.find("more than the 4096"), std::string::npos) << why;
    // Version 103 can be read, as the Oblivion archive shows, but no plan is made for it.
    EXPECT_FALSE(PlanArchive({{PackItem{"a\\b.txt", true, 0}}}, {kVersion103, 0x3, 0, 1, 0}, plan, why));
    // A compressed entry's final size is unknown at this point, so the plan passes and the limit
    // has to be enforced during the write.
    ASSERT_TRUE(PlanArchive({{PackItem{"a\\b.txt", true, 0}}}, {kVersion105, 0x7, 0, 1, 4096}, plan, why)) << why;
    MemorySink sink;
    std::vector<PackedEntry> written;
    // Random bytes hardly compress, so 20000 of them stay well above 4096, where a run of equal
    // bytes would shrink to fit. The fixed seed gives the same noise in each run.
    std::vector<uint8_t> noise(20000);
    std::mt19937 random(7);
    for (auto& b : noise) b = static_cast<uint8_t>(random());
    EXPECT_FALSE(WriteArchive(
        plan,
        [&](size_t, std::vector<uint8_t>& out, std::string&) {
            out = noise;
            return true;
        },
        sink, written, why));
    EXPECT_NE(why.find("passes the 4096 bytes"), std::string::npos) << why;
}

// Packed and read back: sorted as the games read them, each entry's compression and the
// content flags kept, for both versions and any job count.
TEST(ArchiveWriter, PackAndReadBack) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    // Forty files over seven folders, in mixed case and with forward slashes, from 3 bytes (just
    // "end") to 11703 (39 * 300 + 3). Their order is not the archive's, so the sorting is
    // exercised.
    for (int i = 0; i < 40; ++i)
        files.push_back({"Meshes/Folder" + std::to_string(i % 7) + "/File" + std::to_string(i) + ".nif",
                         Bytes(std::string(static_cast<size_t>(i) * 300, static_cast<char>('a' + i % 26)) + "end")});
    files.push_back({"sound\\fx\\beep.wav", Bytes("RIFF....WAVE")});
    // Covers two edges at once: content of zero bytes and a path without a folder.
    files.push_back({"empty.txt", {}});
    files.push_back({"textures\\caf\xE9.dds", Bytes("DDS |")});
    std::vector<bool> compressed(files.size(), true);
    // Index 40 is beep.wav, the first file added after the forty of the loop. Adding a file before
    // it means moving this index.
    compressed[40] = false;
    for (const uint32_t version : {kVersion104, kVersion105})
        for (const uint32_t flags : {0x7u, 0x107u, 0x3u})
            for (const unsigned jobs : {1u, 4u}) {
                SCOPED_TRACE(std::to_string(version) + " flags " + std::to_string(flags) + " jobs " +
                             std::to_string(jobs));
                const std::vector<uint8_t> bytes = Pack(files, {version, flags, 0x10b, jobs, 0}, compressed);
                const MemorySource source(bytes);
                Archive a;
                std::string why;
                ASSERT_TRUE(a.Open(source, why)) << why;
                EXPECT_EQ(a.Version(), version);
                EXPECT_EQ(a.ArchiveFlags(), flags);
                EXPECT_EQ(a.ContentFlags(), 0x10b);
                ASSERT_EQ(a.Entries().size(), files.size());
                std::map<std::string, std::vector<uint8_t>> entries;
                ASSERT_TRUE(ReadWhole(bytes, &entries, why, jobs)) << why;
                for (size_t i = 0; i < files.size(); ++i) {
                    // Paths are looked up in the form the archive stores them, since the ones
                    // given above differ from it in case and slashes.
                    const std::string path = NormalName(files[i].first);
                    EXPECT_EQ(entries[path], files[i].second) << path;
                }
                for (const auto& e : a.Entries()) EXPECT_EQ(e.compressed, e.name != "beep.wav") << e.name;
            }
}

// The archive holds "hello" while the record claims the checksum of "hellp". Both are 5 bytes
// long, so only the checksum can reveal the difference.
TEST(ArchiveWriter, ReadBackFindsADifference) {
    const std::vector<uint8_t> bytes = Pack({{"a\\b.txt", Bytes("hello")}}, {kVersion104, 0x3, 0, 1, 0});
    // The item and settings repeat those given to Pack, so the plan matches the archive and the
    // content is all that disagrees.
    std::vector<PackItem> items = {{"a\\b.txt", true, 5}};
    PackPlan plan;
    std::string why;
    ASSERT_TRUE(PlanArchive(items, {kVersion104, 0x3, 0, 1, 0}, plan, why));
    const std::vector<PackedEntry> meant = {{5, Crc32(Bytes("hellp"))}};
    const MemorySource source(bytes);
    EXPECT_FALSE(VerifyArchive(source, plan, meant, why));
    EXPECT_NE(why.find("differs from what was written in 'a\\b.txt'"), std::string::npos) << why;
}

TEST(ArchiveFiles, ExtractPathsThatStayInside) {
    struct Case {
        const char* stored;
        const char* refusal;  // null: extracted
    };
    // The same refusals are expected on every platform, including those for Windows rules: a
    // colon, a device name even with an extension or as a folder, and a trailing dot. Byte 0x81
    // has no character in code page 1252 and counts as a control character.
    const Case cases[] = {
        {"meshes\\armor\\x.nif", nullptr},
        {"readme.txt", nullptr},
        {"..\\x.nif", "'..'"},
        {"meshes\\..\\..\\x.nif", "'..'"},
        {"meshes/../x.nif", "'..'"},
        {"\\etc\\passwd", "absolute"},
        {"/etc/passwd", "absolute"},
        {"c:\\windows\\x.dll", "':'"},
        {"meshes\\x.nif:stream", "':'"},
        {"meshes\\a\nb.nif", "control character"},
        {"meshes\\a\x1b[2J.nif", "control character"},
        {"meshes\\a\x81.nif", "control character"},
        {"meshes\\con.nif", "device"},
        {"lpt1\\x.nif", "device"},
        {"meshes\\x.nif.", "dot or a space"},
        {"meshes\\\\x.nif", "empty part"},
    };
    for (const Case& c : cases) {
        std::string relative, why;
        const bool ok = ExtractPath(c.stored, relative, why);
        EXPECT_EQ(ok, c.refusal == nullptr) << c.stored << ": " << why;
        if (c.refusal) { EXPECT_NE(why.find(c.refusal), std::string::npos) << c.stored << ": " << why; }
    }
    std::string relative, why;
    // The stored byte E9 becomes the UTF-8 pair C3 A9, and the separators become those of the
    // platform.
    ASSERT_TRUE(ExtractPath("textures\\caf\xE9.dds", relative, why));
    EXPECT_EQ(relative, test::Native("textures/caf\xC3\xA9.dds"));
}

// A full disk (or any failed write) while an archive is rewritten leaves the old archive
// and no temporary; so does a read-back that disagrees.
TEST(ArchiveFiles, FailedSaveLeavesTheOldArchive) {
    test::TempDir dir;
    const std::string path = dir / "Mod.bsa";
    const std::vector<uint8_t> old = Pack({{"a\\old.txt", Bytes("old")}}, {kVersion104, 0x7, 0, 1, 0});
    test::WriteFile(path, old);
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    for (int i = 0; i < 30; ++i)
        files.push_back({"meshes\\m" + std::to_string(i) + ".nif", std::vector<uint8_t>(5000, 7)});
    std::vector<PackItem> items;
    for (const auto& f : files) items.push_back({f.first, true, f.second.size()});
    PackPlan plan;
    std::string why;
    ASSERT_TRUE(PlanArchive(items, {kVersion105, 0x7, 1, 2, 0}, plan, why));
    const ContentSource content = [&](size_t i, std::vector<uint8_t>& out, std::string&) {
        out = files[i].second;
        return true;
    };
    // The failure moves from the first write to the fourth, so the save is broken off at different
    // stages.
    for (int failAt = 1; failAt <= 4; ++failAt) {
        ArchiveSaveOptions options;
        options.sync = false;
        // Declared inside the loop so that the count starts again for each save.
        int writes = 0;
        // errno is set right before returning false because the reason is built from it; the check
        // below looks for the text of ENOSPC.
        options.hooks.write = [&](int fd, const uint8_t* data, size_t size) {
            if (++writes == failAt) {
                errno = ENOSPC;
                return false;
            }
            return WriteAll(fd, data, size);
        };
        EXPECT_FALSE(SaveArchive(path, plan, content, why, options));
        EXPECT_NE(why.find(ErrorText(ENOSPC)), std::string::npos) << why;
        EXPECT_EQ(test::ReadFileBytes(path), old);
        // Mod.bsa must be the one entry left in the folder; a temporary left behind would make the
        // count 2.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.str()), fs::directory_iterator()), 1);
    }
    // A content that cannot be given fails the save the same way.
    EXPECT_FALSE(SaveArchive(
        path, plan, [](size_t, std::vector<uint8_t>&, std::string& e) { return e = "gone", false; }, why));
    // The callback's own message has to reach the caller through SaveArchive.
    EXPECT_NE(why.find("gone"), std::string::npos);
    EXPECT_EQ(test::ReadFileBytes(path), old);
    // The same plan succeeds after all the failures, so a failed save does not use it up. The old
    // archive is now replaced.
    ASSERT_TRUE(SaveArchive(path, plan, content, why)) << why;
    std::map<std::string, std::vector<uint8_t>> entries;
    ASSERT_TRUE(ReadWhole(test::ReadFileBytes(path), &entries, why)) << why;
    EXPECT_EQ(entries.size(), files.size());
}

// The commands, as a user runs them: list, check, extract and pack, and a hostile archive
// whose names would leave the folder.
TEST(ArchiveCli, ListCheckExtractPack) {
    KELVANE_NEED_CORPUS();
    test::TempDir dir;
    const std::string cheese = ArchivesDir() + "/le/Cheese Mod.bsa";
    CliRun r = RunCli("archive list " + Q(cheese));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("      577925       332441 yes        meshes\\actors\\troll\\troll.nif"), std::string::npos)
        << r.out;
    // The stored size exceeds the original by 18 because this archive embeds names: one length
    // byte and the 17 characters of the path, 8864 + 18 = 8882.
    EXPECT_NE(r.out.find("        8864         8882 no         sound\\fx\\beep.wav"), std::string::npos) << r.out;

    r = RunCli("archive check " + Q(cheese) + " " + Q(ArchivesDir() + "/other/oblivion-test.bsa"));
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<uint8_t> damaged = ReadAll(cheese);
    // Byte 990 lies in the first entry's zlib stream, which starts at 987. The directory stays
    // intact, so only unpacking the entry can find the damage.
    damaged[990] ^= 0x55;
    test::WriteFile(dir / "damaged.bsa", damaged);
    r = RunCli("archive check " + Q(dir / "damaged.bsa"));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("'textures\\clutter\\gradient.dds': its zlib data are damaged"), std::string::npos) << r.out;

    // The pattern uses forward slashes although stored paths have backslashes, and is quoted so
    // that the shell does not expand the star.
    r = RunCli("archive extract " + Q(cheese) + " " + Q(dir / "out") + " --match \"meshes/clutter/*\"");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ReadAll(dir / "out/meshes/clutter/noblechest01.nif"),
              ReadAll(test::CorpusDir() + "/le/noblechest01.nif"));
    EXPECT_FALSE(fs::exists(dir / "out/meshes/actors"));
    r = RunCli("archive extract " + Q(cheese) + " " + Q(dir / "all"));
    EXPECT_EQ(r.status, 0) << r.out;
    r = RunCli("archive pack " + Q(dir / "all") + " " + Q(dir / "again.bsa") + " --target le --embed-names -j 3");
    EXPECT_EQ(r.status, 0) << r.out;
    // Equality after a trip through loose files means that pack chooses compression per file as
    // the original did, with beep.wav left uncompressed, and orders the entries alike.
    EXPECT_TRUE(ReadAll(dir / "again.bsa") == ReadAll(cheese));
    // Here the output would lie inside the folder being packed. That is refused with status 2,
    // where a damaged archive gives 1.
    r = RunCli("archive pack " + Q(dir / "all") + " " + Q(dir / "all/in.bsa"));
    EXPECT_EQ(r.status, 2) << r.out;
}

TEST(ArchiveCli, ExtractWritesNothingOutsideTheFolder) {
    test::TempDir dir;
    // A valid archive whose folder is "..": the writer refuses such a name, so the folder's
    // name and hash are put in by hand.
    std::vector<uint8_t> bytes = Pack({{"xx\\evil.txt", Bytes("evil")}, {"xx\\good.txt", Bytes("good")}},
                                      {kVersion104, 0x3, 0, 1, 0}, {false, false});
    const uint64_t hash = FolderHash("..");
    // The folder record opens with its hash, low byte first. It has to match the new name, or the
    // reader would refuse the archive before extraction is reached.
    for (int i = 0; i < 8; ++i) bytes[36 + i] = static_cast<uint8_t>(hash >> (8 * i));
    // The name follows the 36-byte header, one 16-byte folder record and a length byte, at byte
    // 53. The check stops the test if the layout moves. The replacement is also two characters, so
    // no length or offset needs changing.
    ASSERT_EQ(std::memcmp(&bytes[36 + 16 + 1], "xx", 2), 0);
    std::memcpy(&bytes[36 + 16 + 1], "..", 2);
    test::WriteFile(dir / "hostile.bsa", bytes);
    // The reader itself accepts this archive, so the refusal below has to come from the
    // extraction.
    ASSERT_EQ(Refusal(bytes), "");
    // The target lies two levels down so that a file escaping through ".." would land in `sub`,
    // still inside the temporary folder, where its absence can be checked.
    fs::create_directories(dir / "sub/out");
    CliRun r = RunCli("archive extract " + Q(dir / "hostile.bsa") + " " + Q(dir / "sub/out"));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("'..' part"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir / "sub/evil.txt"));
    EXPECT_FALSE(fs::exists(dir / "sub/good.txt"));
#ifndef _WIN32
    // A folder of the archive that is a link in the target leads nowhere.
    const std::vector<uint8_t> plain = Pack({{"meshes\\x.nif", Bytes("x")}}, {kVersion105, 0x7, 1, 1, 0});
    test::WriteFile(dir / "plain.bsa", plain);
    fs::create_directories(dir / "elsewhere");
    fs::create_directories(dir / "linked");
    // Following this link would put the file at elsewhere/x.nif, although the path "meshes\x.nif"
    // is harmless by its name alone.
    fs::create_directory_symlink(dir / "elsewhere", dir / "linked/meshes");
    r = RunCli("archive extract " + Q(dir / "plain.bsa") + " " + Q(dir / "linked"));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("a symbolic link"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir / "elsewhere/x.nif"));
#endif
}
