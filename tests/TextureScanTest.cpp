// The texture scan: DDS header rules, the scan's log byte for byte, cancel, damaged files.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "archive/Writer.h"
#include "core/ArchiveFiles.h"
#include "core/TextureScan.h"
#include "support/NifBuilder.h"
#include "support/TempFiles.h"

using namespace kelvane;
namespace fs = std::filesystem;
using kelvane::test::Bytes;

namespace {

using test::ReadText;
using test::TempDir;
using test::WriteFile;

// Packs four characters with the first in the lowest byte, the order they have in a little-endian
// file: "DXT1" gives 0x31545844. Each one goes through uint8_t before widening, so a character
// above 0x7F cannot spread its sign bits over the others. The string needs at least four
// characters.
constexpr uint32_t FourCC(const char* s) {
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

// The fields run size, flags, fourCC, bits per pixel, then the red, green, blue and alpha masks. A
// fourCC format sets flag 0x4 and leaves bit count and masks at zero.
const DdsPixelFormat kDxt1{32, 0x4, FourCC("DXT1"), 0, 0, 0, 0, 0};
// Flags 0x41 are RGB (0x40) with alpha (0x1), and the alpha mask fills the top byte. That alpha is
// what lets this format pass as a cubemap where kRgb8 does not.
const DdsPixelFormat kArgb8{32, 0x41, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000};
const DdsPixelFormat kRgb8{32, 0x40, 0, 24, 0xFF0000, 0xFF00, 0xFF, 0};
const DdsPixelFormat kR5G6B5{32, 0x40, 0, 16, 0xF800, 0x07E0, 0x001F, 0};
// The fourCC DX10 announces the extension after the header. Dds() compares its argument with this
// constant to decide whether to append it.
const DdsPixelFormat kDx10{32, 0x4, FourCC("DX10"), 0, 0, 0, 0, 0};

/// A DDS file's first bytes: magic, header and, for the DX10 format, the extension.
std::vector<uint8_t> Dds(uint32_t width, uint32_t height, const DdsPixelFormat& pf, uint32_t caps2 = 0) {
    // The parts add up to 128 bytes: 32 up to the 44 zeros, 76 with them, 108 with the pixel
    // format and 128 with the last five words. Height is written before width, the reverse of the
    // parameter order.
    Bytes b;
    b.U32(0x20534444).U32(124).U32(0x1007).U32(height).U32(width).U32(0).U32(0).U32(1).Zeros(44);
    b.U32(pf.size).U32(pf.flags).U32(pf.fourCC).U32(pf.rgbBitCount);
    b.U32(pf.rBitMask).U32(pf.gBitMask).U32(pf.bBitMask).U32(pf.aBitMask);
    // The second word here is caps2, where a cubemap is marked: 0x200 is the cubemap bit alone,
    // 0xFE00 adds the bits of all six faces.
    b.U32(0x1000).U32(caps2).U32(0).U32(0).U32(0);
    // Five words add 20 bytes, so a DX10 file is 148 bytes long.
    if (pf == kDx10) b.U32(71).U32(3).U32(0).U32(1).U32(0);
    return b;
}

// Works on its own copy, so the caller's bytes stay whole. An n above the size would pad with
// zeros instead of cutting.
std::vector<uint8_t> Prefix(std::vector<uint8_t> bytes, size_t n) {
    bytes.resize(n);
    return bytes;
}

// Gives the scan's two stages one result. A header that cannot be read yields its reason alone and
// the rules are not run; otherwise the result is the list of broken rules, empty for a good
// texture.
std::vector<std::string> Check(const std::vector<uint8_t>& bytes) {
    DdsHeader h;
    const std::string stop = ReadDdsHeader(bytes, h);
    if (!stop.empty()) return {stop};
    return CheckDdsHeader(h);
}

// Stands in for the user interface: it keeps what the scan reports so that a test can compare it
// afterwards, and can cancel at a chosen file.
struct Recorder : RunObserver {
    std::vector<std::string> status;
    // A finished scan ends with an empty message, so the start value has to be something else to
    // show that EndProgress was called at all.
    std::string endMessage = "(not ended)";
    int yields = 0;
    std::string cancelAt;  ///< the user cancels while this status text shows
    bool cancelled = false;
    void StartProgress(const std::string&) override {}
    void UpdateProgress(float, const std::string& text) override {
        status.push_back(text);
        // The cancel is set from inside the progress call, while that file is in hand. It takes
        // effect only when the scan next asks NotCancelled.
        if (text == cancelAt) cancelled = true;
    }
    void EndProgress(const std::string& m) override { endMessage = m; }
    void Yield() override { ++yields; }
    bool NotCancelled() override { return !cancelled; }
};

const std::string kDims250 = "Dimensions must be divisible by 4 (currently 250x250).";
const std::string kCubemap = "Uncompressed cubemaps require an alpha channel, use ARGB8 or DXT1/BC1.";
const std::string kTga = "TGA texture files are not supported.";

}  // namespace

// Each row is a header and the exact issues expected, in order. The size rule lets 4x6 pass but
// not 6x8. The cut rows stop one byte short of the full lengths, 127 of 128 and 147 of 148, and
// the row with size word 31 shows that R5G6B5 masks alone do not make a legacy format.
TEST(TextureScan, HeaderRules) {
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
        std::vector<std::string> issues;
    };
    const std::vector<Row> rows = {
        {"compressed 512x512", Dds(512, 512, kDxt1), {}},
        {"4 by 6 is too small to matter", Dds(4, 6, kDxt1), {}},
        {"6 by 8", Dds(6, 8, kDxt1), {"Dimensions must be divisible by 4 (currently 6x8)."}},
        {"width before height", Dds(8, 6, kDxt1), {"Dimensions must be divisible by 4 (currently 8x6)."}},
        {"huge sizes print unsigned",
         Dds(0xFFFFFFFF, 8, kDxt1),
         {"Dimensions must be divisible by 4 (currently 4294967295x8)."}},
        {"R5G6B5 at 250: dimensions, then format",
         Dds(250, 250, kR5G6B5),
         {kDims250, "Use a compressed format such as DXT1/BC1 or BC7 (currently R5G6B5)."}},
        {"DX10: dimensions only", Dds(250, 250, kDx10), {kDims250}},
        {"DX10 cubemap is compressed", Dds(256, 256, kDx10, 0x200), {}},
        {"compressed cubemap", Dds(256, 256, kDxt1, 0xFE00), {}},
        {"32-bit cubemap", Dds(256, 256, kArgb8, 0xFE00), {}},
        {"24-bit cubemap", Dds(256, 256, kRgb8, 0xFE00), {kCubemap}},
        {"16-bit cubemap is also a legacy format",
         Dds(256, 256, kR5G6B5, 0x200),
         {kCubemap, "Use a compressed format such as DXT1/BC1 or BC7 (currently R5G6B5)."}},
        {"G16R16",
         Dds(8, 8, {32, 0x40, 0, 32, 0xFFFF, 0xFFFF0000, 0, 0}),
         {"Use a compressed format (currently G16R16)."}},
        {"A1R5G5B5",
         Dds(8, 8, {32, 0x41, 0, 16, 0x7C00, 0x03E0, 0x1F, 0x8000}),
         {"Use a compressed format such as DXT5/BC3 or BC7 (currently A1R5G5B5)."}},
        {"A4R4G4B4",
         Dds(8, 8, {32, 0x41, 0, 16, 0x0F00, 0xF0, 0x0F, 0xF000}),
         {"Use a compressed format such as DXT5/BC3 or BC7 (currently A4R4G4B4)."}},
        {"L8", Dds(8, 8, {32, 0x20000, 0, 8, 0xFF, 0, 0, 0}), {"Use a compressed format or R8 (currently L8)."}},
        {"L16", Dds(8, 8, {32, 0x20000, 0, 16, 0xFFFF, 0, 0, 0}), {"Use a compressed format (currently L16)."}},
        {"V16U16",
         Dds(8, 8, {32, 0x80000, 0, 32, 0xFFFF, 0xFFFF0000, 0, 0}),
         {"Use a compressed format (currently V16U16)."}},
        {"a different size word matches no legacy format", Dds(8, 8, {31, 0x40, 0, 16, 0xF800, 0x07E0, 0x1F, 0}), {}},
        {"empty", {}, {"File is too short for a DDS header."}},
        {"magic cut short", {'D', 'D', 'S'}, {"File is too short for a DDS header."}},
        {"not DDS", {0x89, 'P', 'N', 'G', 0, 0, 0, 0}, {"Not a DDS file."}},
        {"header cut short", Prefix(Dds(8, 8, kDxt1), 127), {"File is too short for a DDS header."}},
        {"DX10 extension cut short", Prefix(Dds(8, 8, kDx10), 147), {"File is too short for a DDS header."}},
    };
    // Whole lists are compared, so an extra issue or a changed order fails too, and the row's name
    // tells which one.
    for (const auto& row : rows) EXPECT_EQ(Check(row.bytes), row.issues) << row.name;
    // Pins the full length that the 147-byte row depends on: if the builder wrote more or less,
    // that row would no longer be one byte short.
    EXPECT_EQ(Dds(8, 8, kDx10).size(), 148u);
    // A file that cannot be opened comes back as an issue in the list, like a broken rule.
    EXPECT_EQ(CheckTextureFile("/nonexistent/x.dds"), std::vector<std::string>{"File could not be opened."});
}

