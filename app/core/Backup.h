// The backup of a run: each original copied aside before its rewrite, with a manifest
// that lets `restore` put the originals back and refuse files changed since.
//
// The manifest "kelvane-backup.txt" in the backup folder is a journal, one record per
// line, fields separated by tabs, paths with '%', tab, CR and LF written as %25, %09,
// %0D, %0A:
//     kelvane-backup  2
//     folder    PLACE  FOLDER                                  a folder backed up here, and
//                                                            the place of its copies in it
//     run       N  UTC-TIME                                    a run began; what follows is its
//     original  SIZE  SHA256  BACKUP-RELATIVE-PATH  ORIGINAL-PATH
//     new       SIZE  SHA256  ORIGINAL-PATH
//     created   SIZE  SHA256  PATH                             a file the run made where none was
//     removed   ORIGINAL-PATH                                  a file the run removed (after
//                                                            its "original" record)
// An "original" record is appended once its copy is on disk, a "new" record just before the
// new bytes are put in place, so a run that stops at any moment leaves a manifest that is
// right for every file it touched. Records before the first "run" (manifests of format 1)
// belong to run 1. Each run keeps the bytes it replaced: a later run that rewrites a file
// again keeps its second original beside the first (reusing the copy when the bytes are the
// same), and `restore` puts back the last one unless told which run. Each folder backed up
// has a place of its own (its name, or the top for the first folder of a fresh backup), so
// runs over different folders never share a copy's path.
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
    /// Reads the manifest already in `dir`, if any, and checks that the folder could be
    /// made; nothing is created until the first original is copied in. False, with the
    /// reason, when `dir` is not a folder, its manifest is not one, or it cannot be written.
    bool Open(const std::string& dir, std::string* error = nullptr);
    bool IsOpen() const { return open_; }
    const std::string& Dir() const { return dir_; }
    ~Backup();

    /// The place (a relative folder ending in '/', or empty for the top) where the copies
    /// of `folder` go: the one the manifest gives it, else the top when the backup holds
    /// nothing yet and `top` is allowed, else `name` (the folder's own name when empty),
    /// made unique, below it.
    std::string PlaceFor(const std::string& folder, const std::string& name, bool top = true);

    /// Copies `bytes`, the current contents of `originalPath`, to `relPath` under the
    /// backup folder (or beside it, when that path holds an earlier run's copy), unless this
    /// run kept the file already; bytes already kept for the file are not copied again.
    /// The caller must not rewrite the file when this answers false. Safe to call from
    /// several threads.
    bool Keep(const std::string& originalPath, const std::string& relPath, std::span<const uint8_t> bytes,
              std::string* error = nullptr);
    /// Records the bytes about to replace `originalPath`, before they are put in place, so
    /// that a run stopped at any moment leaves the file restorable. The caller must not
    /// put them in place when this answers false.
    bool Placing(const std::string& originalPath, std::span<const uint8_t> newBytes, std::string* error = nullptr);
    /// The same, from the new bytes' size and SHA-256 (hex) taken when they were made.
    bool Placing(const std::string& originalPath, size_t newSize, const std::string& newSha256,
                 std::string* error = nullptr);
    /// Records a file about to be made where there was none (a texture converted to
    /// another format), so that restore removes it while it still holds these bytes. The
    /// caller must not make it when this answers false.
    bool Creating(const std::string& path, std::span<const uint8_t> bytes, std::string* error = nullptr);
    /// Records that `originalPath`, kept before (Keep), is about to be removed, so that
    /// restore puts it back although it is missing. The caller must not remove it when this
    /// answers false.
    bool Removing(const std::string& originalPath, std::string* error = nullptr);
    /// This run's number in the manifest.
    unsigned Run() const { return run_; }

private:
    struct Place {
        std::string folder, place;
        bool recorded = false;
    };
    bool Append(const std::string& line, std::string* error);
    bool Start(std::string* error);  ///< the folder, the manifest and this run's record
    std::mutex mutex_;
    std::string dir_;
    bool open_ = false;
    bool fresh_ = true;  ///< the manifest holds no copy
    unsigned run_ = 1;
    int fd_ = -1;
    std::vector<Place> places_;
    std::map<std::string, bool> usedRel_;  ///< backup-relative paths the manifest names
    std::map<std::string, std::map<std::string, std::string>> copies_;  ///< original -> hash -> copy
    std::map<std::string, bool> keptThisRun_;
};

struct RestoreSummary {
    size_t restored = 0;
    size_t alreadyOriginal = 0;
    size_t refused = 0;  ///< changed since the run; restored only with force
    size_t failed = 0;
    unsigned runs = 0;  ///< the runs the manifest records
    bool manifestBad = false;
    std::vector<std::string> lines;  ///< one per file, and one for a bad manifest
    bool AnyFailed() const { return refused + failed > 0 || manifestBad; }
};

/// Puts back the originals the manifest in `dir` lists: of each file, the one the last run
/// that rewrote it kept, or with `run` the one that run kept (files it did not touch are
/// left alone). A file whose bytes are none that a run recorded for it (an original or new
/// bytes) is left alone unless `force`; so is a file that is missing. Each file is replaced
/// atomically. With `dryRun` nothing is written: the summary says what a restore would do.
RestoreSummary RestoreBackup(const std::string& dir, bool force, unsigned run = 0, bool dryRun = false);

/// Path escapes of the manifest.
std::string EscapeManifestField(const std::string& text);
std::string UnescapeManifestField(const std::string& text);

}  // namespace kelvane
