// The texture fix run over a mod folder: textures fixed, the TGA turned into a DDS whose
// meshes are pointed at it, the TGA removed after, the scan clean but for the decisions
// left, a second run that changes nothing, restore, preview and output folder.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>

#include "archive/Archive.h"
#include "archive/Writer.h"
#include "core/ArchiveFiles.h"
#include "core/Backup.h"
#include "core/TextureRun.h"
#include "core/TextureScan.h"
#include "nif/Shaders.h"
#include "optimize/TexturePaths.h"
#include "support/Exec.h"
#include "support/NifBuilder.h"
#include "support/Scenes.h"
#include "support/TempFiles.h"
#include "texture/Dds.h"

using namespace kelvane;
namespace fs = std::filesystem;
using test::Bytes;
using test::TempDir;
using test::WriteFile;

namespace {

std::vector<uint8_t> ClassicDds(uint32_t w, uint32_t h, const DdsPixelFormat& pf, size_t dataBytes) {
    Bytes b;
    b.U32(0x20534444).U32(124).U32(0x1007).U32(h).U32(w).U32(0).U32(0).U32(1).Zeros(44);
    b.U32(pf.size).U32(pf.flags).U32(pf.fourCC).U32(pf.rgbBitCount);
    b.U32(pf.rBitMask).U32(pf.gBitMask).U32(pf.bBitMask).U32(pf.aBitMask);
    b.U32(0x1000).U32(0).U32(0).U32(0).U32(0);
    std::vector<uint8_t> out = b;
    for (size_t k = 0; k < dataBytes; ++k) out.push_back(uint8_t(k * 37 + 11));
    return out;
}

std::vector<uint8_t> Tga24(uint16_t w, uint16_t h) {
    Bytes b;
    b.U8(0).U8(0).U8(2).U16(0).U16(0).U8(0).U16(0).U16(0).U16(w).U16(h).U8(24).U8(0);
    std::vector<uint8_t> out = b;
    for (size_t k = 0; k < size_t(w) * h * 3; ++k) out.push_back(uint8_t(k * 13));
    return out;
}

/// A mesh whose texture set names `diffuse`.
std::vector<uint8_t> MeshNaming(const std::string& diffuse) {
    auto doc = test::MakeOldEditionScene();
    for (uint32_t i = 0; i < doc->NumBlocks(); ++i)
        if (auto* set = doc->GetBlock<BSShaderTextureSet>(i)) set->textures[0] = diffuse;
    std::vector<uint8_t> bytes;
    EXPECT_EQ(doc->SaveToMemory(bytes), kSaveOk);
    return bytes;
}

std::vector<std::string> TexturesOf(const std::string& path) {
    NifDocument doc;
    LoadOptions asRead;
    asRead.asRead = true;
    EXPECT_EQ(doc.Load(test::ReadFileBytes(path), asRead), kLoadOk) << path;
    std::vector<std::string> out;
    for (std::string* p : TexturePathsOf(doc))
        if (!p->empty()) out.push_back(*p);
    return out;
}

/// Every file under `dir` and its bytes.
std::map<std::string, std::vector<uint8_t>> Snapshot(const std::string& dir) {
    std::map<std::string, std::vector<uint8_t>> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            out[fs::relative(e.path(), dir).generic_string()] = test::ReadFileBytes(e.path().string());
    return out;
}

struct Quiet : RunObserver {
    void StartProgress(const std::string&) override {}
    void UpdateProgress(float, const std::string&) override {}
    void EndProgress(const std::string&) override {}
};

const DdsPixelFormat kL8{32, 0x20000, 0, 8, 0xFF, 0, 0, 0};
const DdsPixelFormat kArgb{32, 0x41, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000};

/// The mod: a TGA a mesh names, an L8 texture, a texture of 10x6 (a decision), a face
/// tint TGA (left as it is) and the mesh.
void MakeMod(const TempDir& dir) {
    WriteFile(dir / "mod/textures/kelvane/stone.tga", Tga24(8, 8));
    WriteFile(dir / "mod/textures/kelvane/grey.dds", ClassicDds(8, 8, kL8, 64));
    WriteFile(dir / "mod/textures/kelvane/odd.dds", ClassicDds(10, 6, kArgb, 240));
    WriteFile(dir / "mod/textures/actors/character/facegendata/facetint/x.tga", Tga24(4, 4));
    WriteFile(dir / "mod/meshes/box.nif", MeshNaming("textures\\kelvane\\stone.tga"));
}

TextureRunSettings Settings(const TempDir& dir) {
    TextureRunSettings s;
    s.folder = dir / "mod";
    s.logPath = dir / "fix.txt";
    s.jobs = 2;
    s.sync = false;
    return s;
}

}  // namespace

