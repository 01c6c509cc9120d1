// How many files the run may hold open at once, and the job count and save groups that fit.
#pragma once

#include <cstddef>

namespace kelvane {

/// Raises this process's limit on open files to the most the system lets it have (on POSIX
/// systems the soft limit to the hard one), once; answers the limit then in force, or 0
/// where the system sets none worth counting (Windows' handles).
size_t RaiseOpenFileLimit();

/// The job count and save-group size a run uses so that the files it holds open at once
/// stay within `limit`: each job reads one file, stages its temporary and reads the next one
/// ahead; up to two groups of temporaries wait for their commit, which holds the old
/// contents of one group open; a few more are the log, the report and the backup.
struct OpenFilePlan {
    unsigned jobs = 1;
    size_t groupFiles = 1;
    bool lowered = false;  ///< fewer jobs or a smaller group than asked for
};
OpenFilePlan FitToOpenFileLimit(unsigned jobs, size_t groupFiles, size_t limit);

}  // namespace kelvane
