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

namespace {

bool StartsWith(std::wstring_view text, std::wstring_view start) { return text.substr(0, start.size()) == start; }

/// A name Win32 does not take as it is, in any folder: a device's (CON, PRN, AUX, NUL, COM1
/// to COM9, LPT1 to LPT9, CONIN$, CONOUT$, with any extension, letter case ignored), or one
/// ending in a dot or a space, which Win32 drops. Such names are reached only through the
/// "\\?\" form, which the system takes literally.
bool NameWin32Changes(std::wstring_view name) {
    if (name.empty() || name == L"." || name == L"..") return false;
    if (name.back() == L'.' || name.back() == L' ') return true;
    std::wstring_view base = name.substr(0, name.find_first_of(L".:"));
    while (!base.empty() && base.back() == L' ') base.remove_suffix(1);
    std::wstring upper(base);
    for (wchar_t& c : upper)
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    if (upper == L"CON" || upper == L"PRN" || upper == L"AUX" || upper == L"NUL" || upper == L"CONIN$" ||
        upper == L"CONOUT$")
        return true;
    if (upper.size() == 4 && (StartsWith(upper, L"COM") || StartsWith(upper, L"LPT"))) {
        const wchar_t digit = upper[3];
        return (digit >= L'1' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' || digit == L'\u00B3';
    }
    return false;
}

/// A full path as Win32 would make it (against the working directory, or the drive's, with
/// "." and ".." folded), but without its changes to names.
struct FullPath {
    std::wstring root;  ///< "C:", "\\server\share", "\\?\Volume{...}", "\\.\C:"
    std::vector<std::wstring> parts;
};

/// The current folder of `drive` ("D:"), as Win32 keeps one per drive.
std::wstring DriveFolder(wchar_t drive) {
    const wchar_t name[3] = {drive, L':', 0};
    std::wstring out(MAX_PATH, L'\0');
    DWORD n = ::GetFullPathNameW(name, static_cast<DWORD>(out.size()), out.data(), nullptr);
    if (n >= out.size()) {
        out.resize(n);
        n = ::GetFullPathNameW(name, static_cast<DWORD>(out.size()), out.data(), nullptr);
    }
    out.resize(n < out.size() ? n : 0);
    return out.empty() ? std::wstring(name) + L"\\" : out;
}

FullPath MakeFull(std::wstring w) {
    const bool literal = StartsWith(w, L"\\\\?\\");
    if (!literal)
        for (wchar_t& c : w)
            if (c == L'/') c = L'\\';
    FullPath out;
    size_t rest = 0;
    // The first `count` components after `from` make the root.
    const auto rootOf = [&](size_t from, int count) {
        size_t at = from;
        for (int k = 0; k < count && at <= w.size(); ++k) {
            const size_t sep = w.find(L'\\', at);
            at = sep == std::wstring::npos ? w.size() + 1 : sep + 1;
        }
        out.root = w.substr(0, std::min(at, w.size() + 1) - 1);
        rest = std::min(at, w.size());
    };
    if (StartsWith(w, L"\\\\?\\UNC\\")) {
        rootOf(8, 2);
        out.root = L"\\\\" + out.root.substr(8);
    } else if (StartsWith(w, L"\\\\?\\") || StartsWith(w, L"\\\\.\\")) {
        rootOf(4, 1);
        if (literal && out.root.size() == 6 && out.root[5] == L':') out.root = out.root.substr(4);  // \\?\C:
    } else if (StartsWith(w, L"\\\\")) {
        rootOf(2, 2);
    } else if (w.size() >= 2 && w[1] == L':') {
        if (w.size() == 2 || w[2] != L'\\') return MakeFull(DriveFolder(w[0]) + L"\\" + w.substr(2));
        out.root = w.substr(0, 2);
        rest = 2;
    } else {
        std::wstring cwd(MAX_PATH, L'\0');
        DWORD n = ::GetCurrentDirectoryW(static_cast<DWORD>(cwd.size()), cwd.data());
        if (n >= cwd.size()) {
            cwd.resize(n);
            n = ::GetCurrentDirectoryW(static_cast<DWORD>(cwd.size()), cwd.data());
        }
        cwd.resize(n < cwd.size() ? n : 0);
        if (cwd.empty()) cwd = L"C:\\";
        FullPath base = MakeFull(cwd);
        if (!w.empty() && w[0] == L'\\') base.parts.clear();  // the working drive's root
        out = std::move(base);
        rest = 0;
    }
    for (size_t at = rest; at < w.size();) {
        size_t sep = w.find(L'\\', at);
        if (sep == std::wstring::npos) sep = w.size();
        const std::wstring_view part(w.data() + at, sep - at);
        if (part == L"..") {
            if (!out.parts.empty()) out.parts.pop_back();
        } else if (!part.empty() && part != L".") {
            out.parts.emplace_back(part);
        }
        at = sep + 1;
    }
    return out;
}

/// The "\\?\" form of a full path, which the system takes as it is written.
std::wstring LiteralForm(const FullPath& full) {
    std::wstring out = StartsWith(full.root, L"\\\\?\\") || StartsWith(full.root, L"\\\\.\\") ? full.root
                       : StartsWith(full.root, L"\\\\") ? L"\\\\?\\UNC\\" + full.root.substr(2)
                                                        : L"\\\\?\\" + full.root;
    for (const auto& part : full.parts) out += L"\\" + part;
    if (full.parts.empty()) out += L"\\";
    return out;
}

}  // namespace

std::filesystem::path PathFromUtf8(std::string_view utf8) {
    if (utf8.empty()) return {};
    // Invalid bytes become U+FFFD, so a damaged name is refused as missing rather than
    // thrown about.
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    if (StartsWith(wide, L"\\\\?\\") || StartsWith(wide, L"\\\\.\\")) return std::filesystem::path(std::move(wide));
    // Mod folders nest deep: past the old 260-character limit the system takes a full path
    // only in its "\\?\" form. Names Win32 would take for a device or shorten are reached
    // the same way; a device's bare name ("NUL") keeps its meaning.
    constexpr size_t kLongPath = 240;
    bool literal = wide.size() >= kLongPath;
    for (size_t at = 0; !literal && at <= wide.size();) {
        size_t sep = wide.find_first_of(L"\\/", at);
        if (sep == std::wstring::npos) sep = wide.size();
        const std::wstring_view part(wide.data() + at, sep - at);
        const bool drive = at == 0 && part.size() == 2 && part[1] == L':';
        if (!drive && NameWin32Changes(part)) {
            const bool bareDevice = at == 0 && sep == wide.size() && part.find_first_of(L". :") == std::wstring::npos;
            literal = !bareDevice;
        }
        at = sep + 1;
    }
    if (!literal) return std::filesystem::path(std::move(wide));
    return std::filesystem::path(LiteralForm(MakeFull(std::move(wide))));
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
            // Shared with no one: any other handle to the file, even one that shares its
            // deletion (which still keeps it from being replaced), answers a sharing
            // violation; a refusal by the file's permissions answers "access denied".
            HANDLE probe = ::CreateFileW(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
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

/// What an open handle's file is: its attributes, reparse tag, size and count of names.
/// Asked for as two small queries, not GetFileInformationByHandle, which also fetches the
/// volume's serial number: a round trip to the mount manager under Wine for every file.
struct HandleFacts {
    DWORD attributes = 0;
    DWORD reparseTag = 0;
    uint64_t size = 0;
    DWORD links = 1;
};
bool FactsOf(HANDLE h, HandleFacts& facts) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    FILE_STANDARD_INFO standard{};
    if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) ||
        !::GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard))
        return false;
    facts.attributes = tag.FileAttributes;
    facts.reparseTag = (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? tag.ReparseTag : 0;
    facts.size = static_cast<uint64_t>(standard.EndOfFile.QuadPart);
    facts.links = standard.NumberOfLinks;
    return true;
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
        HandleFacts facts;
        const bool known = FactsOf(h, facts);
        const DWORD error = ::GetLastError();
        ::CloseHandle(h);
        if (!known) return Fail(error);
        info.kind = KindOf(facts.attributes & ~FILE_ATTRIBUTE_REPARSE_POINT, 0);
        info.size = facts.size;
        info.preserved.attributes = facts.attributes;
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

bool IdentifyFile(const std::string& path, FileIdentity& identity) {
    HANDLE h = ::CreateFileW(PathFromUtf8(path).c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Fail(::GetLastError());
    // The 128-bit file number where the system has it (ReFS numbers need all of it), else
    // the 64-bit one.
    FILE_ID_INFO id{};
    BY_HANDLE_FILE_INFORMATION info{};
    bool known = ::GetFileInformationByHandleEx(h, FileIdInfo, &id, sizeof id);
    if (known) {
        uint64_t halves[2];
        static_assert(sizeof halves == sizeof id.FileId.Identifier);
        std::memcpy(halves, id.FileId.Identifier, sizeof halves);
        identity = {id.VolumeSerialNumber, halves[1], halves[0]};
    } else if ((known = ::GetFileInformationByHandle(h, &info))) {
        identity = {info.dwVolumeSerialNumber, 0, (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
    }
    const DWORD error = ::GetLastError();
    ::CloseHandle(h);
    return known || Fail(error);
}

bool IsTopFolder(const std::string& folder) {
    // Win32 folds ".." by the text, never above a drive's or a share's root.
    const std::string text = folder.empty() ? std::string(".") : folder;
    return MakeFull(PathFromUtf8(text).native()).parts.empty();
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
    HandleFacts facts;
    if (!FactsOf(h, facts)) return Fail(::GetLastError());
    info.kind = KindOf(facts.attributes, IsLinkTag(facts.reparseTag) ? facts.reparseTag : 0);
    info.size = facts.size;
    info.preserved.attributes = facts.attributes;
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

bool UnnamedTempsNameable() { return false; }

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
    // The attributes a user sets (hidden, system, archive, not indexed); read-only is given
    // by RenameOver, as the temporary must stay writable until then.
    constexpr DWORD kKept =
        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    const DWORD kept = original->attributes & kKept;
    FILE_BASIC_INFO basic{};  // zero times: left as they are
    basic.FileAttributes = kept ? kept : FILE_ATTRIBUTE_NORMAL;
    return ::SetFileInformationByHandle(HandleOf(fd), FileBasicInfo, &basic, sizeof basic) || Fail(::GetLastError());
}

bool RenameOver(const std::string& temp, const std::string& path, bool replaceReadOnly) {
    const std::filesystem::path from = PathFromUtf8(temp), to = PathFromUtf8(path);
    // Windows refuses to replace a read-only file (not every emulation of it does): unless
    // asked to, say so before anything is touched.
    const DWORD attributes = ::GetFileAttributesW(to.c_str());
    const bool readOnly = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
                          !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    if (readOnly && !replaceReadOnly) return Fail(ERROR_FILE_READ_ONLY);
    // Asked to: the new file is made read-only before the rename (a read-only file may be
    // renamed), and the old one loses the attribute only for the rename.
    const DWORD tempAttributes = readOnly ? ::GetFileAttributesW(from.c_str()) : 0;
    const auto setAttributes = [](const std::filesystem::path& p, DWORD value) {
        return ::SetFileAttributesW(p.c_str(), value ? value : FILE_ATTRIBUTE_NORMAL) != 0;
    };
    if (readOnly) {
        if (tempAttributes == INVALID_FILE_ATTRIBUTES) return Fail(::GetLastError());
        if (!setAttributes(from, (tempAttributes & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_READONLY))
            return Fail(::GetLastError());
        if (!setAttributes(to, attributes & ~FILE_ATTRIBUTE_READONLY)) {
            const DWORD error = ::GetLastError();
            setAttributes(from, tempAttributes);
            return FailOn(to, error);
        }
    }
    // Write-through: the rename is on disk when this returns, so there is no folder to sync.
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    FailOn(to, ::GetLastError());
    if (readOnly) {
        // The old file as it was, and the temporary removable again.
        const int err = errno;
        setAttributes(to, attributes);
        setAttributes(from, tempAttributes);
        errno = err;
    }
    return false;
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
            HANDLE file = ::CreateFileW(PathFromUtf8(JoinPath(folder, entry.name)).c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
            if (file != INVALID_HANDLE_VALUE) {
                FILE_STANDARD_INFO standard{};
                if (::GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) &&
                    standard.NumberOfLinks > 0)
                    entry.links = standard.NumberOfLinks;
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

namespace {

std::atomic<bool> stdoutEscapes{false};

/// The console behind a standard handle, or null for a pipe, a file or none.
HANDLE ConsoleOf(DWORD which) {
    HANDLE h = ::GetStdHandle(which);
    DWORD mode = 0;
    return h && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) ? h : nullptr;
}

/// Whether the console takes escape sequences, tried with one that leaves no trace when it
/// does (save and restore the cursor): a console that only says it took the mode shows its
/// four characters, which are then wiped.
bool ConsoleTakesEscapes(HANDLE h) {
    CONSOLE_SCREEN_BUFFER_INFO before{};
    if (!::GetConsoleScreenBufferInfo(h, &before) || before.dwCursorPosition.X + 8 >= before.dwSize.X) return false;
    static const wchar_t kProbe[] =
        L"\x1b"
        L"7\x1b"
        L"8";
    DWORD n = 0;
    CONSOLE_SCREEN_BUFFER_INFO after{};
    if (!::WriteConsoleW(h, kProbe, 4, &n, nullptr) || !::GetConsoleScreenBufferInfo(h, &after)) return false;
    if (after.dwCursorPosition.X == before.dwCursorPosition.X && after.dwCursorPosition.Y == before.dwCursorPosition.Y)
        return true;
    ::FillConsoleOutputCharacterW(h, L' ', 4, before.dwCursorPosition, &n);
    ::FillConsoleOutputAttribute(h, before.wAttributes, 4, before.dwCursorPosition, &n);
    ::SetConsoleCursorPosition(h, before.dwCursorPosition);
    return false;
}

}  // namespace

void PrepareConsole() {
    // Only where the console took virtual-terminal processing (Windows 10 and later do;
    // older consoles, and some emulations of one, show escapes as they are).
    bool escapes = false;
    if (HANDLE h = ConsoleOf(STD_OUTPUT_HANDLE)) {
        DWORD mode = 0;
        escapes = ::GetConsoleMode(h, &mode) &&
                  ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) ||
                   (::SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) && ::GetConsoleMode(h, &mode) &&
                    (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING))) &&
                  ConsoleTakesEscapes(h);
    }
    stdoutEscapes = escapes;
}

bool StdoutTakesEscapes() { return stdoutEscapes && ConsoleOf(STD_OUTPUT_HANDLE); }

void WriteStd(StdStream stream, std::string_view utf8) {
    FILE* file = stream == StdStream::Out ? stdout : stderr;
    HANDLE console = ConsoleOf(stream == StdStream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (!console) {
        std::fwrite(utf8.data(), 1, utf8.size(), file);
        return;
    }
    std::fflush(file);  // whatever went through the C library's stream comes first
    std::wstring text(utf8.size(), L'\0');
    text.resize(static_cast<size_t>(::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                                          text.data(), static_cast<int>(text.size()))));
    for (size_t at = 0; at < text.size();) {
        DWORD n = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - at, 8192));
        if (!::WriteConsoleW(console, text.data() + at, chunk, &n, nullptr) || n == 0) break;
        at += n;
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
