// Where a run may write: the output and backup folders are compared with the folders it
// optimizes by what the file system calls them, not by their spelling, and a folder with
// nothing above it has no backup folder of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "core/Placement.h"
#include "core/Platform.h"
#include "core/Runs.h"
#include "support/Exec.h"
#include "support/NifBuilder.h"
#include "support/TempFiles.h"

#ifdef _WIN32
#include <windows.h>  // after the program's headers: it defines Yield
#endif

using namespace kelvane;
namespace fs = std::filesystem;
using test::TempDir;

namespace {

/// Runs kelvane-cli in `dir`; the exit status.
int CliIn(const TempDir& dir, const std::string& args) {
    return test::RunShell(test::InFolder(dir.str(), test::CliCommand() + " " + args + " > out.txt 2> err.txt"));
}

}  // namespace

TEST(PlacementCheck, FoldersInsideTheInputAreFoundHoweverTheyAreSpelled) {
    TempDir dir;
    const auto mesh = test::NodeFile(83);
    test::WriteFile(dir / "c2/m.nif", mesh);
    fs::create_directories(dir / "c2/sub");
    fs::create_directories(dir / "c22");
    const std::string input = dir / "c2";

    struct Case {
        std::string path;
        bool inside;
        std::string outer = {};  ///< the folder it is compared with, when not the input
    };
    std::vector<Case> cases = {
        {dir / "c2", true},
        {dir / "c2/sub", true},
        {dir / "c2/new/deeper", true},  // not there yet: its nearest existing folder counts
        {dir / "c2/sub/..", true},
        {dir / "c2/./out", true},
        {dir / "c22/../c2/out", true},
        {dir / "c22", false},
        {dir / "c2-out", false},
        {dir / "c2 (Kelvane backup)", false},
        {dir.str(), false},
    };
#ifdef _WIN32
    // Letter case and the 8.3 short name name the same folder on Windows.
    cases.push_back({dir / "C2", true});
    cases.push_back({dir / "C2/SSE", true});
    fs::create_directories(dir / "a folder with a long name");
    wchar_t shortName[MAX_PATH];
    const DWORD n = ::GetShortPathNameW(PathFromUtf8(dir / "a folder with a long name").c_str(), shortName, MAX_PATH);
    const std::string shortPath = n && n < MAX_PATH ? PathToUtf8(std::wstring(shortName, n)) : "";
    if (!shortPath.empty() && shortPath != dir / "a folder with a long name")  // a volume without 8.3 names has none
        cases.push_back({JoinPath(shortPath, "bak"), true, dir / "a folder with a long name"});
#else
    // A link that leads into the folder, and one above a link to a folder outside it.
    std::error_code ec;
    fs::create_directory_symlink(dir / "c2/sub", dir / "into", ec);
    fs::create_directory_symlink(dir / "c22", dir / "c2/sub/away", ec);
    if (!ec) {
        cases.push_back({dir / "into/out", true});
        cases.push_back({dir / "c2/sub/away/out", false});
    }
#endif
    for (const auto& c : cases)
        EXPECT_EQ(FolderLiesWithin(c.path, c.outer.empty() ? input : c.outer), c.inside) << c.path;
    EXPECT_FALSE(FolderLiesWithin(dir / "c2", dir / "missing"));

    // Every front end's check, by the names the user gave; the command line refuses the
    // run (a usage error) before anything is written.
    EXPECT_EQ(CheckWrittenFolders({dir / "c22", input}, {{"--output", dir / "c2/sub/.."}}),
              "--output '" + dir / "c2/sub/.." + "' lies inside the folder '" + input +
                  "' that is optimized; choose a folder outside it");
    EXPECT_EQ(CheckWrittenFolders({input}, {{"--output", ""}, {"--backup", dir / "c22/bak"}}), "");
#ifdef _WIN32
    const std::string upper = "C2", upperBackup = "C2\\bak";
#else
    const std::string upper = "c2/sub/..", upperBackup = "c2/./bak";
#endif
    EXPECT_EQ(CliIn(dir, "optimize c2 --output " + upper), 2);
    EXPECT_NE(test::ReadText(dir / "err.txt").find("lies inside the folder"), std::string::npos);
    EXPECT_EQ(CliIn(dir, "optimize c2 --backup " + upperBackup), 2);
    EXPECT_EQ(test::ReadFileBytes(dir / "c2/m.nif"), mesh);
    EXPECT_FALSE(fs::exists(dir / "c2/bak"));
    EXPECT_EQ(std::distance(fs::directory_iterator(input), fs::directory_iterator()), 2);  // m.nif and sub
}

TEST(PlacementCheck, AFolderWithNothingAboveItHasNoDefaultBackup) {
    TempDir dir;
    fs::create_directories(dir / "mods");
    struct Case {
        std::string folder;
        std::optional<std::string> backup;
    };
    const std::string mods = dir / "mods";
    std::vector<Case> cases = {
        {"", std::nullopt},
        {mods, mods + " (Kelvane backup)"},
        {JoinPath(mods, ""), mods + " (Kelvane backup)"},  // a trailing separator
        {JoinPath(mods, "."), mods + " (Kelvane backup)"},  // not "mods/. (Kelvane backup)", inside it
        {JoinPath(JoinPath(mods, "sub"), ".."), mods + " (Kelvane backup)"},
#ifdef _WIN32
        {"E:\\", std::nullopt},
        {"E:/", std::nullopt},
        {"e:", std::nullopt},
        {"E:\\mods\\..", std::nullopt},
        {"\\\\server\\share", std::nullopt},
        {"\\\\server\\share\\", std::nullopt},
        {"\\\\?\\E:\\", std::nullopt},
        {"\\\\?\\UNC\\server\\share", std::nullopt},
        {"E:\\mods", "E:\\mods (Kelvane backup)"},
        {"\\\\server\\share\\mods", "\\\\server\\share\\mods (Kelvane backup)"},
#else
        {"/", std::nullopt},
        {"//", std::nullopt},
        {"/..", std::nullopt},
        {"/mods/..", std::nullopt},
        {"/mods", "/mods (Kelvane backup)"},
#endif
    };
    for (const auto& c : cases) EXPECT_EQ(DefaultBackupFolder(c.folder), c.backup) << c.folder;
    // Wherever the default lies, it is never inside the folder.
    for (const auto& c : cases) {
        if (!c.backup || c.folder.empty()) continue;
        EXPECT_EQ(CheckWrittenFolders({c.folder}, {{"b", *c.backup}}), "");
    }
}