TEST(TextureScan, WholeLogAndReport) {
    TempDir dir;
    const std::string t = dir / "textures/";
    WriteFile(t + "rock01.dds", Dds(250, 250, kDxt1));
    // The capital extension must be matched as well: this file and tree.TGA are both needed to
    // reach the count of 8.
    WriteFile(t + "good.DDS", Dds(256, 256, kDxt1));
    WriteFile(t + "actors/FaceGenData/head.tga", {0, 0, 2});
    WriteFile(t + "lodgen/tree.TGA", {0, 0, 2});
    WriteFile(t + "armor/cape.tga", {0, 0, 2});
    // The magic is right but only five bytes exist, so the length is at fault. fake.dds below is
    // just as short of a header, yet is reported as not DDS because its first four bytes are
    // already wrong.
    WriteFile(t + "Zeta/short.dds", {'D', 'D', 'S', ' ', 1});
    WriteFile(t + "armor/fake.dds", {'<', 'h', 't', 'm', 'l', '>'});
    WriteFile(t + "armor/565.dds", Dds(250, 64, kR5G6B5));
    // Neither a DDS nor a TGA, so it must not be counted or reported.
    WriteFile(t + "notes.txt", {});

    Recorder observer;
    ScanConfig config;
    config.logPath = dir / "scan.txt";
    const ScanResult r = ScanTextures(dir / "textures", true, observer, config);
    EXPECT_EQ(r.filesFound, 8u);
    // Paths in byte order, not listing order; TGA under face-gen and LOD-gen folders are fine.
    const std::vector<std::string> report = {
        t + test::Native("Zeta/short.dds"),
        "- File is too short for a DDS header.",
        t + test::Native("armor/565.dds"),
        "- Dimensions must be divisible by 4 (currently 250x64).",
        "- Use a compressed format such as DXT1/BC1 or BC7 (currently R5G6B5).",
        t + test::Native("armor/cape.tga"),
        "- " + kTga,
        t + test::Native("armor/fake.dds"),
        "- Not a DDS file.",
        t + "rock01.dds",
        "- " + kDims250,
    };
    EXPECT_EQ(r.report, report);
    // The log names the folder without the trailing slash that t carries, hence the substr. Lines
    // end in CRLF, and the report follows the finish line.
    std::string expected = "==== Kelvane v3.0.7 (Texture Scan) by Darrowin ====\r\n[INFO] Folder: '" +
                           t.substr(0, t.size() - 1) +
                           "'\r\n[INFO] Scanning 8 texture file(s)...\r\n"
                           "[INFO] Scan finished.\r\n";
    for (const auto& line : report) expected += line + "\r\n";
    EXPECT_EQ(ReadText(config.logPath), expected);
    EXPECT_EQ(observer.status.size(), 8u);
    EXPECT_EQ(observer.endMessage, "");
    // The reported TGA skips its yield.
    EXPECT_EQ(observer.yields, 7);
}

