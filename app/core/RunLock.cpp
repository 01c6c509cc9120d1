// Folder locks for runs: flock on the folder on POSIX systems, an exclusive lock file on Windows.
#include "core/RunLock.h"

#include "core/Platform.h"
#include "optimize/LogLines.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace kelvane {

// True means that no other run was seen holding the folder, not that a lock is held: a folder that
// cannot be opened also answers true. Only a real conflict answers false and fills busy.
bool FolderLock::Take(const std::string& folder, std::string* busy) {
    // Drops any lock this object already holds, so its old handle is not lost when a new one is
    // stored.
    Release();
    const std::string says = "the folder '" + LogValue(folder) +
                             "' is being written by another run of Kelvane; nothing was done (run it again once "
                             "that one has ended)";
#ifdef _WIN32
    const std::wstring path = (PathFromUtf8(folder) / kRunLockFileName).wstring();
    // Share mode 0 makes a second open fail while this handle lives, and the file is deleted when
    // it closes.
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if (::GetLastError() != ERROR_SHARING_VIOLATION) return true;
        if (busy) *busy = says;
        return false;
    }
    handle_ = h;
    return true;
#else
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return true;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first because close may change errno.
        const int err = errno;
        ::close(fd);
        if (err != EWOULDBLOCK) return true;  // no locks there (some network file systems)
        if (busy) *busy = says;
        return false;
    }
    fd_ = fd;
    return true;
#endif
}

void FolderLock::Release() {
#ifdef _WIN32
    if (handle_) ::CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
#else
    // Closing the descriptor gives up the flock; the reset to -1 makes a repeated Release
    // harmless.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
#endif
}

}  // namespace kelvane
