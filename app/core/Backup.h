// The backup of a run: each original copied aside before its first rewrite, with a
// manifest that lets `restore` put the originals back and refuse files changed since.
//
// The manifest "kelvane-backup.txt" in the backup folder is a journal, one record per
// line, fields separated by tabs, paths with '%', tab, CR and LF written as %25, %09,
// %0D, %0A:
//     kelvane-backup  1
//     original  SIZE  SHA256  BACKUP-RELATIVE-PATH  ORIGINAL-PATH
//     new       SIZE  SHA256  ORIGINAL-PATH
// An "original" record is appended once its copy is on disk, a "new" record once the
// rewrite is in place; the last "new" of a path counts. Appending means a run that stops
// half-way leaves a manifest that is right for every file it touched, and a second run
// into the same folder keeps the first originals.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace kelvane {

/// SHA-256 of `bytes`, as 64 lower-case hex digits.
std::string Sha256Hex(std::span<const uint8_t> bytes);

inline constexpr const char* kBackupManifestName = "kelvane-backup.txt";

class Backup {
public:
    /// Creates `dir` (and its parents) when needed and opens its manifest for appending;
    /// the records already there are kept. False, with the reason, when it cannot.
    bool Open(const std::string& dir, std::string* error = nullptr);
    bool IsOpen() const { return fd_ >= 0; }
    const std::string& Dir() const { return dir_; }
    ~Backup();

    /// Copies `bytes`, the current contents of `originalPath`, to `relPath` under the
    /// backup folder, unless that path was backed up before. The caller must not rewrite the
    /// file when this answers false. Safe to call from several threads.
    bool Keep(const std::string& originalPath, const std::string& relPath, std::span<const uint8_t> bytes,
              std::string* error = nullptr);
    /// Records the bytes that replaced `originalPath`.
    bool Written(const std::string& originalPath, std::span<const uint8_t> newBytes, std::string* error = nullptr);
    /// The same, from the new bytes' size and SHA-256 (hex) taken when they were made.
    bool Written(const std::string& originalPath, size_t newSize, const std::string& newSha256,
                 std::string* error = nullptr);

private:
    bool Append(const std::string& line, std::string* error);
    std::mutex mutex_;
    std::string dir_;
    int fd_ = -1;
    std::map<std::string, bool> kept_;  ///< absolute original paths with an "original" record
};

struct RestoreSummary {
    size_t restored = 0;
    size_t alreadyOriginal = 0;
    size_t refused = 0;  ///< changed since the run; restored only with force
    size_t failed = 0;
    bool manifestBad = false;
    std::vector<std::string> lines;  ///< one per file, and one for a bad manifest
    bool AnyFailed() const { return refused + failed > 0 || manifestBad; }
};

/// Puts back every original the manifest in `dir` lists. A file whose bytes are neither
/// the recorded new ones nor the original is left alone unless `force`; so is a file that
/// is missing. Each file is replaced atomically.
RestoreSummary RestoreBackup(const std::string& dir, bool force);

/// Path escapes of the manifest.
std::string EscapeManifestField(const std::string& text);
std::string UnescapeManifestField(const std::string& text);

}  // namespace kelvane