TEST(TextureRun, FixesTheModAndPointsItsMeshesAtTheDds) {
    TempDir dir;
    MakeMod(dir);
    const auto before = Snapshot(dir / "mod");
    TextureRunSettings settings = Settings(dir);
    settings.backupDir = dir / "backup";
    Quiet quiet;
    const TextureRunResult r = FixTextures(settings, quiet);
    ASSERT_TRUE(r.usageError.empty() && r.setupError.empty()) << r.usageError << r.setupError;
    EXPECT_FALSE(r.AnyFailed());
    EXPECT_EQ(r.totals.converted, 3u);  // grey.dds, stone.tga and the mesh
    EXPECT_EQ(r.meshesPointedAtDds, 1u);
    EXPECT_EQ(r.tgaRemoved, 1u);
    ASSERT_EQ(r.left.size(), 1u);
    EXPECT_NE(r.left[0].find("odd.dds"), std::string::npos);

    EXPECT_FALSE(fs::exists(dir / "mod/textures/kelvane/stone.tga"));
    ASSERT_TRUE(fs::exists(dir / "mod/textures/kelvane/stone.dds"));
    EXPECT_TRUE(fs::exists(dir / "mod/textures/actors/character/facegendata/facetint/x.tga"));
    EXPECT_EQ(TexturesOf(dir / "mod/meshes/box.nif")[0], "textures\\kelvane\\stone.dds");
    // The mesh differs from the old one in the path only: four bytes of it.
    const auto mesh = test::ReadFileBytes(dir / "mod/meshes/box.nif");
    const auto& oldMesh = before.at("meshes/box.nif");
    ASSERT_EQ(mesh.size(), oldMesh.size());
    size_t differing = 0;
    for (size_t k = 0; k < mesh.size(); ++k) differing += mesh[k] != oldMesh[k];
    const std::string oldText(oldMesh.begin(), oldMesh.end());
    size_t named = 0;
    for (size_t at = 0; (at = oldText.find("stone.tga", at)) != std::string::npos; ++at) ++named;
    EXPECT_GT(named, 0u);
    EXPECT_EQ(differing, 3 * named);  // "tga" -> "dds" in every shape's texture set

    // What the scan still finds is the decision left.
    ScanConfig scan;
    scan.logPath = dir / "scan.txt";
    const ScanResult found = ScanTextures(dir / "mod", true, quiet, scan);
    ASSERT_EQ(found.issues.size(), 1u);
    EXPECT_EQ(found.issues.begin()->second,
              std::vector<std::string>{"Dimensions must be divisible by 4 (currently 10x6)."});

    // A second run changes nothing.
    const auto fixed = Snapshot(dir / "mod");
    settings.backupDir.clear();
    const TextureRunResult again = FixTextures(settings, quiet);
    EXPECT_EQ(again.totals.converted, 0u);
    EXPECT_EQ(again.totals.failed, 0u);
    EXPECT_EQ(Snapshot(dir / "mod"), fixed);
    const std::string log = test::ReadText(dir / "fix.txt");
    EXPECT_NE(log.find("==== Kelvane v"), std::string::npos);
    EXPECT_NE(log.find("[INFO] Fixing 4 texture file(s)..."), std::string::npos);

    // Restore puts the TGA, the L8 texture and the mesh back and takes the DDS away.
    const RestoreSummary restored = RestoreBackup(dir / "backup", false);
    EXPECT_FALSE(restored.AnyFailed());
    for (const auto& line : restored.lines) SCOPED_TRACE(line);
    EXPECT_EQ(Snapshot(dir / "mod"), before);
}

