#include "core/Platform.h"

#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <random>
#include <stdexcept>

namespace kelvane {

std::filesystem::path PathFromUtf8(std::string_view utf8) {
    if (utf8.empty()) return {};
    // Invalid bytes become U+FFFD, so a damaged name is refused as missing rather than
    // thrown about.
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    // Mod folders nest deep: past the old 260-character limit the system takes a full path
    // only in its "\\?\" form, with backslashes and no "." or ".." left in it.
    constexpr size_t kLongPath = 240;
    if (wide.size() < kLongPath || wide.rfind(L"\\\\?\\", 0) == 0) return std::filesystem::path(std::move(wide));
    std::error_code error;
    std::filesystem::path full = std::filesystem::absolute(std::filesystem::path(wide), error);
    if (error) return std::filesystem::path(std::move(wide));
    std::wstring text = full.lexically_normal().make_preferred().native();
    if (text.rfind(L"\\\\.\\", 0) == 0) return std::filesystem::path(std::move(text));  // a device
    if (text.rfind(L"\\\\", 0) == 0)
        text = L"\\\\?\\UNC\\" + text.substr(2);  // \\server\share\...
    else if (text.size() > 2 && text[1] == L':')
        text = L"\\\\?\\" + text;
    return std::filesystem::path(std::move(text));
}

namespace {

std::string Utf8Of(const wchar_t* wide, size_t size) {
    if (size == 0) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(size), out.data(), n, nullptr, nullptr);
    return out;
}

void SetReason(std::string* reason, std::string text) {
    if (reason) *reason = std::move(text);
}

std::string ReasonOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME: return "the file does not exist";
        case ERROR_ACCESS_DENIED: return "access is denied";
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_USER_MAPPED_FILE:
        case ERROR_UNABLE_TO_REMOVE_REPLACED: return "the file is open in another program";
        case ERROR_WRITE_PROTECT: return "the disk is write-protected";
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return "the disk is full";
        default: break;
    }
    wchar_t* text = nullptr;
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out = n ? Utf8Of(text, n) : "system error " + std::to_string(error);
    if (text) ::LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    return out;
}

/// A link or junction (the reparse points that lead elsewhere), not a cloud placeholder.
bool IsLinkTag(DWORD tag) { return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT; }

/// Opens a regular file for reading, refusing folders, devices and (unless `followLinks`)
/// links.
HANDLE OpenForRead(const std::string& path, std::string* reason, bool followLinks = false) {
    const std::filesystem::path p = PathFromUtf8(path);
    // Others may read along, not write: a mesh half written by another program is refused.
    HANDLE h = ::CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT) | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        SetReason(reason, ReasonOf(::GetLastError()));
        return h;
    }
    FILE_ATTRIBUTE_TAG_INFO info{};
    const bool known = ::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info);
    const char* refused = nullptr;
    if (::GetFileType(h) != FILE_TYPE_DISK || (known && (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)))
        refused = "it is not a regular file";
    else if (known && (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsLinkTag(info.ReparseTag))
        refused = "it is a symbolic link";
    if (refused) {
        ::CloseHandle(h);
        SetReason(reason, refused);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

}  // namespace

std::string PathToUtf8(const std::filesystem::path& path) { return Utf8Of(path.c_str(), path.native().size()); }

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
    int n = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
    if (!wide) return {argv, argv + argc};
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(Utf8Of(wide[i], std::wcslen(wide[i])));
    ::LocalFree(wide);
    return out;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string* reason, bool followLinks) {
    HANDLE h = OpenForRead(path, reason, followLinks);
    if (h == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    bool ok = ::GetFileSizeEx(h, &size) && size.QuadPart >= 0;
    if (!ok) SetReason(reason, ReasonOf(::GetLastError()));
    try {
        if (ok) bytes.resize(static_cast<size_t>(size.QuadPart));
    } catch (const std::bad_alloc&) {
        ok = false;
        SetReason(reason, "there is not enough memory for it");
    } catch (const std::length_error&) {
        ok = false;
        SetReason(reason, "there is not enough memory for it");
    }
    size_t got = 0;
    while (ok && got < bytes.size()) {
        DWORD n = 0;
        const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - got, 1u << 30));
        if (!::ReadFile(h, bytes.data() + got, want, &n, nullptr)) {
            SetReason(reason, ReasonOf(::GetLastError()));
            ok = false;
        }
        if (!ok || n == 0) break;
        got += n;
    }
    if (ok) bytes.resize(got);
    ::CloseHandle(h);
    return ok;
}

