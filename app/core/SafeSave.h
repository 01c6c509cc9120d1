// Replacing a file's contents so that it holds either its old bytes or all of the new ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace kelvane {

/// Points where the replacement touches the file system, for tests that need a step to
/// fail. Empty members use the system calls.
struct ReplaceHooks {
    /// Writes `size` bytes to `fd`; false on failure.
    std::function<bool(int fd, const uint8_t* data, size_t size)> write;
    /// Creates the temporary file from a mkstemp template (rewritten in place); the file
    /// descriptor, or -1.
    std::function<int(std::string& pathTemplate)> createTemp;
};

/// Writes `bytes` to a new temporary file in the folder of `path`, gives it the original's
/// permission bits, flushes it to disk and renames it over `path`. Answers true when the
/// new bytes are in place. On any failure `path` is left exactly as it was and the
/// temporary file is removed and `error` (when given) says why in words. `path` must name
/// an existing regular file.
bool ReplaceFileContents(const std::string& path, std::span<const uint8_t> bytes, const ReplaceHooks& hooks = {},
                         std::string* error = nullptr);

}  // namespace kelvane