TEST(TextureRun, PreviewAndOutputLeaveTheFolderAsItIs) {
    TempDir dir;
    MakeMod(dir);
    WriteFile(dir / "mod/meshes/other.nif", MeshNaming("textures\\kelvane\\grey.dds"));
    WriteFile(dir / "mod/Mod.esp", {'T', 'E', 'S', '4'});
    const auto before = Snapshot(dir / "mod");
    Quiet quiet;
    TextureRunSettings preview = Settings(dir);
    preview.dryRun = true;
    const TextureRunResult p = FixTextures(preview, quiet);
    EXPECT_EQ(p.totals.converted, 3u);
    EXPECT_EQ(Snapshot(dir / "mod"), before);
    EXPECT_NE(test::ReadText(dir / "fix.txt").find("would be removed"), std::string::npos);

    TextureRunSettings output = Settings(dir);
    output.outputDir = dir / "out";
    const TextureRunResult o = FixTextures(output, quiet);
    EXPECT_FALSE(o.AnyFailed());
    EXPECT_EQ(Snapshot(dir / "mod"), before);
    const auto out = Snapshot(dir / "out");
    EXPECT_TRUE(out.count("textures/kelvane/stone.dds"));
    EXPECT_FALSE(out.count("textures/kelvane/stone.tga"));
    EXPECT_TRUE(out.count("textures/kelvane/odd.dds"));  // copied as it is
    EXPECT_EQ(out.at("textures/kelvane/odd.dds"), before.at("textures/kelvane/odd.dds"));
    EXPECT_EQ(TexturesOf(dir / "out/meshes/box.nif")[0], "textures\\kelvane\\stone.dds");
    // The rest of the mod is copied as it is, so the folder is a whole mod.
    EXPECT_EQ(out.at("meshes/other.nif"), before.at("meshes/other.nif"));
    EXPECT_EQ(out.at("Mod.esp"), before.at("Mod.esp"));

    // An output folder inside the mod is refused.
    TextureRunSettings inside = Settings(dir);
    inside.outputDir = dir / "mod/out";
    EXPECT_NE(FixTextures(inside, quiet).usageError, "");
}

// A DDS of the TGA's name that the mod already has is the mod's own: the TGA is left, and
// so is the mesh that names it.
TEST(TextureRun, ExistingDdsOfTheSameNameIsKept) {
    TempDir dir;
    MakeMod(dir);
    WriteFile(dir / "mod/textures/kelvane/stone.dds", ClassicDds(4, 4, kArgb, 64));
    const auto before = Snapshot(dir / "mod");
    Quiet quiet;
    const TextureRunResult r = FixTextures(Settings(dir), quiet);
    EXPECT_EQ(r.totals.skipped, 1u);
    EXPECT_EQ(r.meshesPointedAtDds, 0u);
    EXPECT_EQ(Snapshot(dir / "mod").at("textures/kelvane/stone.dds"), before.at("textures/kelvane/stone.dds"));
    EXPECT_TRUE(fs::exists(dir / "mod/textures/kelvane/stone.tga"));
    EXPECT_EQ(TexturesOf(dir / "mod/meshes/box.nif")[0], "textures\\kelvane\\stone.tga");
}

TEST(TextureRun, TextureKeys) {
    EXPECT_EQ(TextureKey("textures\\Kelvane\\Stone.TGA"), "kelvane\\stone.tga");
    EXPECT_EQ(TextureKey("Data/Textures/kelvane/stone.tga"), "kelvane\\stone.tga");
    EXPECT_EQ(TextureKey("kelvane/stone.tga"), "kelvane\\stone.tga");
}

TEST(TextureRun, CommandLine) {
    TempDir dir;
    MakeMod(dir);
    const auto before = Snapshot(dir / "mod");
    std::string out;
    const int status = test::RunShellCapture(
        test::InFolder(dir.str(), test::CliCommand() + " fix-textures --dry-run " + test::Quote(dir / "mod")), out);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("left for a decision"), std::string::npos) << out;
    EXPECT_EQ(Snapshot(dir / "mod"), before);
    EXPECT_TRUE(fs::exists(dir / "Kelvane (Fix Textures).txt"));
}