long ReadFileStart(const std::string& path, uint8_t* buffer, size_t size) {
    HANDLE h = OpenForRead(path, nullptr);
    if (h == INVALID_HANDLE_VALUE) return -1;
    size_t got = 0;
    while (got < size) {
        DWORD n = 0;
        if (!::ReadFile(h, buffer + got, static_cast<DWORD>(size - got), &n, nullptr) || n == 0) break;
        got += n;
    }
    ::CloseHandle(h);
    return static_cast<long>(got);
}

int CreateFileForWriting(const std::string& path) {
    int fd = -1;
    // Binary: the C runtime's text mode would turn each LF of a CR LF line end into CR LF.
    if (_wsopen_s(&fd, PathFromUtf8(path).c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                  _SH_DENYWR, _S_IREAD | _S_IWRITE) != 0)
        return -1;
    return fd;
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const unsigned chunk = static_cast<unsigned>(std::min<size_t>(size, 1u << 30));
        const int n = _write(fd, data, chunk);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool SyncFile(int fd) { return _commit(fd) == 0; }

bool CloseFile(int fd) { return _close(fd) == 0; }

bool SyncFileData(int fd) { return _commit(fd) == 0; }

bool RemoveFile(const std::string& path) { return ::DeleteFileW(PathFromUtf8(path).c_str()) != 0; }

bool InspectForReplace(const std::string& path, FileKeep& keep, std::string* reason) {
    const std::filesystem::path p = PathFromUtf8(path);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &data)) {
        SetReason(reason, ReasonOf(::GetLastError()));
        return false;
    }
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        SetReason(reason, "it is not a regular file");
        return false;
    }
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        WIN32_FIND_DATAW find{};
        HANDLE f = ::FindFirstFileW(p.c_str(), &find);
        if (f != INVALID_HANDLE_VALUE) {
            ::FindClose(f);
            if (IsLinkTag(find.dwReserved0)) {
                SetReason(reason, "it is a symbolic link");
                return false;
            }
        }
    }
    if (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
        SetReason(reason, "the file is read-only");
        return false;
    }
    keep.attributes = data.dwFileAttributes;
    return true;
}

int CreateTempFile(std::string& pathTemplate) {
    const size_t at = pathTemplate.rfind("XXXXXX");
    if (at == std::string::npos || at + 6 != pathTemplate.size()) return -1;
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 pick(seed() ^ ::GetCurrentThreadId());
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (size_t k = 0; k < 6; ++k) pathTemplate[at + k] = kLetters[pick() % 36];
        int fd = -1;
        const errno_t e = _wsopen_s(&fd, PathFromUtf8(pathTemplate).c_str(),
                                    _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _SH_DENYRW,
                                    _S_IREAD | _S_IWRITE);
        if (e == 0) return fd;
        if (e != EEXIST) return -1;
    }
    return -1;
}

bool ApplyKeep(int, const FileKeep&) {
    // ReplaceFileW gives the new file the replaced one's attributes, security and creation
    // time itself.
    return true;
}

