// What differs between Linux and Windows, behind one small interface: paths, opening,
// reading, writing and syncing files, the temporary file and the replacing rename of a save,
// what a file is, folder listings, the console and its stop requests.
//
// Every system call of the program's own code is made here; the rest speaks of files
// through these functions only.
//
// Paths travel through the program as UTF-8 text; they become the system's own form
// (std::filesystem::path, wide on Windows) only here, at the call that reaches the system,
// so a name in any script is found, opened and logged the same on both systems.
//
// Errors: a function that fails sets errno. On Linux that is the system's errno; on Windows
// a system error that has an errno of its own (file not found, access denied, disk full, ...)
// is given as that errno, any other (a sharing violation, a read-only file, ...) as a value
// that ErrorText turns into the system's words.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvane {

/// The system path for UTF-8 text (invalid UTF-8 is passed through byte for byte on Linux).
std::filesystem::path PathFromUtf8(std::string_view utf8);
/// The UTF-8 text of a system path.
std::string PathToUtf8(const std::filesystem::path& path);

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif
/// Whether `c` separates folders in a path ('/' everywhere, '\\' too on Windows).
constexpr bool IsPathSeparator(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}
/// Position of the last folder separator in `path`, or npos.
inline size_t LastPathSeparator(std::string_view path) {
    for (size_t i = path.size(); i-- > 0;)
        if (IsPathSeparator(path[i])) return i;
    return std::string_view::npos;
}
/// `name` inside `folder`, joined with the system's separator.
inline std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return IsPathSeparator(folder.back()) ? folder + name : folder + kPathSeparator + name;
}

/// The program's arguments as UTF-8 (on Windows read again from the wide command line, so
/// names outside the console's code page survive).
std::vector<std::string> Utf8Arguments(int argc, char** argv);

/// The system's words for an errno value set by these functions (and, on Windows, for the
/// system errors they pass on): "No such file or directory", "the file is open in another
/// program", ... The same words as Linux's for the errno values both systems have.
std::string ErrorText(int errnum);

// ---- What a file is ------------------------------------------------------------------

enum class FileKind { Regular, Folder, Link, Fifo, CharDevice, BlockDevice, Socket, Other };

/// What a save keeps of the file it replaces: the permission bits and owner on Linux, the
/// attributes (hidden, system, archive, not indexed) on Windows.
struct PreservedAttributes {
    uint32_t mode = 0;
    uint32_t uid = 0;
    uint32_t gid = 0;
    uint32_t attributes = 0;
};

struct FileInfo {
    FileKind kind = FileKind::Other;
    uint64_t size = 0;
    PreservedAttributes preserved;
};

/// What `path` is. A symbolic link (on Windows also a junction) is examined itself unless
/// `followLinks`. False, with errno set (ENOENT for a name that is not there), when it
/// cannot be examined.
bool InspectFile(const std::string& path, FileInfo& info, bool followLinks = false);
/// The path with every symbolic link in it resolved; false with errno set when a part is
/// missing.
bool ResolveLinks(const std::string& path, std::string& resolved);