// Textures inside an archive are fixed when the archive is rewritten: a DDS in its lossless
// form, a TGA as a DDS entry of the same name with the archive's mesh pointed at it, every
// other entry carried over as it was.
TEST(TextureRun, ArchivedTexturesAreFixedByRewritingTheArchive) {
    TempDir dir;
    const std::vector<uint8_t> grey = ClassicDds(8, 8, kL8, 64), fine = ClassicDds(8, 8, kArgb, 256);
    const std::vector<uint8_t> flat = Tga24(4, 4);
    const std::vector<uint8_t> mesh = MeshNaming("textures\\kelvane\\flat.tga");
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
        {"textures\\kelvane\\grey.dds", grey},
        {"textures\\kelvane\\fine.dds", fine},
        {"textures\\kelvane\\flat.tga", flat},
        {"meshes\\box.nif", mesh},
    };
    std::vector<archive::PackItem> items;
    for (const auto& f : files) items.push_back({f.first, true, f.second.size()});
    archive::PackPlan plan;
    std::string why;
    ASSERT_TRUE(archive::PlanArchive(items, {archive::kVersion105, 0x7, 0x3, 1, 0}, plan, why)) << why;
    fs::create_directories(dir / "mod");
    const std::string bsa = dir / "mod/Mod.bsa";
    ASSERT_TRUE(SaveArchive(
        bsa, plan,
        [&](size_t i, std::vector<uint8_t>& out, std::string&) {
            out = files[i].second;
            return true;
        },
        why))
        << why;
    const auto before = test::ReadFileBytes(bsa);
    TextureRunSettings settings = Settings(dir);
    settings.backupDir = dir / "backup";
    Quiet quiet;
    const TextureRunResult r = FixTextures(settings, quiet);
    EXPECT_FALSE(r.AnyFailed());
    EXPECT_EQ(r.totals.converted, 1u);
    EXPECT_TRUE(r.left.empty());

    std::map<std::string, std::vector<uint8_t>> inside;
    {
        // Closed before the restore below: Windows replaces no file that is open.
        ArchiveFile file;
        archive::Archive a;
        ASSERT_TRUE(file.Open(bsa, why) && a.Open(file, why)) << why;
        EXPECT_EQ(a.Version(), archive::kVersion105);
        for (size_t i = 0; i < a.Entries().size(); ++i)
            ASSERT_TRUE(a.Read(i, inside[a.Entries()[i].Path()], why)) << why;
    }
    EXPECT_EQ(inside.size(), 4u);
    EXPECT_EQ(inside.at("textures\\kelvane\\fine.dds"), fine);
    EXPECT_EQ(inside.count("textures\\kelvane\\flat.tga"), 0u);
    DdsTexture t;
    ASSERT_EQ(ReadDds(inside.at("textures\\kelvane\\grey.dds"), t), "");
    EXPECT_EQ(FormatName(t.format), "R8");
    EXPECT_TRUE(std::equal(t.data.begin(), t.data.end(), grey.begin() + 128));
    ASSERT_EQ(ReadDds(inside.at("textures\\kelvane\\flat.dds"), t), "");
    EXPECT_EQ(FormatName(t.format), "B8G8R8A8");
    // The mesh inside names the DDS now, and differs in those bytes only.
    const std::vector<uint8_t>& pointed = inside.at("meshes\\box.nif");
    ASSERT_EQ(pointed.size(), mesh.size());
    NifDocument doc;
    LoadOptions asRead;
    asRead.asRead = true;
    ASSERT_EQ(doc.Load(pointed, asRead), kLoadOk);
    EXPECT_EQ(*TexturePathsOf(doc)[0], "textures\\kelvane\\flat.dds");

    // The scan finds nothing left; restore gives the old archive back.
    ScanConfig scan;
    scan.logPath = dir / "scan.txt";
    EXPECT_TRUE(ScanTextures(dir / "mod", false, quiet, scan).issues.empty());
    EXPECT_FALSE(RestoreBackup(dir / "backup", false).AnyFailed());
    EXPECT_EQ(test::ReadFileBytes(bsa), before);
    // A loose mesh that names the archive's TGA keeps it there, beside its new DDS.
    WriteFile(dir / "mod/meshes/loose.nif", MeshNaming("textures\\kelvane\\flat.tga"));
    EXPECT_FALSE(FixTextures(Settings(dir), quiet).AnyFailed());
    archive::Archive again;
    ArchiveFile file2;
    ASSERT_TRUE(file2.Open(bsa, why) && again.Open(file2, why)) << why;
    std::set<std::string> names;
    for (const auto& e : again.Entries()) names.insert(e.Path());
    EXPECT_TRUE(names.count("textures\\kelvane\\flat.tga"));
    EXPECT_TRUE(names.count("textures\\kelvane\\flat.dds"));
}

