// What differs between the systems: names in any script, the replace of a save and its
// reasons, file attributes (Windows), and the command line with such names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/FileList.h"
#include "core/LogFile.h"
#include "core/Platform.h"
#include "core/SafeSave.h"
#include "nif/Document.h"
#include "nif/Nodes.h"
#include "support/Exec.h"
#include "support/NifBuilder.h"
#include "support/TempFiles.h"

using namespace kelvane;
namespace fs = std::filesystem;
using test::TempDir;

namespace {

// Cyrillic, Japanese and accented Latin letters, as UTF-8.
const std::string kFolder = "\xD0\x9C\xD0\xB5\xD1\x88\xD0\xB8";  // Меши
const std::string kMesh = "\xD0\x81\xD0\xBB\xD0\xBA\xD0\xB0_\xE6\x9C\xA8_caf\xC3\xA9.nif";  // Ёлка_木_café.nif

std::vector<uint8_t> OldEditionNode() {
    test::NifBuilder b(83);
    NiNode root;
    root.name.index = b.Str("Scene Root");
    b.Add(root);
    return b.Build();
}

void WriteUtf8(const std::string& path, const std::vector<uint8_t>& bytes) {
    fs::create_directories(PathFromUtf8(path).parent_path());
    const int fd = OpenForWriting(path, false, false);
    ASSERT_GE(fd, 0) << path;
    ASSERT_TRUE(WriteAll(fd, bytes.data(), bytes.size()));
    ASSERT_TRUE(CloseFile(fd));
}

std::vector<uint8_t> ReadUtf8(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::string why;
    EXPECT_TRUE(ReadMeshFile(path, bytes, &why)) << path << ": " << why;
    return bytes;
}

uint32_t StreamOf(const std::vector<uint8_t>& bytes) {
    NifDocument doc;
    return doc.Load(bytes) == kLoadOk ? doc.header.version.streamVersion : 0;
}

/// Runs a shell command given as UTF-8 (wide on Windows, so no name is squeezed through
/// the console's code page); the exit code.
int RunUtf8(const std::string& command) {
#ifdef _WIN32
    return test::ExitCodeOf(::_wsystem(PathFromUtf8(test::ForShell(command)).c_str()));
#else
    return test::RunShell(command);
#endif
}

}  // namespace

TEST(Platform, NamesInAnyScriptAreListedReadReplacedAndLogged) {
    TempDir dir;
    const std::string folder = dir / kFolder, mesh = JoinPath(folder, kMesh);
    WriteUtf8(mesh, {1, 2, 3});
    EXPECT_EQ(PathToUtf8(PathFromUtf8(mesh)), mesh);
    EXPECT_TRUE(fs::exists(PathFromUtf8(mesh)));

    EXPECT_EQ(ListFiles(dir.str(), {"*.nif"}, true), std::vector<std::string>{mesh});
    EXPECT_EQ(FileNameOf(mesh), kMesh);
    const std::vector<uint8_t> next = {4, 5, 6, 7};
    ASSERT_TRUE(ReplaceFileContents(mesh, next));
    EXPECT_EQ(ReadUtf8(mesh), next);

    LogFile log;
    ASSERT_TRUE(log.Open(JoinPath(folder, kMesh + ".txt")));
    log.WriteLogLine("Loading '" + LogValue(mesh) + "'...");
    log.Close();
    const auto text = ReadUtf8(JoinPath(folder, kMesh + ".txt"));
    EXPECT_EQ(std::string(text.begin(), text.end()), "Loading '" + mesh + "'...\r\n");
}

TEST(Platform, PathsLongerThanTheOldWindowsLimitWork) {
    TempDir dir;
    std::string folder = dir.str();
    for (int level = 0; level < 8; ++level) {  // 8 x 41 characters: past 260 however short the base
        folder = JoinPath(folder, std::string(40, static_cast<char>('a' + level)) + kFolder.substr(0, 2));
        std::error_code error;
        fs::create_directory(PathFromUtf8(folder), error);
        ASSERT_FALSE(error) << folder << ": " << error.message();
    }
    ASSERT_GT(folder.size(), 300u);
    const std::string mesh = JoinPath(folder, kMesh);
    WriteUtf8(mesh, OldEditionNode());
    EXPECT_EQ(ListFiles(dir.str(), {"*.nif"}, true), std::vector<std::string>{mesh});
    const std::vector<uint8_t> next = {4, 5, 6, 7};
    std::string reason;
    ASSERT_TRUE(ReplaceFileContents(mesh, next, {}, &reason)) << reason;
    EXPECT_EQ(ReadUtf8(mesh), next);
    EXPECT_TRUE(RemoveFile(mesh));
}

