#include "core/Platform.h"

#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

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

/// errno values from here up carry a Windows system error that has no errno of its own.
constexpr int kSystemErrorTag = 0x40000000;

int ErrnoOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_BAD_PATHNAME: return ENOENT;
        case ERROR_ACCESS_DENIED: return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return ENOMEM;
        case ERROR_DIRECTORY: return ENOTDIR;
        case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
        case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
        case ERROR_INVALID_HANDLE: return EBADF;
        case ERROR_INVALID_PARAMETER: return EINVAL;
        case ERROR_CANT_RESOLVE_FILENAME: return ELOOP;
        default: return kSystemErrorTag | static_cast<int>(error & 0xFFFF);
    }
}

/// Sets errno for a system error; answers false, for the callers' returns.
bool Fail(DWORD error) {
    errno = ErrnoOf(error);
    return false;
}

/// The reason for `error` on `path`: a refusal of a read-only file is said as such, and so
/// is one of a file that another program holds without sharing its deletion.
bool FailOn(const std::filesystem::path& path, DWORD error) {
    if (error == ERROR_ACCESS_DENIED) {
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
            !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            error = ERROR_FILE_READ_ONLY;
        } else if (attributes != INVALID_FILE_ATTRIBUTES) {
            HANDLE probe =
                ::CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
            if (probe != INVALID_HANDLE_VALUE)
                ::CloseHandle(probe);
            else if (::GetLastError() == ERROR_SHARING_VIOLATION)
                error = ERROR_SHARING_VIOLATION;
        }
    }
    return Fail(error);
}

std::string SystemErrorText(DWORD error) {
    switch (error) {
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_USER_MAPPED_FILE:
        case ERROR_UNABLE_TO_REMOVE_REPLACED: return "the file is open in another program";
        case ERROR_FILE_READ_ONLY: return "the file is read-only";
        case ERROR_WRITE_PROTECT: return "the disk is write-protected";
        default: break;
    }
    wchar_t* text = nullptr;
    const DWORD n =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out = n ? Utf8Of(text, n) : "system error " + std::to_string(error);
    if (text) ::LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    return out;
}

/// A link or junction (the reparse points that lead elsewhere), not a cloud placeholder.
bool IsLinkTag(DWORD tag) { return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT; }

FileKind KindOf(DWORD attributes, DWORD reparseTag) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsLinkTag(reparseTag)) return FileKind::Link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FileKind::Folder;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return FileKind::CharDevice;
    return FileKind::Regular;
}

/// The reparse tag of the link or junction at `path` (0 for none).
DWORD ReparseTagOf(const std::filesystem::path& path) {
    WIN32_FIND_DATAW find{};
    HANDLE f = ::FindFirstFileW(path.c_str(), &find);
    if (f == INVALID_HANDLE_VALUE) return 0;
    ::FindClose(f);
    return (find.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? find.dwReserved0 : 0;
}

bool IsLinkAt(const std::filesystem::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
           IsLinkTag(ReparseTagOf(path));
}

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

/// A file descriptor for an open handle (closed by CloseFile), or -1.
int DescriptorOf(HANDLE h) {
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(h);
        errno = EMFILE;
    }
    return fd;
}