// A mod's textures and meshes in two archives ("Mod - Textures.bsa" beside "Mod.bsa"): the
// TGA entry gets its DDS but stays, since the other archive's mesh names it.
TEST(TextureRun, TgaNamedFromAnotherArchiveIsKept) {
    TempDir dir;
    fs::create_directories(dir / "mod");
    auto write = [&](const std::string& path, const std::string& entry, const std::vector<uint8_t>& bytes) {
        std::vector<archive::PackItem> items{{entry, true, bytes.size()}};
        archive::PackPlan plan;
        std::string why;
        ASSERT_TRUE(archive::PlanArchive(items, {archive::kVersion105, 0x7, 0x3, 1, 0}, plan, why)) << why;
        ASSERT_TRUE(SaveArchive(
            path, plan,
            [&](size_t, std::vector<uint8_t>& out, std::string&) {
                out = bytes;
                return true;
            },
            why))
            << why;
    };
    write(dir / "mod/Mod - Textures.bsa", "textures\\kelvane\\flat.tga", Tga24(4, 4));
    write(dir / "mod/Mod.bsa", "meshes\\box.nif", MeshNaming("textures\\kelvane\\flat.tga"));
    Quiet quiet;
    EXPECT_FALSE(FixTextures(Settings(dir), quiet).AnyFailed());
    ArchiveFile file;
    archive::Archive a;
    std::string why;
    ASSERT_TRUE(file.Open(dir / "mod/Mod - Textures.bsa", why) && a.Open(file, why)) << why;
    std::set<std::string> names;
    for (const auto& e : a.Entries()) names.insert(e.Path());
    EXPECT_TRUE(names.count("textures\\kelvane\\flat.tga"));
    EXPECT_TRUE(names.count("textures\\kelvane\\flat.dds"));
}

// A loose TGA that a mesh inside an archive names is converted but kept: the archived mesh
// still finds it.
TEST(TextureRun, TgaNamedByAnArchivedMeshIsKept) {
    TempDir dir;
    WriteFile(dir / "mod/textures/kelvane/stone.tga", Tga24(8, 8));
    const std::vector<uint8_t> mesh = MeshNaming("textures\\kelvane\\stone.tga");
    std::vector<archive::PackItem> items{{"meshes\\box.nif", true, mesh.size()}};
    archive::PackPlan plan;
    std::string why;
    ASSERT_TRUE(archive::PlanArchive(items, {archive::kVersion105, 0x7, 0x1, 1, 0}, plan, why)) << why;
    ASSERT_TRUE(SaveArchive(
        dir / "mod/Mod.bsa", plan,
        [&](size_t, std::vector<uint8_t>& out, std::string&) {
            out = mesh;
            return true;
        },
        why));
    Quiet quiet;
    const TextureRunResult r = FixTextures(Settings(dir), quiet);
    EXPECT_FALSE(r.AnyFailed());
    EXPECT_TRUE(fs::exists(dir / "mod/textures/kelvane/stone.dds"));
    EXPECT_TRUE(fs::exists(dir / "mod/textures/kelvane/stone.tga"));
    EXPECT_EQ(r.tgaRemoved, 0u);
}

TEST(TextureRun, SameLogForAnyJobCount) {
    TempDir dir;
    MakeMod(dir);
    for (int k = 0; k < 12; ++k)
        WriteFile(dir / ("mod/textures/more/t" + std::to_string(k) + ".dds"), ClassicDds(8, 8, kL8, 64));
    Quiet quiet;
    std::string logs[2];
    for (const unsigned jobs : {1u, 8u}) {
        TextureRunSettings s = Settings(dir);
        s.dryRun = true;
        s.jobs = jobs;
        FixTextures(s, quiet);
        logs[jobs == 8] = test::ReadText(dir / "fix.txt");
    }
    EXPECT_EQ(logs[0], logs[1]);
}

