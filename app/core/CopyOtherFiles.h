// Copying the files of a folder that are not meshes into the output folder, so it holds the whole mod.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/Placement.h"
#include "optimize/Options.h"

namespace kelvane {

/// A file that could not be copied, and why.
struct CopyFailure {
    std::string path;
    std::string reason;
};

/// Copies every regular file of the folder that is not a mesh into the output folder, so
/// it holds the whole mod. Answers how many were written; what could not be copied is
/// added to `failed`. What the mesh listing already answered (folders it could not list,
/// links) is not named again.
size_t CopyOtherFiles(const OptimizerOptions& options, const PlacementSettings& placement, size_t groupFiles,
                      std::vector<CopyFailure>& failed);

}  // namespace kelvane