TEST(Platform, CommandLineConvertsAndLogsNonAsciiNames) {
    TempDir dir;
    const std::string folder = dir / kFolder, mesh = JoinPath(folder, kMesh);
    WriteUtf8(mesh, OldEditionNode());
    ASSERT_EQ(StreamOf(ReadUtf8(mesh)), 83u);

    // convert: a name from the command line, in and out.
    const std::string out = JoinPath(folder, "SE_" + kMesh);
    EXPECT_EQ(RunUtf8(test::CliCommand() + " convert --target sse \"" + mesh + "\" \"" + out + "\""), 0);
    EXPECT_EQ(StreamOf(ReadUtf8(out)), 100u);
    RemoveFile(out);

    // optimize: names from the folder listing, into the log in UTF-8.
    EXPECT_EQ(RunUtf8(test::InFolder(dir.str(), test::CliCommand() + " optimize \"" + folder + "\" > out.txt 2>&1")), 0)
        << test::ReadText(dir / "out.txt");
    EXPECT_EQ(StreamOf(ReadUtf8(mesh)), 100u);
    const auto log = ReadUtf8(dir / "Kelvane.txt");
    const std::string text(log.begin(), log.end());
    EXPECT_NE(text.find("- Folder: '" + folder + "'\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Loading '" + mesh + "'...\r\n"), std::string::npos) << text;
}

#ifdef _WIN32
TEST(Platform, CtrlBreakAsksTheRunToStop) {
    std::atomic<int> stop{0};
    InstallStopHandlers(&stop);
    // Ctrl-Break to this console's process group (a console of its own when run without
    // one); the handler runs on a thread of its own.
    DWORD mode = 0;
    if (!::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode)) ::AllocConsole();
    const bool sent = ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0);
    for (int i = 0; sent && i < 200 && !stop; ++i) ::Sleep(10);
    RemoveStopHandlers();
    if (!sent) GTEST_SKIP() << "no console to send Ctrl-Break through";
    EXPECT_EQ(stop, kStopInterrupt);
}

TEST(Platform, ReplaceKeepsAttributesAndGivesReasons) {
    TempDir dir;
    const std::string mesh = dir / "m.nif";
    WriteUtf8(mesh, {1, 2, 3});
    const std::wstring wide = PathFromUtf8(mesh).native();
    ASSERT_TRUE(::SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    const std::vector<uint8_t> next = {4, 5, 6, 7};
    ASSERT_TRUE(ReplaceFileContents(mesh, next));
    EXPECT_EQ(ReadUtf8(mesh), next);
    EXPECT_TRUE(::GetFileAttributesW(wide.c_str()) & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.str()), fs::directory_iterator()), 1);

    // A read-only file is refused, with the reason, and left as it is.
    ASSERT_TRUE(::SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_READONLY));
    std::string reason;
    EXPECT_FALSE(ReplaceFileContents(mesh, std::vector<uint8_t>{9}, {}, &reason));
    EXPECT_EQ(reason, "the file is read-only (renaming into place)");
    EXPECT_EQ(ReadUtf8(mesh), next);
    ASSERT_TRUE(::SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL));

    // Held open by another program that shares nothing: neither read nor replaced.
    HANDLE other = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    std::vector<uint8_t> bytes;
    EXPECT_FALSE(ReadMeshFile(mesh, bytes, &reason));
    EXPECT_EQ(reason, "the file is open in another program");
    EXPECT_FALSE(ReplaceFileContents(mesh, std::vector<uint8_t>{9}, {}, &reason));
    EXPECT_EQ(reason, "the file is open in another program (renaming into place)");
    ::CloseHandle(other);
    EXPECT_EQ(ReadUtf8(mesh), next);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.str())) left.push_back(PathToUtf8(e.path().filename()));
    EXPECT_EQ(left, std::vector<std::string>{"m.nif"});
}
#endif

// A commit holds each replaced file's old contents open across its rename, so that they
// are given back afterwards, side by side, instead of inside the rename.
TEST(Platform, OldContentsHeldAcrossTheirReplace) {
    TempDir dir;
    const std::string mesh = dir / "m.nif";
    WriteUtf8(mesh, {1, 2, 3});
    EXPECT_EQ(DeferFreeingOldContents(dir / "missing.nif"), -1);
    EXPECT_EQ(DeferFreeingOldContents(dir.str()), -1);  // a folder is nothing to hold
#ifdef _WIN32
    // An open file could not be replaced: nothing is held.
    EXPECT_EQ(DeferFreeingOldContents(mesh), -1);
#else
    ASSERT_EQ(::mkfifo((dir / "pipe.nif").c_str(), 0600), 0);
    EXPECT_EQ(DeferFreeingOldContents(dir / "pipe.nif"), -1);  // neither held nor waited on
    const int held = DeferFreeingOldContents(mesh);
    if (held < 0) GTEST_SKIP() << "the test folder is not on a file system whose old contents are held";
    ASSERT_TRUE(ReplaceFileContents(mesh, std::vector<uint8_t>{4, 5}));
    EXPECT_EQ(ReadUtf8(mesh), (std::vector<uint8_t>{4, 5}));
    uint8_t old[3] = {};
    EXPECT_EQ(::pread(held, old, sizeof old, 0), 3);
    EXPECT_EQ(old[2], 3);
    EXPECT_TRUE(CloseFile(held));
#endif
}