// A run stopped between placing a DDS and removing its TGA leaves both; the next run sees
// the DDS holds exactly what it would make and finishes the job. A run cancelled after its
// first texture leaves every TGA and mesh as it was.
TEST(TextureRun, StoppedRunsAreFinishedByTheNext) {
    TempDir dir;
    MakeMod(dir);
    const auto tga = test::ReadFileBytes(dir / "mod/textures/kelvane/stone.tga");
    WriteFile(dir / "mod/textures/kelvane/stone.dds", ConvertTgaTexture(tga, {}).bytes);
    Quiet quiet;
    const TextureRunResult r = FixTextures(Settings(dir), quiet);
    EXPECT_FALSE(r.AnyFailed());
    EXPECT_EQ(r.tgaRemoved, 1u);
    EXPECT_FALSE(fs::exists(dir / "mod/textures/kelvane/stone.tga"));
    EXPECT_EQ(TexturesOf(dir / "mod/meshes/box.nif")[0], "textures\\kelvane\\stone.dds");

    TempDir other;
    MakeMod(other);
    struct CancelAfterFirst : Quiet {
        int seen = 0;
        void FileDone(size_t, size_t, const std::string&, FileOutcome) override { ++seen; }
        bool NotCancelled() override { return seen < 1; }
    } cancel;
    TextureRunSettings s = Settings(other);
    s.jobs = 1;
    const TextureRunResult c = FixTextures(s, cancel);
    EXPECT_TRUE(c.interrupted);
    EXPECT_TRUE(fs::exists(other / "mod/textures/kelvane/stone.tga"));
    EXPECT_EQ(TexturesOf(other / "mod/meshes/box.nif")[0], "textures\\kelvane\\stone.tga");
}

// Read-only files are left as they are, as optimize leaves them: a read-only texture is not
// fixed, a read-only mesh is not pointed at the DDS and its TGA stays; so does the TGA when
// a mesh cannot be read at all, since it may name it.
TEST(TextureRun, ReadOnlyAndUnreadableFilesAreLeftAndKeepTheirTga) {
    TempDir dir;
    MakeMod(dir);
    const auto readOnly = [](const std::string& path) {
        fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    };
    readOnly(dir / "mod/meshes/box.nif");
    readOnly(dir / "mod/textures/kelvane/grey.dds");
    const auto mesh = test::ReadFileBytes(dir / "mod/meshes/box.nif");
    const auto grey = test::ReadFileBytes(dir / "mod/textures/kelvane/grey.dds");
    Quiet quiet;
    const TextureRunResult r = FixTextures(Settings(dir), quiet);
    EXPECT_FALSE(r.AnyFailed());
    EXPECT_EQ(test::ReadFileBytes(dir / "mod/textures/kelvane/grey.dds"), grey);
    EXPECT_EQ(test::ReadFileBytes(dir / "mod/meshes/box.nif"), mesh);
    EXPECT_TRUE(fs::exists(dir / "mod/textures/kelvane/stone.dds"));
    EXPECT_TRUE(fs::exists(dir / "mod/textures/kelvane/stone.tga"));
    EXPECT_EQ(r.tgaRemoved, 0u);
    EXPECT_NE(test::ReadText(dir / "fix.txt").find("grey.dds': read-only (make it writable to have it fixed)."),
              std::string::npos)
        << test::ReadText(dir / "fix.txt");

    // A mesh over the size limit is not read: whatever TGA was converted stays.
    TempDir other;
    MakeMod(other);
    WriteFile(other / "mod/meshes/large.nif", std::vector<uint8_t>(4096, 'x'));
    TextureRunSettings s = Settings(other);
    s.maxFileSize = 2048;
    fs::remove(other / "mod/meshes/box.nif");
    const TextureRunResult big = FixTextures(s, quiet);
    EXPECT_TRUE(fs::exists(other / "mod/textures/kelvane/stone.dds"));
    EXPECT_TRUE(fs::exists(other / "mod/textures/kelvane/stone.tga"));
    EXPECT_EQ(big.tgaRemoved, 0u);

    // The same for a TGA inside an archive: its DDS is added, the TGA entry stays.
    TempDir packed;
    const std::vector<uint8_t> flat = Tga24(4, 4);
    std::vector<archive::PackItem> items{{"textures\\kelvane\\flat.tga", true, flat.size()}};
    archive::PackPlan plan;
    std::string why;
    ASSERT_TRUE(archive::PlanArchive(items, {archive::kVersion105, 0x7, 0x2, 1, 0}, plan, why)) << why;
    fs::create_directories(packed / "mod");
    ASSERT_TRUE(SaveArchive(
        packed / "mod/Mod.bsa", plan,
        [&](size_t, std::vector<uint8_t>& out, std::string&) {
            out = flat;
            return true;
        },
        why))
        << why;
    WriteFile(packed / "mod/meshes/large.nif", std::vector<uint8_t>(4096, 'x'));
    TextureRunSettings p = Settings(packed);
    p.maxFileSize = 2048;
    EXPECT_FALSE(FixTextures(p, quiet).AnyFailed());
    ArchiveFile file;
    archive::Archive a;
    ASSERT_TRUE(file.Open(packed / "mod/Mod.bsa", why) && a.Open(file, why)) << why;
    std::set<std::string> names;
    for (const auto& e : a.Entries()) names.insert(e.Path());
    EXPECT_EQ(names, (std::set<std::string>{"textures\\kelvane\\flat.dds", "textures\\kelvane\\flat.tga"}));
}

