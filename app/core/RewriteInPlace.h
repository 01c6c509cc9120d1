// Rewriting a file through its own inode, so every hard link to it sees the new bytes (not atomic).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kelvane {

/// Rewrites `path` in place, so every hard link to it sees the new bytes. This cannot be
/// made atomic: the new bytes are first written to a temporary beside it (so a full disk
/// fails before the file is touched), then copied over the file; if that copy fails the
/// old bytes, given in `previous`, are written back.
bool RewriteInPlace(const std::string& path, std::span<const uint8_t> bytes, std::span<const uint8_t> previous,
                    std::string* error = nullptr);

}  // namespace kelvane