bool ReplaceWithTemp(const std::string& temp, const std::string& path, std::string* reason) {
    // Full paths: Wine's ReplaceFileW fails on relative ones.
    const auto full = [](const std::string& utf8) {
        std::filesystem::path p = PathFromUtf8(utf8);
        if (p.native().rfind(L"\\\\?\\", 0) == 0) return p;  // long ones are full already
        std::error_code error;
        std::filesystem::path absolute = std::filesystem::absolute(p, error);
        return error ? p : absolute;
    };
    const std::filesystem::path from = full(temp), to = full(path);
    // ReplaceFileW carries the attributes over itself on Windows, though not under every
    // emulation of it: give them to the new file first.
    constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    // A program that holds the file without sharing its deletion blocks the replace: ask
    // first, so that a failed ReplaceFileW leaves nothing behind (Wine's leaves a stub).
    HANDLE probe = ::CreateFileW(to.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
        SetReason(reason, ReasonOf(::GetLastError()));
        return false;
    }
    ::CloseHandle(probe);
    const DWORD attributes = ::GetFileAttributesW(to.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & kKept))
        ::SetFileAttributesW(from.c_str(), attributes & kKept);
    if (::ReplaceFileW(to.c_str(), from.c_str(), nullptr,
                       REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr, nullptr))
        return true;
    const DWORD failure = ::GetLastError();
    // File systems without ReplaceFileW's support (some network shares) take a plain
    // replacing rename.
    if (failure == ERROR_INVALID_PARAMETER || failure == ERROR_NOT_SUPPORTED || failure == ERROR_INVALID_FUNCTION) {
        if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
        SetReason(reason, ReasonOf(::GetLastError()));
        return false;
    }
    SetReason(reason, ReasonOf(failure));
    return false;
}

bool ReadFolder(const std::string& folder, std::vector<std::string>& folders, std::vector<std::string>& files,
                std::set<std::pair<uint64_t, uint64_t>>& visited) {
    const std::filesystem::path dir = PathFromUtf8(folder);
    HANDLE self = ::CreateFileW(dir.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (self == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = ::GetFileInformationByHandle(self, &info);
    ::CloseHandle(self);
    if (!known || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    const uint64_t index = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    if (!visited.emplace(info.dwVolumeSerialNumber, index).second) return false;

    WIN32_FIND_DATAW e{};
    HANDLE find = ::FindFirstFileExW((dir / L"*").c_str(), FindExInfoBasic, &e, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
        const std::wstring_view name = e.cFileName;
        if (name == L"." || name == L"..") continue;
        if ((e.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsLinkTag(e.dwReserved0)) continue;
        if (e.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) continue;
        std::string utf8 = Utf8Of(name.data(), name.size());
        if (e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            folders.push_back(std::move(utf8));
        else
            files.push_back(std::move(utf8));
    } while (::FindNextFileW(find, &e));
    ::FindClose(find);
    return true;
}

unsigned LogicalProcessorCount() {
    const DWORD n = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return n ? static_cast<unsigned>(n) : 1;
}

bool StdoutIsTerminal() {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

void PrepareConsole() {
    // Names are printed as UTF-8; the console shows them as such, and a redirected output
    // receives the same bytes as on Linux.
    ::SetConsoleOutputCP(CP_UTF8);
    for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        HANDLE h = ::GetStdHandle(which);
        DWORD mode = 0;
        if (::GetConsoleMode(h, &mode)) ::SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
}

namespace {

std::atomic<std::atomic<bool>*> cancelFlag{nullptr};
std::atomic<bool> cancelAsked{false};
HANDLE runStopped = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            // The first asks the run to stop; a second falls through to the system's
            // handler, which ends the program at once, as a second Ctrl-C does on Linux.
            if (cancelAsked.exchange(true)) return FALSE;
            if (std::atomic<bool>* flag = cancelFlag.load()) {
                *flag = true;
                return TRUE;
            }
            return FALSE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            // Windows ends the program when this returns: hold it back (within the few
            // seconds Windows grants) until the file in hand is done and the log closed.
            if (std::atomic<bool>* flag = cancelFlag.load()) *flag = true;
            if (runStopped) ::WaitForSingleObject(runStopped, 4500);
            return FALSE;
        default: return FALSE;
    }
}

}  // namespace

void InstallCancelHandler(std::atomic<bool>* flag) {
    cancelFlag = flag;
    cancelAsked = false;
    if (!runStopped) runStopped = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    else ::ResetEvent(runStopped);
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void RemoveCancelHandler() {
    if (runStopped) ::SetEvent(runStopped);
    ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    cancelFlag = nullptr;
}

}  // namespace kelvane

#endif  // _WIN32
