// The texture fix run over a folder: what the texture scan finds, fixed where it loses
// nothing (or where the options allow a loss), with the folder run's preview, output
// folder, backup, report and log. TGA images become DDS files beside them; the meshes
// under the folder that name a converted TGA are pointed at its DDS in the same run, and
// the TGA is removed only once its DDS is in place and no mesh names it any more.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/FileRead.h"
#include "core/Progress.h"
#include "core/Report.h"
#include "core/SafeSave.h"
#include "texture/Fix.h"

namespace kelvane {

struct TextureRunSettings {
    std::string folder;
    /// `compress` and `resize`; whether a texture holds colours is taken from its name.
    TextureFixOptions fix;
    bool dryRun = false;  ///< nothing is written; the log says what would be
    bool writeLog = true;
    std::string logPath = "Kelvane (Fix Textures).txt";
    std::string outputDir;  ///< the fixed textures and meshes go here; the folder stays as it is
    std::string backupDir;  ///< in place only: every file replaced or removed is kept here first
    std::string reportPath;  ///< the report (one JSON document), when given
    unsigned jobs = 1;  ///< textures fixed at the same time; the log and files are the same for any value
    uint64_t maxFileSize = kDefaultMaxFileSize;
    /// What the textures worked on at the same time may take together (reckoned from their
    /// sizes); one that alone needs more is worked on alone.
    uint64_t memoryBudget = 1ull << 30;
    bool sync = true;  ///< files are flushed to disk before they replace others
    bool followOutputLinks = false;
    ReplaceHooks hooks;  ///< for tests that make a write fail
    /// Called with a texture's path (or an archive's entry, as the log names it) before it
    /// is fixed, on the thread that fixes it: for tests that make a texture's work throw.
    std::function<void(const std::string&)> beforeFix;
};

struct TextureRunResult {
    std::string usageError;  ///< the run did not start: the settings contradict each other
    std::string setupError;  ///< the run did not start: the backup could not be opened
    RunTotals totals;  ///< textures and meshes: converted (fixed), unchanged, skipped, failed
    size_t texturesFound = 0;
    size_t meshesPointedAtDds = 0;
    size_t tgaRemoved = 0;
    /// Findings left for a decision ("PATH: dimensions 250x250 are not divisible by 4: ...").
    std::vector<std::string> left;
    std::vector<FileReport> files;  ///< one per texture, then one per mesh written
    std::vector<std::string> errors;  ///< what is not one file's: a folder not synced
    std::vector<std::string> staleTemporaries;
    bool interrupted = false;
    bool logFailed = false;
    std::string reportError;
    double seconds = 0;
    bool AnyFailed() const { return totals.failed > 0 || logFailed || !reportError.empty() || !errors.empty(); }
};

/// Runs the fixes over `settings.folder` and its sub-folders. Progress and cancel go
/// through `observer` from the calling thread; cancel is honoured between textures, and a
/// run cut short leaves every TGA whose meshes were not pointed at its DDS in place.
TextureRunResult FixTextures(const TextureRunSettings& settings, RunObserver& observer);

/// The key under which a mesh names a texture: lower case, backslashes, and what follows
/// the first "textures" folder (the path as it is when it has none).
std::string TextureKey(const std::string& path);

}  // namespace kelvane