/// Whether the open handle is a link or junction itself (opened with
/// FILE_FLAG_OPEN_REPARSE_POINT).
bool HandleIsLink(HANDLE h) {
    FILE_ATTRIBUTE_TAG_INFO info{};
    return ::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info) &&
           (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsLinkTag(info.ReparseTag);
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

std::string ErrorText(int errnum) {
    if (errnum & kSystemErrorTag) return SystemErrorText(static_cast<DWORD>(errnum & ~kSystemErrorTag));
    // The C library's words where Linux has the same errno, so that messages read the same.
    switch (errnum) {
        case EPERM: return "Operation not permitted";
        case ENOENT: return "No such file or directory";
        case EINTR: return "Interrupted system call";
        case EIO: return "Input/output error";
        case ENXIO: return "No such device or address";
        case EBADF: return "Bad file descriptor";
        case ENOMEM: return "Cannot allocate memory";
        case EACCES: return "Permission denied";
        case EBUSY: return "Device or resource busy";
        case EEXIST: return "File exists";
        case ENOTDIR: return "Not a directory";
        case EISDIR: return "Is a directory";
        case EINVAL: return "Invalid argument";
        case EMFILE: return "Too many open files";
        case ENOSPC: return "No space left on device";
        case EROFS: return "Read-only file system";
        case ENAMETOOLONG: return "File name too long";
        case ENOTEMPTY: return "Directory not empty";
        case ELOOP: return "Too many levels of symbolic links";
        default: return std::strerror(errnum);
    }
}

bool InspectFile(const std::string& path, FileInfo& info, bool followLinks) {
    const std::filesystem::path p = PathFromUtf8(path);
    if (followLinks) {
        HANDLE h =
            ::CreateFileW(p.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) return Fail(::GetLastError());
        BY_HANDLE_FILE_INFORMATION data{};
        const bool known = ::GetFileInformationByHandle(h, &data);
        const DWORD error = ::GetLastError();
        ::CloseHandle(h);
        if (!known) return Fail(error);
        info.kind = KindOf(data.dwFileAttributes & ~FILE_ATTRIBUTE_REPARSE_POINT, 0);
        info.size = (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
        info.preserved.attributes = data.dwFileAttributes;
        return true;
    }
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &data)) return Fail(::GetLastError());
    info.kind =
        KindOf(data.dwFileAttributes, (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? ReparseTagOf(p) : 0);
    info.size = (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    info.preserved.attributes = data.dwFileAttributes;
    return true;
}

bool ResolveLinks(const std::string& path, std::string& resolved) {
    HANDLE h = ::CreateFileW(PathFromUtf8(path).c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Fail(::GetLastError());
    std::wstring name(MAX_PATH, L'\0');
    DWORD n = ::GetFinalPathNameByHandleW(h, name.data(), static_cast<DWORD>(name.size()), FILE_NAME_NORMALIZED);
    if (n >= name.size()) {
        name.resize(n + 1);
        n = ::GetFinalPathNameByHandleW(h, name.data(), static_cast<DWORD>(name.size()), FILE_NAME_NORMALIZED);
    }
    const DWORD error = ::GetLastError();
    ::CloseHandle(h);
    if (n == 0 || n >= name.size()) return Fail(error);
    name.resize(n);
    // The plain form where it is short enough (the system answers the "\\?\" one).
    if (name.size() < 240) {
        if (name.rfind(L"\\\\?\\UNC\\", 0) == 0)
            name = L"\\\\" + name.substr(8);
        else if (name.rfind(L"\\\\?\\", 0) == 0)
            name = name.substr(4);
    }
    resolved = PathToUtf8(std::filesystem::path(name));
    return true;
}

int OpenForReading(const std::string& path, bool followLinks) {
    const std::filesystem::path p = PathFromUtf8(path);
    // Others may read along, not write: a mesh half written by another program is refused.
    // A folder opens too (FILE_FLAG_BACKUP_SEMANTICS), to be named as such.
    HANDLE h = ::CreateFileW(
        p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
        nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        Fail(::GetLastError());
        return -1;
    }
    if (!followLinks && HandleIsLink(h)) {
        ::CloseHandle(h);
        errno = ELOOP;
        return -1;
    }
    return DescriptorOf(h);
}

bool InspectOpenFile(int fd, FileInfo& info) {
    HANDLE h = HandleOf(fd);
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return false;
    }
    switch (::GetFileType(h)) {
        case FILE_TYPE_DISK: break;
        case FILE_TYPE_PIPE: info.kind = FileKind::Fifo; return true;
        case FILE_TYPE_CHAR: info.kind = FileKind::CharDevice; return true;
        default: info.kind = FileKind::Other; return true;
    }
    BY_HANDLE_FILE_INFORMATION data{};
    if (!::GetFileInformationByHandle(h, &data)) return Fail(::GetLastError());
    info.kind = KindOf(data.dwFileAttributes, HandleIsLink(h) ? IO_REPARSE_TAG_SYMLINK : 0);
    info.size = (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    info.preserved.attributes = data.dwFileAttributes;
    return true;
}

long ReadSome(int fd, uint8_t* buffer, size_t size) {
    HANDLE h = HandleOf(fd);
    DWORD n = 0;
    if (!::ReadFile(h, buffer, static_cast<DWORD>(std::min<size_t>(size, 1u << 30)), &n, nullptr)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) return 0;
        Fail(error);
        return -1;
    }
    return static_cast<long>(n);
}

long ReadFileStart(const std::string& path, uint8_t* buffer, size_t size) {
    const int fd = OpenForReading(path, false);
    if (fd < 0) return -1;
    FileInfo info;
    size_t got = 0;
    if (InspectOpenFile(fd, info) && info.kind == FileKind::Regular) {
        while (got < size) {
            const long n = ReadSome(fd, buffer + got, size - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
    }
    CloseFile(fd);
    return static_cast<long>(got);
}

int OpenForWriting(const std::string& path, bool append, bool followLinks) {
    const std::filesystem::path p = PathFromUtf8(path);
    if (!followLinks && IsLinkAt(p)) {
        errno = ELOOP;
        return -1;
    }
    // Others may read what is written, not write themselves: an appended file's end stays
    // where this handle's writes left it.
    HANDLE h = ::CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                             append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        FailOn(p, ::GetLastError());
        return -1;
    }
    if (append) {
        LARGE_INTEGER zero{};
        if (!::SetFilePointerEx(h, zero, nullptr, FILE_END)) {
            Fail(::GetLastError());
            ::CloseHandle(h);
            return -1;
        }
    }
    return DescriptorOf(h);
}

int OpenForRewrite(const std::string& path) {
    const std::filesystem::path p = PathFromUtf8(path);
    HANDLE h = ::CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        FailOn(p, ::GetLastError());
        return -1;
    }
    if (HandleIsLink(h)) {
        ::CloseHandle(h);
        errno = ELOOP;
        return -1;
    }
    return DescriptorOf(h);
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
    HANDLE h = HandleOf(fd);
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return false;
    }
    while (size > 0) {
        DWORD n = 0;
        if (!::WriteFile(h, data, static_cast<DWORD>(std::min<size_t>(size, 1u << 30)), &n, nullptr))
            return Fail(::GetLastError());
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

bool ReadAt(int fd, uint64_t offset, uint8_t* buffer, size_t size) {
    HANDLE h = HandleOf(fd);
    while (size > 0) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD n = 0;
        if (!::ReadFile(h, buffer, static_cast<DWORD>(std::min<size_t>(size, 1u << 30)), &n, &at)) {
            const DWORD error = ::GetLastError();
            if (error != ERROR_HANDLE_EOF) return Fail(error);
            n = 0;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        buffer += n;
        offset += n;
        size -= n;
    }
    return true;
}

bool WriteAt(int fd, uint64_t offset, const uint8_t* data, size_t size) {
    HANDLE h = HandleOf(fd);
    while (size > 0) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD n = 0;
        if (!::WriteFile(h, data, static_cast<DWORD>(std::min<size_t>(size, 1u << 30)), &n, &at))
            return Fail(::GetLastError());
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        data += n;
        offset += n;
        size -= n;
    }
    return true;
}

bool OverwriteFile(int fd, const uint8_t* data, size_t size) {
    HANDLE h = HandleOf(fd);
    LARGE_INTEGER zero{};
    if (!::SetFilePointerEx(h, zero, nullptr, FILE_BEGIN)) return Fail(::GetLastError());
    if (!WriteAll(fd, data, size)) return false;
    if (!::SetEndOfFile(h) || !::FlushFileBuffers(h)) return Fail(::GetLastError());
    return true;
}

bool SyncFile(int fd) {
    HANDLE h = HandleOf(fd);
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return false;
    }
    return ::FlushFileBuffers(h) || Fail(::GetLastError());
}

// Windows has no flush of the data alone: the whole file is flushed.
bool SyncFileData(int fd) { return SyncFile(fd); }

bool CloseFile(int fd) { return ::_close(fd) == 0; }

bool RemoveFile(const std::string& path) { return ::DeleteFileW(PathFromUtf8(path).c_str()) || Fail(::GetLastError()); }

bool IsMemoryBackedFolder(const std::string&) { return false; }

int CreateUnnamedTempFile(const std::string&) {
    errno = EOPNOTSUPP;  // Windows has no files without a name: the caller makes a named one
    return -1;
}

bool LinkTempFile(int, std::string&) {
    errno = EOPNOTSUPP;
    return false;
}

int CreateTempFile(std::string& pathTemplate) {
    const size_t at = pathTemplate.rfind("XXXXXX");
    if (at == std::string::npos || at + 6 != pathTemplate.size()) {
        errno = EINVAL;
        return -1;
    }
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 pick(seed() ^ ::GetCurrentThreadId());
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (size_t k = 0; k < 6; ++k) pathTemplate[at + k] = kLetters[pick() % 36];
        // Shared with no one until it is complete and renamed into place.
        HANDLE h = ::CreateFileW(PathFromUtf8(pathTemplate).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) return DescriptorOf(h);
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            Fail(error);
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

bool ApplyPreservedAttributes(int fd, const PreservedAttributes* original) {
    if (!original) return true;
    // The attributes a user sets (hidden, system, archive, not indexed); read-only is not
    // carried over, since a read-only file is not replaced.
    constexpr DWORD kKept =
        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    const DWORD kept = original->attributes & kKept;
    FILE_BASIC_INFO basic{};  // zero times: left as they are
    basic.FileAttributes = kept ? kept : FILE_ATTRIBUTE_NORMAL;
    return ::SetFileInformationByHandle(HandleOf(fd), FileBasicInfo, &basic, sizeof basic) || Fail(::GetLastError());
}

bool RenameOver(const std::string& temp, const std::string& path) {
    const std::filesystem::path from = PathFromUtf8(temp), to = PathFromUtf8(path);
    // Windows refuses to replace a read-only file (not every emulation of it does): say so
    // before anything is touched.
    const DWORD attributes = ::GetFileAttributesW(to.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
        !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return Fail(ERROR_FILE_READ_ONLY);
    // Write-through: the rename is on disk when this returns, so there is no folder to sync.
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    return FailOn(to, ::GetLastError());
}

int DeferFreeingOldContents(const std::string&) { return -1; }

FolderSync SyncFolderEntries(const std::string& folder) {
    // Windows has no sync of a folder's entries; RenameOver writes its renames through.
    const DWORD attributes = ::GetFileAttributesW(PathFromUtf8(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        Fail(::GetLastError());
        return FolderSync::NotOpened;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        errno = ENOTDIR;
        return FolderSync::NotOpened;
    }
    return FolderSync::Done;
}

FolderListing ReadFolder(const std::string& folder, std::set<std::pair<uint64_t, uint64_t>>* visited) {
    FolderListing out;
    const auto stop = [&out](FolderListing::Outcome outcome, DWORD error) {
        Fail(error);
        out.outcome = outcome;
        out.error = errno;
        return out;
    };
    const std::filesystem::path dir = PathFromUtf8(folder);
    HANDLE self =
        ::CreateFileW(dir.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (self == INVALID_HANDLE_VALUE) return stop(FolderListing::Outcome::NotOpened, ::GetLastError());
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = ::GetFileInformationByHandle(self, &info);
    const DWORD infoError = ::GetLastError();
    ::CloseHandle(self);
    if (!known) return stop(FolderListing::Outcome::NotExamined, infoError);
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return stop(FolderListing::Outcome::NotOpened, ERROR_DIRECTORY);
    const uint64_t index = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    out.identity = {info.dwVolumeSerialNumber, index};
    if (visited && !visited->emplace(out.identity).second) {
        out.outcome = FolderListing::Outcome::SeenBefore;
        return out;
    }

    WIN32_FIND_DATAW e{};
    HANDLE find = ::FindFirstFileExW((dir / L"*").c_str(), FindExInfoBasic, &e, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND ? out : stop(FolderListing::Outcome::NotOpened, error);
    }
    do {
        const std::wstring_view name = e.cFileName;
        if (name == L"." || name == L"..") continue;
        FolderEntry entry;
        entry.name = Utf8Of(name.data(), name.size());
        const DWORD tag = (e.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? e.dwReserved0 : 0;
        entry.kind = KindOf(e.dwFileAttributes, tag);
        if (entry.kind == FileKind::Link) {
            entry.linkToFolder = (e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        } else if (entry.kind == FileKind::Regular) {
            entry.readOnly = (e.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
            entry.size = (uint64_t{e.nFileSizeHigh} << 32) | e.nFileSizeLow;
            // The count of names is the file's own, not the listing's.
            HANDLE file = ::CreateFileW((dir / std::wstring(name)).c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
            if (file != INVALID_HANDLE_VALUE) {
                BY_HANDLE_FILE_INFORMATION fileInfo{};
                if (::GetFileInformationByHandle(file, &fileInfo) && fileInfo.nNumberOfLinks > 0)
                    entry.links = fileInfo.nNumberOfLinks;
                ::CloseHandle(file);
            }
        }
        out.entries.push_back(std::move(entry));
    } while (::FindNextFileW(find, &e));
    const DWORD end = ::GetLastError();
    ::FindClose(find);
    if (end != ERROR_NO_MORE_FILES) {
        Fail(end);
        out.endError = errno;
    }
    return out;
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

std::atomic<std::atomic<int>*> stopFirst{nullptr};
std::atomic<bool> cancelAsked{false};
HANDLE runStopped = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            // The first asks the run to stop; a second falls through to the system's
            // handler, which ends the program at once, as a second Ctrl-C does on Linux.
            if (cancelAsked.exchange(true)) return FALSE;
            if (std::atomic<int>* first = stopFirst.load()) {
                int none = 0;
                first->compare_exchange_strong(none, kStopInterrupt);
                return TRUE;
            }
            return FALSE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            // Windows ends the program when this returns: hold it back (within the few
            // seconds Windows grants) until the file in hand is done and the log closed.
            if (std::atomic<int>* first = stopFirst.load()) {
                int none = 0;
                first->compare_exchange_strong(none, kStopHangUp);
            }
            if (runStopped) ::WaitForSingleObject(runStopped, 4500);
            return FALSE;
        default: return FALSE;
    }
}

}  // namespace

void InstallStopHandlers(std::atomic<int>* first) {
    stopFirst = first;
    cancelAsked = false;
    if (!runStopped)
        runStopped = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    else
        ::ResetEvent(runStopped);
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void RemoveStopHandlers() {
    if (runStopped) ::SetEvent(runStopped);
    ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    stopFirst = nullptr;
}

}  // namespace kelvane

#endif  // _WIN32