// A stop asked for while archives are rewritten ends the run after the archive in hand,
// and the run says it was interrupted, also when the mod has no loose textures.
TEST(TextureRun, StopBetweenArchivesEndsTheRun) {
    TempDir dir;
    fs::create_directories(dir / "mod");
    const std::vector<uint8_t> grey = ClassicDds(8, 8, kL8, 64);
    for (const std::string name : {"A.bsa", "B.bsa"}) {
        std::vector<archive::PackItem> items{{"textures\\kelvane\\grey.dds", true, grey.size()}};
        archive::PackPlan plan;
        std::string why;
        ASSERT_TRUE(archive::PlanArchive(items, {archive::kVersion105, 0x7, 0x2, 1, 0}, plan, why)) << why;
        ASSERT_TRUE(SaveArchive(
            dir / ("mod/" + name), plan,
            [&](size_t, std::vector<uint8_t>& out, std::string&) {
                out = grey;
                return true;
            },
            why))
            << why;
    }
    const auto a = test::ReadFileBytes(dir / "mod/A.bsa"), b = test::ReadFileBytes(dir / "mod/B.bsa");
    struct StopAfterOneArchive : Quiet {
        bool logged = false;
        void FileLog(const std::vector<std::string>&) override { logged = true; }
        bool NotCancelled() override { return !logged; }
    } stop;
    const TextureRunResult r = FixTextures(Settings(dir), stop);
    EXPECT_TRUE(r.interrupted);
    EXPECT_EQ(r.totals.converted, 1u);
    EXPECT_NE(test::ReadFileBytes(dir / "mod/A.bsa"), a);
    EXPECT_EQ(test::ReadFileBytes(dir / "mod/B.bsa"), b);
    EXPECT_NE(test::ReadText(dir / "fix.txt").find("[INFO] Interrupted after 1 of 2 files;"), std::string::npos)
        << test::ReadText(dir / "fix.txt");
}

// An exception in a texture's work, loose or inside an archive, fails that texture with its
// reason and leaves it as it was; the rest of the run goes on, with several jobs.
TEST(TextureRun, AnExceptionInATexturesWorkFailsThatTextureAlone) {
    TempDir dir;
    const std::vector<uint8_t> grey = ClassicDds(8, 8, kL8, 64);
    for (int k = 0; k < 6; ++k) WriteFile(dir / ("mod/textures/more/t" + std::to_string(k) + ".dds"), grey);
    std::vector<archive::PackItem> items{{"textures\\a.dds", true, grey.size()},
                                         {"textures\\b.dds", true, grey.size()}};
    archive::PackPlan plan;
    std::string why;
    ASSERT_TRUE(archive::PlanArchive(items, {archive::kVersion105, 0x7, 0x3, 1, 0}, plan, why)) << why;
    const std::string bsa = dir / "mod/Mod.bsa";
    ASSERT_TRUE(SaveArchive(
        bsa, plan,
        [&](size_t, std::vector<uint8_t>& out, std::string&) {
            out = grey;
            return true;
        },
        why))
        << why;
    TextureRunSettings s = Settings(dir);
    s.jobs = 4;
    s.beforeFix = [](const std::string& name) {
        if (name.find("t3.dds") != std::string::npos || name.find("a.dds") != std::string::npos)
            throw std::runtime_error("fix broke");
    };
    Quiet quiet;
    const TextureRunResult r = FixTextures(s, quiet);
    EXPECT_EQ(r.totals.failed, 1u);
    EXPECT_EQ(r.totals.converted, 6u);  // five loose textures and the archive
    EXPECT_EQ(test::ReadFileBytes(dir / "mod/textures/more/t3.dds"), grey);
    EXPECT_NE(test::ReadFileBytes(dir / "mod/textures/more/t4.dds"), grey);
    const std::string log = test::ReadText(dir / "fix.txt");
    EXPECT_NE(log.find("an internal error stopped the work on it: fix broke"), std::string::npos) << log;
    EXPECT_NE(log.find("a.dds: cannot be fixed"), std::string::npos) << log;
}
