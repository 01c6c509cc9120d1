// One run at a time over a folder: a run that rewrites a folder (or writes into an output
// folder) holds its lock, and a second run over it is told the folder is busy instead of
// taking the first one's temporaries for leftovers of an interrupted run.
#pragma once

#include <string>

namespace kelvane {

/// Name of the lock file a run keeps in a folder where the system has no lock on folders
/// themselves (Windows); it is removed when the run ends and never copied or listed.
inline constexpr const char* kRunLockFileName = ".kelvane-run.lock";

class FolderLock {
public:
    FolderLock() = default;
    ~FolderLock() { Release(); }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    /// Takes the lock of `folder` for as long as this object lives (an advisory lock on the
    /// folder itself: nothing is created in it on POSIX systems). False, with the reason in
    /// `busy`, only when another run holds it; a folder that cannot be opened or locked for
    /// another reason is left to the run to report (its listing says why).
    bool Take(const std::string& folder, std::string* busy = nullptr);
    void Release();

private:
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

}  // namespace kelvane
