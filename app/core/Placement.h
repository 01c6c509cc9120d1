// Where a file's new bytes go once the run has made them: nowhere in a preview, into the
// output folder, or over the original (after its backup copy), never when they equal the
// old bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/SafeSave.h"
#include "nif/Stream.h"

namespace kelvane {

class Backup;

struct PlacementSettings {
    bool dryRun = false;
    std::string outputDir;  ///< empty: files are rewritten where they are
    Backup* backup = nullptr;  ///< in place only: originals are copied here first
    std::string backupPrefix;  ///< put before the relative path inside the backup (several folders)
    bool keepLinks = false;  ///< write through hard links instead of splitting them
    bool followOutputLinks = false;  ///< a symbolic link in the output folder is written through
    ReplaceHooks hooks;
    /// The folders renamed into, synced once when the run has placed its files; null: each
    /// rename's folder is synced at once.
    FolderSyncs* syncs = nullptr;
    /// When given, the new bytes are left in a temporary (Placement::staged) for the caller
    /// to commit with others; CompletePlacement then finishes the placement.
    GroupedSaves* grouped = nullptr;
};

/// Something about a placement worth a user's attention, in words; the log marks an error as one.
struct PlacementNote {
    bool error = false;
    std::string text;
};

struct Placement {
    bool changed = false;  ///< the new bytes differ from the old ones
    bool written = false;  ///< bytes were put on disk (over the original or into the output folder)
    bool failed = false;
    std::string reason;  ///< why it failed
    std::vector<PlacementNote> notes;
    /// With grouped saves: the new bytes waiting for their group's commit. `written` and
    /// `failed` are known once CompletePlacement has been called.
    StagedSave staged;
    PlacementNote notePlaced;  ///< a note for once the bytes are in place (empty text: none)
    std::string failurePrefix;  ///< put before the reason should the commit fail
    size_t newSize = 0;  ///< the new bytes, for the backup's record
    std::string newSha256;
};

/// Puts `newBytes`, made from `oldBytes` (the contents of `path`, which is `relPath`
/// inside the folder of the run), where the settings say. `hardLinks` is the file's link
/// count. Safe to call for several files at once.
Placement PlaceResult(const PlacementSettings& settings, const std::string& path, const std::string& relPath,
                      std::span<const uint8_t> oldBytes, std::span<const uint8_t> newBytes, unsigned hardLinks);

/// Finishes a placement whose `staged` save has been committed: written (and recorded by
/// the backup) or failed with the reason.
void CompletePlacement(const PlacementSettings& settings, const std::string& path, Placement& placement);

/// A file the run does not convert, in a run with an output folder: copied there as it is,
/// so the folder is a complete mod. Does nothing without an output folder or in a preview.
Placement CopyAsItIs(const PlacementSettings& settings, const std::string& relPath, std::span<const uint8_t> bytes);

/// The folder that keeps a run's originals when the user names none: "NAME (Kelvane backup)"
/// beside `folder`. None for a folder with nothing above it (a drive's or a share's root,
/// "/"), where that name would lie inside the folder itself: the user must choose one.
std::optional<std::string> DefaultBackupFolder(const std::string& folder);

/// Whether `inner` is the folder `outer` or lies anywhere below it, as the file system sees
/// them: the nearest existing folder on `inner`'s path, its links resolved, and each folder
/// above it are compared by identity with `outer` (so letter case, short names, "." and
/// "..", links, junctions and mapped drives cannot hide it). False when `outer` cannot be
/// examined.
bool FolderLiesWithin(const std::string& inner, const std::string& outer);

/// A folder a run would write into, and how the user named it ("--output", "The backup
/// folder").
struct WrittenFolder {
    std::string what;
    std::string path;
};
/// The check every front end makes before a run: no folder it writes into (output, backup)
/// may lie inside a folder it optimizes, or the run would rewrite the mod without a real
/// backup and the next run would take those files for meshes of the mod. Empty when they
/// are apart; otherwise the reason, naming the folders. Empty paths are not checked.
std::string CheckWrittenFolders(const std::vector<std::string>& folders, const std::vector<WrittenFolder>& written);

/// "LE", "SSE", or the version in full ("20.2.0.7 user 12 stream 130").
std::string EditionText(const NiFileVersion& version);

}  // namespace kelvane
