// What differs between the systems: names in any script, the replace of a save and its
// reasons, file attributes (Windows), and the command line with such names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/ConsoleProgress.h"
#include "core/FileList.h"
#include "core/LogFile.h"
#include "core/Platform.h"
#include "core/SafeSave.h"
#include "nif/Document.h"
#include "nif/Nodes.h"
#include "optimize/Options.h"
#include "support/Exec.h"
#include "support/NifBuilder.h"
#include "support/TempFiles.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>  // after the program's headers: it defines Yield
#endif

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
    const std::string text = test::ForShell(command);
    std::wstring wide(text.size(), L'\0');
    wide.resize(static_cast<size_t>(::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                                          wide.data(), static_cast<int>(wide.size()))));
    return test::ExitCodeOf(::_wsystem(wide.c_str()));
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
#ifdef _WIN32
    const std::string mark = "\xEF\xBB\xBF";  // Windows' editors read it as UTF-8
#else
    const std::string mark;
#endif
    EXPECT_EQ(std::string(text.begin(), text.end()), mark + "Loading '" + mesh + "'...\r\n");
    // Lines added later come after the one mark.
    ASSERT_TRUE(log.OpenForAppend(JoinPath(folder, kMesh + ".txt")));
    log.WriteLogLine("Program finished.");
    log.Close();
    const auto appended = ReadUtf8(JoinPath(folder, kMesh + ".txt"));
    EXPECT_EQ(std::string(appended.begin(), appended.end()),
              mark + "Loading '" + mesh + "'...\r\nProgram finished.\r\n");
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

// The console gets names as they are (in wide characters), and escape sequences only
// where it took virtual-terminal processing.
TEST(Platform, ConsoleShowsNamesAsTheyAreAndEscapesOnlyWhereTaken) {
    DWORD mode = 0;
    if (!::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode)) ::AllocConsole();
    HANDLE screen = ::CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
    if (screen == INVALID_HANDLE_VALUE) GTEST_SKIP() << "no console here";
    // The standard output is this screen, for the system's handle and the C library's.
    std::fflush(stdout);
    const HANDLE before = ::GetStdHandle(STD_OUTPUT_HANDLE);
    const int savedFd = ::_dup(1);
    const int screenFd = ::_open_osfhandle(reinterpret_cast<intptr_t>(screen), 0);
    ASSERT_GE(screenFd, 0);
    ::_dup2(screenFd, 1);
    ::SetStdHandle(STD_OUTPUT_HANDLE, screen);
    const auto rowText = [&](short row) {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        ::GetConsoleScreenBufferInfo(screen, &info);
        std::wstring text(static_cast<size_t>(info.dwSize.X), L' ');
        DWORD n = 0;
        ::ReadConsoleOutputCharacterW(screen, text.data(), static_cast<DWORD>(text.size()), {0, row}, &n);
        text.resize(n);
        while (!text.empty() && text.back() == L' ') text.pop_back();
        return PathToUtf8(std::filesystem::path(text));
    };

    // Looked at once the standard output is back, where failures are printed.
    std::vector<std::string> rows;
    bool onTerminal = true;
    for (const bool escapes : {false, true}) {
        ::SetConsoleMode(screen, ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT);
        const COORD home{0, 0};
        DWORD n = 0;
        ::FillConsoleOutputCharacterW(screen, L' ', 80 * 10, home, &n);
        ::SetConsoleCursorPosition(screen, home);
        if (escapes) PrepareConsole();  // takes virtual-terminal processing where the console has it
        {
            ConsoleObserver console;
            onTerminal = onTerminal && console.OnTerminal();
            console.FileStarted(0, 2, "mods\\" + kMesh);
            console.FileDone(0, 2, "mods\\" + kMesh, FileOutcome::Saved);
            console.FileStarted(1, 2, "mods\\a.nif");
            console.Say("1 converted: " + kFolder);
        }
        std::fflush(stdout);
        rows.push_back(rowText(0));
        rows.push_back(rowText(1));
    }

    std::fflush(stdout);
    ::_dup2(savedFd, 1);
    ::_close(savedFd);
    ::SetStdHandle(STD_OUTPUT_HANDLE, before);
    ::_close(screenFd);
    EXPECT_TRUE(onTerminal);
    const std::string said = "1 converted: " + kFolder;
    EXPECT_EQ(rows, (std::vector<std::string>{said, "", said, ""}));
}