TEST(TextureScan, EmptyFolderAndNoLog) {
    TempDir dir;
    fs::create_directories(dir / "textures");
    Recorder observer;
    ScanConfig config;
    config.logPath = dir / "scan.txt";
    const ScanResult r = ScanTextures(dir / "textures", true, observer, config);
    EXPECT_TRUE(r.report.empty());
    EXPECT_EQ(ReadText(config.logPath), "==== Kelvane v3.0.7 (Texture Scan) by Darrowin ====\r\n[INFO] Folder: '" +
                                            dir / "textures" +
                                            "'\r\n[INFO] Scanning 0 texture file(s)...\r\n"
                                            "[INFO] Scan finished.\r\n"
                                            "[SUCCESS] No issues were detected.\r\n");

    // The log of the first scan has to go, or the check after the next scan would find that old
    // file.
    fs::remove(config.logPath);
    ScanTextures(dir / "textures", false, observer, config);
    EXPECT_FALSE(fs::exists(config.logPath));

    // The folder "missing" does not exist and the scan does not create it. The failure shows both
    // in logFailed and in the end message.
    config.logPath = dir / "missing/scan.txt";
    EXPECT_TRUE(ScanTextures(dir / "textures", true, observer, config).logFailed);
    EXPECT_EQ(observer.endMessage, "Log file could not be written.");
}

