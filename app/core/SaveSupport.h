// The small steps every kind of save shares: a path's folder, its temporary's name, an error in words.
#pragma once

#include <string>

#include "core/AtomicWrite.h"
#include "core/Platform.h"

namespace kelvane {

/// The folder `path` is in: "." for a bare name, the root for a file at the root.
inline std::string FolderOf(const std::string& path) {
    const size_t slash = LastPathSeparator(path);
    if (slash == std::string::npos) return ".";
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

/// The mkstemp template of a temporary beside a file in `folder`: a short fixed name, so
/// that a long mesh name cannot make the temporary's too long.
inline std::string SaveTempTemplate(const std::string& folder) {
    return (folder.size() == 1 && IsPathSeparator(folder[0]) ? "" : folder) + kPathSeparator + kSaveTempPrefix +
           "XXXXXX";
}

/// Puts the system's words for `errnum` ("failed" for none) into `error`, with the step
/// that failed in brackets when there is one; nothing when `error` is null.
inline void SetError(std::string* error, const char* step, int errnum) {
    if (!error) return;
    *error = errnum ? ErrorText(errnum) : std::string("failed");
    if (step) *error += std::string(" (") + step + ")";
}

}  // namespace kelvane