/// What the file system itself calls a file or folder: the volume and the file's number on
/// it (on Linux the device and the inode). Two paths name the same file exactly when their
/// identities are equal, however they are spelled: letter case on a volume that ignores it,
/// 8.3 short names, "." and "..", links, junctions, mapped drives.
struct FileIdentity {
    uint64_t volume = 0;
    uint64_t fileHigh = 0;  ///< the upper half of Windows' 128-bit file numbers (ReFS); 0 elsewhere
    uint64_t file = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
/// The identity of what `path` names, links followed. False with errno set when it cannot
/// be opened or examined.
bool IdentifyFile(const std::string& path, FileIdentity& identity);
/// Whether `folder` is the top of its tree, with no folder above it: "/" on Linux; a
/// drive's root ("E:\") or a share's ("\\server\share") on Windows. The path is taken as
/// written, made absolute against the working directory.
bool IsTopFolder(const std::string& folder);

// ---- Files open for reading or writing, as small numbers (file descriptors) ---------

/// Opens a file for reading without waiting (a FIFO without a writer answers at once) and
/// without making it the controlling terminal; a symbolic link fails with ELOOP unless
/// `followLinks`. The descriptor, or -1 with errno set. On Windows a folder opens too (so
/// that InspectOpenFile can say what it is), and others may read the file meanwhile but
/// not write it.
int OpenForReading(const std::string& path, bool followLinks);
/// What an open file is (its kind and size).
bool InspectOpenFile(int fd, FileInfo& info);
/// Reads up to `size` bytes; the count (0 at the end of the file), or -1 with errno set.
/// An interrupted read is retried.
long ReadSome(int fd, uint8_t* buffer, size_t size);
/// Reads exactly `size` bytes at `offset` of a regular file without moving on from any
/// other read (several threads may read one file at once); false with errno set, EIO
/// when the file ends first.
bool ReadAt(int fd, uint64_t offset, uint8_t* buffer, size_t size);
/// Reads up to `size` bytes from the start of a regular file; the count read, or -1 when
/// it cannot be opened. Never blocks on a pipe or device.
long ReadFileStart(const std::string& path, uint8_t* buffer, size_t size);

/// Opens a file for writing in binary (no line-end translation), created when missing
/// (mode 0666 less the umask on Linux), emptied unless `append` (then every write goes to
/// its end). A symbolic link fails with ELOOP unless `followLinks`; a FIFO without a reader
/// fails with ENXIO instead of waiting for one. The descriptor, or -1 with errno set.
int OpenForWriting(const std::string& path, bool append, bool followLinks);
/// Opens an existing file for writing where it stands (not emptied, links not followed):
/// the descriptor, or -1 with errno set.
int OpenForRewrite(const std::string& path);
/// Writes all of `size` bytes; false with errno set on failure (ENOSPC when the system
/// took nothing).
bool WriteAll(int fd, const uint8_t* data, size_t size);
/// Writes all of `size` bytes at `offset` of the open file (over what is there, or past its
/// end); false with errno set.
bool WriteAt(int fd, uint64_t offset, const uint8_t* data, size_t size);
/// Writes `size` bytes at the start of the open file, cuts it after them and flushes it to
/// disk; false with errno set on failure.
bool OverwriteFile(int fd, const uint8_t* data, size_t size);
/// Flushes a file's data to the disk (fsync; FlushFileBuffers on Windows).
bool SyncFile(int fd);
bool CloseFile(int fd);
bool RemoveFile(const std::string& path);
/// Flushes a file's data, and what is needed to read it back, to the disk (fdatasync;
/// FlushFileBuffers on Windows). Several may run at once, from different threads, for a
/// group of saves.
bool SyncFileData(int fd);

// ---- The steps of a save ----------------------------------------------------------

/// Creates a new temporary file from a template ending in "XXXXXX" (rewritten in place);
/// the file descriptor, or -1 with errno set.
int CreateTempFile(std::string& pathTemplate);
/// Creates a temporary file on the file system of `folder` that has no name yet (Linux's
/// O_TMPFILE): making it takes no lock of the folder's, so workers saving into one folder
/// do not wait for each other, and a process that ends before LinkTempFile leaves nothing
/// behind. -1 with errno set where the file system or the system has no such files (on
/// Windows always): the caller then makes a named temporary.
int CreateUnnamedTempFile(const std::string& folder);
/// Gives the unnamed temporary `fd` a name from `pathTemplate` (ending in "XXXXXX",
/// rewritten in place), trying new names while one is taken. False with errno set.
bool LinkTempFile(int fd, std::string& pathTemplate);
/// Whether LinkTempFile has named a temporary in this process: a save may then leave its
/// temporary unnamed until later, sure that it can be named (its bytes no longer at hand
/// for a named temporary instead).
bool UnnamedTempsNameable();
/// Gives the open temporary file what the replaced file keeps (`original`; null for a file
/// that is new: mode 0666 less the umask on Linux, nothing to do on Windows). A user who may
/// not give files away keeps the file as their own. False with errno set when the
/// permissions cannot be set.
bool ApplyPreservedAttributes(int fd, const PreservedAttributes* original);
/// Renames the complete, closed temporary file `temp` over `path` in one step: a reader
/// sees the old bytes or the new ones, never a mix (rename; on Windows MoveFileExW with
/// MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH). On failure `path` is untouched and
/// errno says why (on Windows "the file is read-only", "the file is open in another
/// program"). A read-only `path` is replaced as on Linux only with `replaceReadOnly`; on
/// Windows its attribute is then cleared for the rename and the new file is read-only too.
bool RenameOver(const std::string& temp, const std::string& path, bool replaceReadOnly = false);
/// Opens the regular file at `path` only to keep its old contents alive past the rename
/// that replaces it, so that giving them back (freeing the pages or blocks) happens when
/// the answer is closed, on whatever thread closes it, not inside the rename. -1 when
/// there is nothing to hold: no such file, not a regular file, not on a local file system
/// known to replace an open file in one step (Linux's tmpfs, ext2-4, XFS, Btrfs, F2FS), or
/// on Windows, where an open file cannot be replaced.
int DeferFreeingOldContents(const std::string& path);

/// Whether `folder` is on a file system held in memory (Linux's tmpfs and ramfs), where a
/// flush has nothing to wait for. False when it cannot tell, and on Windows.
bool IsMemoryBackedFolder(const std::string& folder);
/// Which step of a folder sync failed.
enum class FolderSync { Done, NotOpened, NotSynced };
/// Flushes a folder's list of entries to disk, so that the renames in it are durable (a
/// file system without folder syncs counts as done). On Windows the renames were written
/// through already (MOVEFILE_WRITE_THROUGH) and the system has no folder sync: only the
/// folder's being there is checked.
FolderSync SyncFolderEntries(const std::string& folder);

// ---- Folders ------------------------------------------------------------------------

/// One entry of a folder, examined without following links.
struct FolderEntry {
    std::string name;
    FileKind kind = FileKind::Other;
    /// Not 0 when the entry was listed but could not be examined (errno); `kind` is then
    /// Other and `maybeFolder` says whether the listing itself could not tell a folder.
    int error = 0;
    bool maybeFolder = false;
    bool linkToFolder = false;  ///< a link (or junction) that leads to a folder
    bool readOnly = false;  ///< a regular file without write permission bits, or that this user may not write
    unsigned links = 1;  ///< the names (hard links) a regular file has
    uint64_t size = 0;
};

/// The entries of one folder ("." and ".." and entries gone meanwhile left out), unsorted.
struct FolderListing {
    enum class Outcome { Listed, NotOpened, NotExamined, SeenBefore };
    Outcome outcome = Outcome::Listed;
    int error = 0;  ///< why, when not listed (errno)
    int endError = 0;  ///< listed, but the listing stopped before its end for this reason
    std::vector<FolderEntry> entries;
    /// The folder's identity (device and file number), once it was examined.
    std::pair<uint64_t, uint64_t> identity{0, 0};
};
/// Lists `folder`. The folder's identity (device and file number) is added to `visited`
/// when given; a folder already there is not listed again (SeenBefore).
FolderListing ReadFolder(const std::string& folder, std::set<std::pair<uint64_t, uint64_t>>* visited = nullptr);

// ---- The machine and the console ----------------------------------------------------

/// The number of logical processors, at least 1.
unsigned LogicalProcessorCount();

/// True when the standard output is a console or terminal (where a progress line is shown).
bool StdoutIsTerminal();
/// Readies the console for the progress line's escape sequences where it takes them
/// (Windows: virtual-terminal processing, when the console lets it be enabled).
void PrepareConsole();
/// Whether the standard output is a terminal that takes escape sequences: a Linux terminal,
/// or a Windows console on which PrepareConsole enabled virtual-terminal processing.
bool StdoutTakesEscapes();

enum class StdStream { Out, Error };
/// Writes UTF-8 text to the standard output or error: to a Windows console in wide
/// characters (WriteConsoleW), so that every name shows as it is whatever the console's
/// code page; to a pipe or a file, and on Linux, as the UTF-8 bytes themselves (through the
/// C library's stream, which keeps its buffering).
void WriteStd(StdStream stream, std::string_view utf8);

/// The stop requests, numbered as Linux's signals (a run stopped by one exits with 128 + it).
inline constexpr int kStopHangUp = 1;  ///< SIGHUP; on Windows the console window closed, a log-off or shut-down
inline constexpr int kStopInterrupt = 2;  ///< SIGINT: Ctrl-C (and on Windows Ctrl-Break)
inline constexpr int kStopTerminate = 15;  ///< SIGTERM
/// Stores the first stop request in `first` (when it is still 0): Ctrl-C, SIGTERM from a job
/// runner, SIGHUP from a closed terminal; on Windows Ctrl-C, Ctrl-Break and the console
/// being closed. A second request of the same kind ends the program at once. One handler
/// at a time.
void InstallStopHandlers(std::atomic<int>* first);
/// Restores what was there before. Where the console is being closed, this lets Windows end
/// the program once the run has stopped.
void RemoveStopHandlers();

}  // namespace kelvane
