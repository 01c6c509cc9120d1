// The road one mesh file takes through a run: prepare (load, convert), the skin clean-up,
// finish (normals, tangents, the export stamp, save to memory), close (the last log lines).
// The batch run, `convert`, the conversion fuzz target and the benchmarks all send their
// files down it, so a file comes out the same whichever of them handles it. Every stage
// depends on the file alone, so files may travel it side by side in any order.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nif/Document.h"
#include "optimize/Convert.h"
#include "optimize/Options.h"
#include "optimize/Verify.h"

namespace kelvane {

/// Outcome of one file.
enum class FileOutcome {
    Saved,  ///< new bytes written (in a preview: they would be)
    LoadFailed,  ///< could not be read or loaded
    ConvertFailed,  ///< a shape could not be converted; the file is not written
    SaveFailed,
    Unchanged,  ///< the new bytes equal the old ones; nothing was written
    Skipped,  ///< left alone on purpose (a link, a read-only file, another edition)
    VerifyFailed,  ///< the new bytes did not keep what the conversion promises; not written
};

inline bool IsFailure(FileOutcome o) {
    return o == FileOutcome::LoadFailed || o == FileOutcome::ConvertFailed || o == FileOutcome::SaveFailed ||
           o == FileOutcome::VerifyFailed;
}

/// Steps a test can put in place of the real ones; empty means the real one.
struct RoadSteps {
    std::function<void(NifDocument&, OptimizeResult&, const OptimizerOptions&)> convert;
    /// Answers whether the document had skinned shapes.
    std::function<bool(NifDocument&)> cleanSkinning;
};

/// One file on the road, carried from stage to stage.
struct RoadFile {
    explicit RoadFile(std::string fileName) : name(std::move(fileName)) {}

    /// The file's name or path as the log shows it; its extension tells terrain files.
    std::string name;
    /// When set, each log line goes here as it is made instead of into `lines`.
    std::function<void(std::string)> onLine;
    std::vector<std::string> lines;
    FileOutcome outcome = FileOutcome::Saved;
    LoadResult loadResult = kLoadOk;
    /// Why the file failed, in words, as a value (the log and the report each put it in
    /// their own words): why it could not be read or loaded, or (VerifyFailed) what the
    /// check of its saved bytes found ("shape 'X' positions"); empty otherwise. Shapes that
    /// could not be converted are in `result.shapesFailed`.
    std::string failure;
    /// The skin clean-up ran over shapes with bones.
    bool skinCleaned = false;
    OptimizeResult result;
    std::unique_ptr<NifDocument> doc;  ///< between the stages; gone once finished
    /// The shapes as read, for verifying the save (when the options ask for it).
    std::optional<VerifySnapshot> asRead;
    /// What the passes reported changing on purpose, for the same check.
    IntendedChanges intended;
    /// After Finish: the bytes to write, when there are any.
    std::optional<std::vector<uint8_t>> output;

    void Log(std::string line);
};

/// Terrain LOD meshes (.bto, .btr, in any case) load with the terrain reading.
bool IsTerrainFile(std::string_view name);

class Road {
public:
    /// `options` must outlive the road.
    explicit Road(const OptimizerOptions& options, RoadSteps steps = {});

    /// Loads `bytes` (null: the file could not be read, for the reason `readError`) and
    /// converts the document.
    void Prepare(RoadFile& file, const std::vector<uint8_t>* bytes, const std::string& readError = {}) const;
    /// The skin clean-up, when the options ask for it, from the file's own bone nodes.
    void CleanSkin(RoadFile& file) const;
    /// Normals and tangents when asked for, the export stamp, and the save into
    /// `file.output`; with verification, the saved bytes are loaded again and compared
    /// with the file as read, and bytes that disagree are not kept. Drops the document.
    void Finish(RoadFile& file) const;
    /// The file's last lines, once the caller has written `file.output` (`written`) or
    /// failed to; a file without output counts as not written.
    void Close(RoadFile& file, bool written) const;

    /// Every stage for a file held in memory; the output counts as written.
    RoadFile Run(std::string name, const std::vector<uint8_t>& bytes) const;

private:
    const OptimizerOptions& options_;
    RoadSteps steps_;
};

}  // namespace kelvane
