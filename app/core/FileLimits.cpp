// Open-file limits of the process, and fitting a run within them.
#include "core/FileLimits.h"

#include <algorithm>
#include <mutex>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace kelvane {
namespace {

constexpr size_t kReserved = 64;  ///< the log, the report, the backup, the standard streams, listings
constexpr size_t kPerJob = 3;  ///< the file read, its temporary, the file read ahead
/// Two groups of temporaries; the old contents held from each one's flush until the renames
/// are done (two groups), and one group's while they are given back.
constexpr size_t kPerGroupFile = 5;

}  // namespace

size_t RaiseOpenFileLimit() {
#ifdef _WIN32
    return 0;
#else
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    struct rlimit r {};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return 0;
    if (r.rlim_cur != r.rlim_max) {
        struct rlimit raised = r;
        raised.rlim_cur = r.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) r = raised;
    }
    if (r.rlim_cur == RLIM_INFINITY) return 0;
    return static_cast<size_t>(r.rlim_cur);
#endif
}

OpenFilePlan FitToOpenFileLimit(unsigned jobs, size_t groupFiles, size_t limit) {
    OpenFilePlan plan{std::max(jobs, 1u), std::max<size_t>(groupFiles, 1), false};
    if (limit == 0) return plan;
    const size_t room = limit > kReserved + kPerJob + kPerGroupFile ? limit - kReserved : kPerJob + kPerGroupFile;
    // The groups first get at most half of the room (they are worth less than jobs),
    // the jobs what is left.
    plan.groupFiles = std::min(plan.groupFiles, std::max<size_t>(1, room / (2 * kPerGroupFile)));
    const size_t jobRoom = room > plan.groupFiles * kPerGroupFile ? room - plan.groupFiles * kPerGroupFile : kPerJob;
    plan.jobs = static_cast<unsigned>(std::min<size_t>(plan.jobs, std::max<size_t>(1, jobRoom / kPerJob)));
    plan.lowered = plan.jobs < std::max(jobs, 1u) || plan.groupFiles < std::max<size_t>(groupFiles, 1);
    return plan;
}

}  // namespace kelvane
