// Replacing a file's contents so that it holds either its old bytes or all of the new ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace kelvane {

/// Points where the replacement touches the file system, for tests that need a step to
/// fail. Empty members use the system calls.
struct ReplaceHooks {
    /// Writes `size` bytes to `fd`; false on failure (with errno set when it can say why).
    std::function<bool(int fd, const uint8_t* data, size_t size)> write;
    /// Creates the temporary file from a mkstemp template (rewritten in place); the file
    /// descriptor, or -1.
    std::function<int(std::string& pathTemplate)> createTemp;
};

/// Every temporary this program writes is named ".kelvane-save-" and six characters, in
/// the folder of the file it replaces; nothing else is ever given that name.
inline constexpr const char* kSaveTempPrefix = ".kelvane-save-";
bool IsSaveTemporaryName(const std::string& fileName);

/// Writes `bytes` to a new temporary file in the folder of `path`, gives it the original's
/// owner and permission bits, flushes it to disk and renames it over `path`. Answers true
/// when the new bytes are in place. On any failure `path` is left exactly as it was, the
/// temporary file is removed and `error` (when given) says why in words. `path` must name
/// an existing regular file.
bool ReplaceFileContents(const std::string& path, std::span<const uint8_t> bytes, const ReplaceHooks& hooks = {},
                         std::string* error = nullptr);

/// Like ReplaceFileContents, but `path` may not exist yet: it is then created with mode
/// 0666 less the umask. Folders are not created.
bool WriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes, const ReplaceHooks& hooks = {},
                         std::string* error = nullptr);

/// Rewrites `path` in place, so every hard link to it sees the new bytes. This cannot be
/// made atomic: the new bytes are first written to a temporary beside it (so a full disk
/// fails before the file is touched), then copied over the file; if that copy fails the
/// old bytes, given in `previous`, are written back.
bool RewriteInPlace(const std::string& path, std::span<const uint8_t> bytes, std::span<const uint8_t> previous,
                    std::string* error = nullptr);

/// Removes the temporaries (by name, regular files only) that an interrupted earlier run
/// left in `folder` (and its sub-folders when `recursive`; links are not followed).
/// Answers the paths removed.
std::vector<std::string> RemoveStaleTemporaries(const std::string& folder, bool recursive);
/// The temporaries RemoveStaleTemporaries would remove, left in place.
std::vector<std::string> FindStaleTemporaries(const std::string& folder, bool recursive);

/// Reads a whole regular file (a symbolic link is refused unless `followLinks`). On
/// failure answers false and, when `error` is given, the system's reason ("Permission denied").
bool ReadMeshFile(const std::string& path, std::vector<uint8_t>& bytes, std::string* error = nullptr,
                  bool followLinks = false);

/// The system's text for an errno value.
std::string ErrorText(int errnum);

}  // namespace kelvane