// Both programs carry their version, product and licence for Explorer's properties.
TEST(Platform, ProgramsCarryTheirVersionInformation) {
    wchar_t self[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    const fs::path folder = fs::path(std::wstring(self, length)).parent_path();
    int checked = 0;
    for (const wchar_t* program : {L"kelvane-cli.exe", L"kelvane.exe"}) {
        const fs::path path = folder / program;
        if (!fs::exists(path)) continue;  // the window is built only with wxWidgets for Windows
        ++checked;
        DWORD ignored = 0;
        std::vector<uint8_t> data(::GetFileVersionInfoSizeW(path.c_str(), &ignored));
        ASSERT_FALSE(data.empty()) << path.string();
        ASSERT_TRUE(::GetFileVersionInfoW(path.c_str(), 0, static_cast<DWORD>(data.size()), data.data()));
        const auto value = [&](const wchar_t* name) {
            wchar_t* text = nullptr;
            UINT size = 0;
            const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
            if (!::VerQueryValueW(data.data(), key.c_str(), reinterpret_cast<void**>(&text), &size) || !text)
                return std::string();
            return PathToUtf8(fs::path(std::wstring(text, size ? size - 1 : 0)));
        };
        EXPECT_EQ(value(L"ProductName"), "Kelvane");
        EXPECT_EQ(value(L"ProductVersion"), kKelvaneVersion);
        EXPECT_EQ(value(L"FileVersion"), kKelvaneVersion);
        EXPECT_EQ(value(L"OriginalFilename"), PathToUtf8(program));
        EXPECT_NE(value(L"LegalCopyright").find("MIT License"), std::string::npos);
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT size = 0;
        ASSERT_TRUE(::VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &size));
        EXPECT_EQ(std::to_string(HIWORD(fixed->dwProductVersionMS)) + "." +
                      std::to_string(LOWORD(fixed->dwProductVersionMS)) + "." +
                      std::to_string(HIWORD(fixed->dwProductVersionLS)),
                  kKelvaneVersion);
    }
    EXPECT_GE(checked, 1);
}

