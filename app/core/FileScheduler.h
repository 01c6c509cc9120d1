// Which file of a folder run is worked on when, and on which thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/Batch.h"
#include "core/FileList.h"
#include "core/FileProcessor.h"
#include "core/GroupCommitter.h"
#include "core/LogFile.h"
#include "core/Progress.h"

namespace kelvane {

/// Asks the system to start reading a listed file that is to be worked on soon, so that its
/// bytes come in while other files are worked on; only a file the listing admitted.
void Prefetch(const ListedFile& entry, uint64_t maxFileSize);

/// The progress text for the file in hand: "'name.nif'...".
std::string StatusText(const std::string& path);

/// Several files in flight: workers claim files in listing order and take each down the
/// whole road, and this thread reports each file in listing order as it completes (through
/// the committer, which puts groups of them in place together). A cancel stops new files
/// from being claimed; the ones in hand finish, are committed and reported. Only a window of
/// files past the last one reported is held at a time (those in hand and those finished
/// early, waiting for their turn in the log), so what the run keeps does not grow with the
/// number of files. Answers false, having done nothing, when no worker thread could be
/// started.
bool RunParallel(const std::vector<ListedFile>& files, unsigned jobCount, uint64_t budget, uint64_t maxFileSize,
                 size_t groupFiles, const FileProcessor& processor, RunObserver& observer, GroupCommitter& committer,
                 BatchSummary& summary);

/// One file at a time, in listing order, on the calling thread; each file's lines also go
/// straight into `direct` when it is given (so a log shows the file in hand).
void RunInOrder(const std::vector<ListedFile>& files, uint64_t maxFileSize, LogFile* direct,
                const FileProcessor& processor, RunObserver& observer, GroupCommitter& committer,
                BatchSummary& summary);

}  // namespace kelvane
