// Archives in a folder run: each *.bsa under the folder is part of the mod. An archive of
// the other edition is rewritten in the target's form, its meshes taking the same road as
// loose ones and every other entry carried over byte for byte; one already in the target's
// form with nothing to convert is left as it is; one of another game is skipped.
#pragma once

#include <cstdint>

#include "core/Batch.h"
#include "core/FileProcessor.h"
#include "core/LogFile.h"

namespace kelvane {

/// The archive version the target edition reads: 104 for the old edition, 105 for the
/// Special Edition.
uint32_t ArchiveVersionFor(TargetGame target);

/// Works on every archive under the run's folder after its loose meshes: the meshes
/// inside are logged, counted and reported as files of their own, named
/// "PATH.bsa: meshes\x.nif", each followed by the archive's own record. A mesh that
/// fails is carried over unchanged and named; the rest of the archive is still converted.
/// The new archive is read back and compared before it replaces the old one (or lands in
/// the output folder), after the backup has kept the old one.
void OptimizeArchives(const OptimizerOptions& options, const BatchConfig& config, const FileProcessor& processor,
                      LogFile& log, RunObserver& observer, BatchSummary& summary);

}  // namespace kelvane