// The window takes a folder named outside the ANSI code page from its command line (as
// Explorer passes a folder dropped on the program). It needs a display: under Wine,
// scripts/wine-window-shot.sh runs it on one.
TEST(Platform, WindowTakesAFolderNamedInAnyScript) {
    wchar_t self[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    const fs::path window = fs::path(std::wstring(self, length)).parent_path() / L"kelvane.exe";
    if (!fs::exists(window)) GTEST_SKIP() << "the window was not built (it needs wxWidgets for Windows)";
    const bool wine = ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    if (wine && !::GetEnvironmentVariableW(L"DISPLAY", nullptr, 0)) GTEST_SKIP() << "no display for the window";
    TempDir dir;
    const std::string folder = dir / "\xD0\x9C\xD0\xBE\xD0\xB4\xD1\x8B \xE4\xB8\xAD\xE6\x96\x87";  // Моды 中文
    fs::create_directories(PathFromUtf8(folder));
    std::wstring command = L"\"" + window.native() + L"\" \"" + PathFromUtf8(folder).native() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(::CreateProcessW(window.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                 &process));
    struct Search {
        DWORD pid;
        HWND frame = nullptr;
        std::vector<std::string> texts;
    } search{process.dwProcessId, nullptr, {}};
    const auto textOf = [](HWND h) {
        DWORD_PTR n = 0;
        if (!::SendMessageTimeoutW(h, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &n) || n == 0)
            return std::string();
        std::wstring text(n + 1, L'\0');
        DWORD_PTR got = 0;
        ::SendMessageTimeoutW(h, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG, 2000,
                              &got);
        text.resize(got);
        return PathToUtf8(fs::path(text));
    };
    bool shown = false;
    for (int i = 0; i < 600 && !shown; ++i) {
        ::Sleep(100);
        ::EnumWindows(
            [](HWND h, LPARAM p) -> BOOL {
                auto& s = *reinterpret_cast<Search*>(p);
                DWORD pid = 0;
                ::GetWindowThreadProcessId(h, &pid);
                wchar_t title[64] = {};
                ::GetWindowTextW(h, title, 64);
                if (pid == s.pid && ::IsWindowVisible(h) && std::wstring_view(title).substr(0, 9) == L"Kelvane v")
                    s.frame = h;
                return s.frame == nullptr;
            },
            reinterpret_cast<LPARAM>(&search));
        if (!search.frame) continue;
        search.texts.clear();
        std::vector<HWND> children;
        ::EnumChildWindows(
            search.frame,
            [](HWND h, LPARAM p) -> BOOL {
                reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&children));
        for (HWND child : children) search.texts.push_back(textOf(child));
        shown = std::find(search.texts.begin(), search.texts.end(), folder) != search.texts.end();
    }
    if (search.frame) ::PostMessageW(search.frame, WM_CLOSE, 0, 0);
    if (::WaitForSingleObject(process.hProcess, 20000) != WAIT_OBJECT_0) ::TerminateProcess(process.hProcess, 1);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    ASSERT_NE(search.frame, nullptr) << "the window did not appear";
    std::string all;
    for (const auto& text : search.texts) all += "'" + text + "' ";
    EXPECT_TRUE(shown) << "the folder field does not hold " << folder << "; the window shows " << all;
    for (const auto& text : search.texts) EXPECT_EQ(text.rfind("Not a folder", 0), std::string::npos) << text;
}

// Names Win32 takes for devices, or shortens, in any folder: reached as they are.
TEST(Platform, NamesWin32ReservesAreReachedAsTheyAre) {
    TempDir dir;
    // Made through the literal "\\?\" form, as a Linux tool or an archive would leave them.
    const std::wstring root = L"\\\\?\\" + fs::absolute(PathFromUtf8(dir.str())).native();
    const auto literal = [&](const std::wstring& rel) { return root + L"\\" + rel; };
    const std::vector<uint8_t> mesh = OldEditionNode();
    const auto make = [&](const std::wstring& rel) {
        HANDLE h = ::CreateFileW(literal(rel).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << PathToUtf8(rel);
        DWORD n = 0;
        ASSERT_TRUE(::WriteFile(h, mesh.data(), static_cast<DWORD>(mesh.size()), &n, nullptr));
        ::CloseHandle(h);
    };
    ASSERT_TRUE(::CreateDirectoryW(literal(L"m").c_str(), nullptr));
    ASSERT_TRUE(::CreateDirectoryW(literal(L"m\\dot.").c_str(), nullptr));
    ASSERT_TRUE(::CreateDirectoryW(literal(L"m\\space ").c_str(), nullptr));
    const std::vector<std::wstring> names = {L"m\\CON.nif",  L"m\\aux.nif",     L"m\\NUL.nif",      L"m\\com1.nif",
                                             L"m\\lpt1.nif", L"m\\dot.\\a.nif", L"m\\space \\b.nif"};
    for (const auto& name : names) make(name);

    std::vector<std::string> listed = ListFiles(dir / "m", {"*.nif"}, true);
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> want;
    for (const auto& name : names) want.push_back(dir / PathToUtf8(name));
    std::sort(want.begin(), want.end());
    EXPECT_EQ(listed, want);
    for (const auto& path : want) EXPECT_EQ(ReadUtf8(path), mesh) << path;

    // A run converts every one of them where it is; a device's bare name keeps its meaning.
    EXPECT_EQ(RunUtf8(test::InFolder(dir.str(), test::CliCommand() + " optimize m --log NUL > out.txt 2>&1")), 0)
        << test::ReadText(dir / "out.txt");
    for (const auto& name : names) {
        HANDLE h =
            ::CreateFileW(literal(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << PathToUtf8(name);
        std::vector<uint8_t> bytes(1 << 16);
        DWORD n = 0;
        ::ReadFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
        ::CloseHandle(h);
        bytes.resize(n);
        EXPECT_EQ(StreamOf(bytes), 100u) << PathToUtf8(name);
    }
    EXPECT_EQ(::GetFileAttributesW(literal(L"NUL").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(fs::exists(dir / "Kelvane.txt"));
    // The folder's removal goes through Win32 names: these go first.
    for (const auto& name : names) EXPECT_TRUE(::DeleteFileW(literal(name).c_str())) << PathToUtf8(name);
    for (const wchar_t* folder : {L"m\\dot.", L"m\\space "}) EXPECT_TRUE(::RemoveDirectoryW(literal(folder).c_str()));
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

    // A read-only file replaced where it is (the run does so only when forced) stays
    // read-only; an output is not replaced over one.
    ASSERT_TRUE(::SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    std::string reason;
    EXPECT_FALSE(WriteFileAtomically(mesh, std::vector<uint8_t>{9}, {}, &reason));
    EXPECT_EQ(reason, "the file is read-only (renaming into place)");
    EXPECT_EQ(ReadUtf8(mesh), next);
    const std::vector<uint8_t> third = {8, 8};
    ASSERT_TRUE(ReplaceFileContents(mesh, third, {}, &reason)) << reason;
    EXPECT_EQ(ReadUtf8(mesh), third);
    EXPECT_EQ(::GetFileAttributesW(wide.c_str()) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
              DWORD{FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN});

    // Held open by another program that shares its deletion: a read-only file's replace
    // fails with the reason and leaves it as it was, attribute and all.
    HANDLE sharing = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(sharing, INVALID_HANDLE_VALUE);
    const bool replaced = ReplaceFileContents(mesh, std::vector<uint8_t>{9}, {}, &reason);
    ::CloseHandle(sharing);
    EXPECT_FALSE(replaced);
    EXPECT_EQ(reason, "the file is open in another program (renaming into place)");
    EXPECT_EQ(ReadUtf8(mesh), third);
    EXPECT_TRUE(::GetFileAttributesW(wide.c_str()) & FILE_ATTRIBUTE_READONLY);
    ASSERT_TRUE(::SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL));
    ASSERT_TRUE(ReplaceFileContents(mesh, next));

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

// What --help says of --force holds on Windows: a read-only mesh is rewritten and stays
// read-only.
TEST(Platform, ForceRewritesAReadOnlyMeshAndKeepsItReadOnly) {
    TempDir dir;
    const std::string mesh = dir / "m/a.nif";
    WriteUtf8(mesh, OldEditionNode());
    const std::wstring wide = PathFromUtf8(mesh).native();
    ASSERT_TRUE(::SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(RunUtf8(test::InFolder(dir.str(), test::CliCommand() + " optimize m -q > out.txt 2>&1")), 0);
    EXPECT_EQ(StreamOf(ReadUtf8(mesh)), 83u);  // skipped
    EXPECT_EQ(RunUtf8(test::InFolder(dir.str(), test::CliCommand() + " optimize m --force -q > out.txt 2>&1")), 0)
        << test::ReadText(dir / "out.txt");
    EXPECT_EQ(StreamOf(ReadUtf8(mesh)), 100u);
    EXPECT_TRUE(::GetFileAttributesW(wide.c_str()) & FILE_ATTRIBUTE_READONLY);
    ::SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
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