TEST(TextureScan, CancelHonouredAfterCheckedFilesOnly) {
    TempDir dir;
    WriteFile(dir / "t/a.dds", Dds(250, 250, kDxt1));
    WriteFile(dir / "t/b.dds", Dds(250, 250, kDxt1));
    ScanConfig config;
    config.logPath = dir / "scan.txt";
    Recorder observer;
    // Must equal the status text exactly, quotes and dots included, or the cancel never fires.
    observer.cancelAt = "'a.dds'...";
    ScanResult r = ScanTextures(dir / "t", true, observer, config);
    EXPECT_TRUE(r.cancelled);
    // The file in hand when the cancel comes is still checked and reported; b.dds is not reached.
    EXPECT_EQ(r.report, (std::vector<std::string>{dir / "t/a.dds", "- " + kDims250}));
    // A cancelled scan still writes its log, with the usual finish line and the issues found so
    // far.
    EXPECT_EQ(ReadText(config.logPath), "==== Kelvane v3.0.7 (Texture Scan) by Darrowin ====\r\n[INFO] Folder: '" +
                                            dir / "t" +
                                            "'\r\n[INFO] Scanning 2 texture file(s)...\r\n"
                                            "[INFO] Scan finished.\r\n" +
                                            dir / "t/a.dds" + "\r\n- " + kDims250 + "\r\n");

    // A cancel during a reported TGA file waits for the next file that is checked.
    TempDir tga;
    // c.tga is reported, while the two under facegen are allowed and count as checked files.
    for (const char* f : {"t/a/c.tga", "t/b/facegen/y.tga", "t/b/facegen/z.tga"}) WriteFile(tga / f, {0, 0, 2});
    Recorder late;
    late.cancelAt = "'c.tga'...";
    r = ScanTextures(tga / "t", false, late, config);
    EXPECT_TRUE(r.cancelled);
    // The cancel set at c.tga is passed over there and honoured after y.tga, so z.tga never shows.
    EXPECT_EQ(late.status, (std::vector<std::string>{"'c.tga'...", "'y.tga'..."}));
    EXPECT_EQ(r.report, (std::vector<std::string>{tga / "t/a/c.tga", "- " + kTga}));
}

