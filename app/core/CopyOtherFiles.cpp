// Copying the files of a folder that are not meshes into the output folder.
#include "core/CopyOtherFiles.h"

#include <cstdint>
#include <utility>

#include "core/AtomicWrite.h"
#include "core/FileList.h"
#include "core/FileProcessor.h"
#include "core/FileRead.h"
#include "core/GroupedSaves.h"
#include "core/LogFile.h"
#include "core/RunLock.h"

namespace kelvane {

size_t CopyOtherFiles(const OptimizerOptions& options, const PlacementSettings& placement, size_t groupFiles,
                      std::vector<CopyFailure>& errors) {
    size_t copied = 0;
    // With grouped saves the copies wait in temporaries and go in place a group at a time.
    std::vector<std::pair<std::string, Placement>> group;
    const auto commit = [&] {
        std::vector<StagedSave*> saves;
        for (auto& [path, copy] : group)
            if (copy.staged.Waiting()) saves.push_back(&copy.staged);
        if (placement.grouped && !saves.empty()) placement.grouped->Commit(saves);
        for (auto& [path, copy] : group) {
            CompletePlacement(placement, path, copy);
            if (copy.failed) errors.push_back({path, copy.reason});
            if (copy.written) ++copied;
        }
        group.clear();
    };
    for (const auto& f : ListFilesWithPolicies(options.folder, {"*"}, options.subDirs)) {
        if (!f.skipReason.empty()) continue;
        const std::string ext = LowerExtensionOf(f.path);
        // Archives are the archive run's: written there converted, or copied as they are.
        if (ext == "nif" || ext == "btr" || ext == "bto" || ext == "bsa" || IsSaveTemporaryName(FileNameOf(f.path)) ||
            FileNameOf(f.path) == kRunLockFileName)
            continue;
        if (!f.failure.empty()) {
            if (f.failure.rfind("the folder", 0) != 0) errors.push_back({f.path, f.failure});
            continue;
        }
        std::vector<uint8_t> bytes;
        std::string why;
        // Any size: these are copied, not worked on (read whole all the same).
        if (!ReadWholeFile(f.path, bytes, &why, false, UINT64_MAX)) {
            errors.push_back({f.path, why});
            continue;
        }
        Placement copy = CopyAsItIs(placement, RelativePath(options.folder, f.path), bytes);
        if (copy.failed && !copy.staged.Waiting()) {
            errors.push_back({f.path, copy.reason});
            continue;
        }
        group.emplace_back(f.path, std::move(copy));
        if (group.size() >= groupFiles) commit();
    }
    commit();
    return copied;
}

}  // namespace kelvane
