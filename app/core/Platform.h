// What differs between Linux and Windows, behind one small interface: paths, whole-file
// reads, the temporary file and the atomic replace of a save, folder listings, the console
// and its cancel request.
//
// Paths travel through the program as UTF-8 text; they become the system's own form
// (std::filesystem::path, wide on Windows) only here, at the call that reaches the system,
// so a name in any script is found, opened and logged the same on both systems.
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

/// Reads a whole regular file: one read into a buffer of the size the file has when opened.
/// A symbolic link is refused unless `followLinks`. False when it cannot be opened, is not
/// a regular file, cannot be read or memory runs out, with the reason in words in `reason`
/// when given.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string* reason = nullptr,
                   bool followLinks = false);
/// Reads up to `size` bytes from the start of a regular file; the count read, or -1 when
/// it cannot be opened. Never blocks on a pipe or device.
long ReadFileStart(const std::string& path, uint8_t* buffer, size_t size);

/// Creates or truncates a file for writing in binary (no line-end translation); the file
/// descriptor, or -1.
int CreateFileForWriting(const std::string& path);
/// Writes all of `size` bytes; false on failure.
bool WriteAll(int fd, const uint8_t* data, size_t size);
/// Flushes a file's data to the disk.
bool SyncFile(int fd);
bool CloseFile(int fd);
bool RemoveFile(const std::string& path);
/// Flushes a file's data, and what is needed to read it back, to the disk (several may
/// run at once, from different threads, for a group of saves).
bool SyncFileData(int fd);

/// What a save keeps of the file it replaces (permission bits and owner on Linux;
/// attributes such as hidden or archive on Windows).
struct FileKeep {
    uint32_t mode = 0;
    uint32_t uid = 0;
    uint32_t gid = 0;
    uint32_t attributes = 0;
};
/// Checks that `path` is a regular file that a save may replace and notes what the save
/// keeps; false with the reason in words otherwise (missing, not a file, read-only, ...).
bool InspectForReplace(const std::string& path, FileKeep& keep, std::string* reason = nullptr);
/// Creates a new temporary file from a template ending in "XXXXXX" (rewritten in place);
/// the file descriptor, or -1.
int CreateTempFile(std::string& pathTemplate);
/// Gives the open temporary file what the replaced file keeps (before it is renamed).
bool ApplyKeep(int fd, const FileKeep& keep);
/// Puts the complete temporary file `temp` in the place of `path` in one step: a reader
/// sees the old bytes or the new ones, never a mix. On failure `path` is untouched and
/// `reason` says why (e.g. the file is open in another program).
bool ReplaceWithTemp(const std::string& temp, const std::string& path, std::string* reason = nullptr);

/// The names of one folder's sub-folders and regular files (links, junctions, pipes and
/// devices left out), unsorted. False when the folder cannot be opened or has been met
/// before (its identity is kept in `visited`).
bool ReadFolder(const std::string& folder, std::vector<std::string>& folders, std::vector<std::string>& files,
                std::set<std::pair<uint64_t, uint64_t>>& visited);

/// The number of logical processors, at least 1.
unsigned LogicalProcessorCount();

/// True when the standard output is a console or terminal (where a progress line is shown).
bool StdoutIsTerminal();
/// Readies the console for UTF-8 output and the progress line's escape sequences (Windows).
void PrepareConsole();

/// Sets `flag` on the first Ctrl-C (and on Windows Ctrl-Break or the console window being
/// closed); a second Ctrl-C ends the program at once. One handler at a time.
void InstallCancelHandler(std::atomic<bool>* flag);
/// Restores what was there before. Where the console is being closed, this lets Windows end
/// the program once the run has stopped.
void RemoveCancelHandler();

}  // namespace kelvane
