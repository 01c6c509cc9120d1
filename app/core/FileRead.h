// Reading whole regular files, refusing anything else before a byte is read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/Platform.h"

namespace kelvane {

/// The largest file read by default (the --max-file-size option changes it).
inline constexpr uint64_t kDefaultMaxFileSize = 256ull << 20;

/// Reads a whole regular file (a symbolic link is refused unless `followLinks`). Anything
/// else (a pipe, a device, a socket, a folder) is refused before a byte is read and without
/// waiting, and so is a file larger than `maxSize`. On failure answers false and, when
/// `error` is given, the reason in words ("Permission denied", "not a regular file (a FIFO)").
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string* error = nullptr,
                   bool followLinks = false, uint64_t maxSize = kDefaultMaxFileSize);

/// Reads a file that should be a NIF mesh as ReadWholeFile does, but its first
/// kNifHeadBytes bytes first: when they cannot start a NIF file (MayBeNifStart), nothing
/// more is read and `bytes` holds only them, which the load then refuses as "not a NIF
/// file", so a large file of something else costs neither the time nor the memory of
/// reading it whole. `fileSize`, when given, receives the file's size either way.
bool ReadNifFile(const std::string& path, std::vector<uint8_t>& bytes, std::string* error = nullptr,
                 bool followLinks = false, uint64_t maxSize = kDefaultMaxFileSize, uint64_t* fileSize = nullptr);

/// Asks the system to start reading a file that is to be read soon, so that its bytes come
/// in while other work is done. Only a regular file is touched, opened for reading without
/// following a link or waiting, and closed at once; nothing happens where the system has
/// no such request.
void PrefetchFile(const std::string& path);

/// What kind of file it is, for messages: "a FIFO", "a character device", ...
std::string FileKindText(FileKind kind);

}  // namespace kelvane