// Textures inside archives are checked as loose ones and named after the archive.
TEST(TextureScan, TexturesInsideArchives) {
    TempDir dir;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
        {"textures\\kelvane\\odd.dds", Dds(250, 250, kDxt1)},
        {"textures\\kelvane\\fine.dds", Dds(256, 256, kDxt1)},
        {"textures\\kelvane\\flat.tga", {0, 0, 2}},
        {"textures\\actors\\character\\facegendata\\facetint\\x.tga", {0, 0, 2}},
        {"meshes\\box.nif", {1, 2, 3}},
    };
    // Items must keep the order of files, because the callback below fetches the bytes by the same
    // index.
    std::vector<archive::PackItem> items;
    for (const auto& f : files) items.push_back({f.first, true, f.second.size()});
    archive::PackPlan plan;
    std::string why;
    ASSERT_TRUE(archive::PlanArchive(items, {archive::kVersion105, 0x7, 0x3, 1, 0}, plan, why)) << why;
    const std::string bsa = dir / "mod/Mod.bsa";
    fs::create_directories(dir / "mod");
    ASSERT_TRUE(SaveArchive(
        bsa, plan,
        [&](size_t i, std::vector<uint8_t>& out, std::string&) {
            out = files[i].second;
            return true;
        },
        why))
        << why;
    // Five bytes cannot hold an archive header, so opening fails. The scan has to go on with
    // Mod.bsa and report this one under its own path.
    WriteFile(dir / "mod/Broken.bsa", {'B', 'S', 'A', 0, 1});
    ScanConfig config;
    config.logPath = dir / "scan.txt";
    Recorder observer;
    const ScanResult r = ScanTextures(dir / "mod", true, observer, config);
    // Broken.bsa is not counted as scanned.
    EXPECT_EQ(r.archivesScanned, 1u);
    // Three textures under kelvane and the face tint make 4; the mesh is not a texture. The face
    // tint counts as checked though it has no issue.
    EXPECT_EQ(r.archivedTexturesChecked, 4u);
    // The key is the archive's path, a colon and a space, then the entry's path. Asserting the
    // count first makes a missing key a plain test failure, where at() would throw.
    ASSERT_EQ(r.issues.count(bsa + ": textures\\kelvane\\odd.dds"), 1u);
    EXPECT_EQ(r.issues.at(bsa + ": textures\\kelvane\\odd.dds"), std::vector<std::string>{kDims250});
    EXPECT_EQ(r.issues.at(bsa + ": textures\\kelvane\\flat.tga"), std::vector<std::string>{kTga});
    // A texture without issues has no key at all, not a key with an empty list.
    EXPECT_EQ(r.issues.count(bsa + ": textures\\kelvane\\fine.dds"), 0u);
    EXPECT_EQ(r.issues.count(bsa + ": textures\\actors\\character\\facegendata\\facetint\\x.tga"), 0u);
    ASSERT_EQ(r.issues.count(dir / "mod/Broken.bsa"), 1u);  // an archive that cannot be read is named
    EXPECT_NE(ReadText(config.logPath).find("[INFO] Scanning 4 texture(s) in '" + bsa + "'..."), std::string::npos);
    // The totals count the archived textures: a mod whose textures are all packed is no
    // folder without textures.
    fs::remove(dir / "mod/Broken.bsa");
    const ScanResult packed = ScanTextures(dir / "mod", false, observer, config);
    // No loose texture exists, so both numbers are 4. The two with issues are odd.dds and
    // flat.tga.
    EXPECT_EQ(ScanTotalsText(dir / "mod", packed), "4 textures scanned (4 inside archives), 2 with issues");
}
