#include "core/Platform.h"

#ifndef _WIN32

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

namespace kelvane {

std::filesystem::path PathFromUtf8(std::string_view utf8) { return std::filesystem::path(std::string(utf8)); }

std::string PathToUtf8(const std::filesystem::path& path) { return path.native(); }

std::vector<std::string> Utf8Arguments(int argc, char** argv) { return {argv, argv + argc}; }

namespace {

std::string ReasonOf(int error) {
    switch (error) {
        case ENOENT: return "the file does not exist";
        case EACCES:
        case EPERM: return "access is denied";
        case ELOOP: return "it is a symbolic link";
        case EROFS: return "the file system is read-only";
        case ENOSPC: return "the disk is full";
        default: return std::strerror(error);
    }
}

void SetReason(std::string* reason, std::string text) {
    if (reason) *reason = std::move(text);
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string* reason, bool followLinks) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        SetReason(reason, ReasonOf(errno));
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0;
    if (!ok) SetReason(reason, "it is not a regular file");
    try {
        if (ok) bytes.resize(static_cast<size_t>(st.st_size));
    } catch (const std::bad_alloc&) {
        ok = false;
        SetReason(reason, "there is not enough memory for it");
    }
    // One read normally fills the buffer; a short one (a file that shrank, or a signal)
    // goes on from where it stopped, and the end of the file ends the buffer.
    size_t got = 0;
    while (ok && got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = false;
            SetReason(reason, ReasonOf(errno));
        }
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    if (ok) bytes.resize(got);
    ::close(fd);
    return ok;
}

long ReadFileStart(const std::string& path, uint8_t* buffer, size_t size) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return -1;
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, buffer + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    return static_cast<long>(got);
}

int CreateFileForWriting(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = ENOSPC;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool SyncFile(int fd) { return ::fsync(fd) == 0; }

bool CloseFile(int fd) { return ::close(fd) == 0; }

bool SyncFileData(int fd) { return ::fdatasync(fd) == 0; }

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool InspectForReplace(const std::string& path, FileKeep& keep, std::string* reason) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        SetReason(reason, ReasonOf(errno));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        SetReason(reason, S_ISLNK(st.st_mode) ? "it is a symbolic link" : "it is not a regular file");
        return false;
    }
    keep.mode = st.st_mode & 07777;
    keep.uid = st.st_uid;
    keep.gid = st.st_gid;
    return true;
}

int CreateTempFile(std::string& pathTemplate) { return ::mkostemp(pathTemplate.data(), O_CLOEXEC); }

bool ApplyKeep(int fd, const FileKeep& keep) {
    // Owner first: a change of owner may clear the set-id bits the mode then restores. A
    // user who may not give files away keeps the file as their own.
    if (keep.uid != ::geteuid() || keep.gid != ::getegid()) (void)!::fchown(fd, keep.uid, keep.gid);
    return ::fchmod(fd, keep.mode) == 0;
}

bool ReplaceWithTemp(const std::string& temp, const std::string& path, std::string* reason) {
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        SetReason(reason, ReasonOf(errno));
        return false;
    }
    // Make the rename itself durable; the file is in place either way.
    const std::string folder = PathFromUtf8(path).parent_path().native();
    const int dirFd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

bool ReadFolder(const std::string& folder, std::vector<std::string>& folders, std::vector<std::string>& files,
                std::set<std::pair<uint64_t, uint64_t>>& visited) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat self {};
    if (::fstat(fd, &self) != 0 || !visited.emplace(self.st_dev, self.st_ino).second) {
        ::close(fd);
        return false;
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode))
            folders.push_back(name);
        else if (S_ISREG(st.st_mode))
            files.push_back(name);
        // Links, sockets, pipes and devices are not meshes; a pipe would even block a read.
    }
    ::closedir(dir);
    return true;
}

unsigned LogicalProcessorCount() {
    const unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
}

bool StdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

void PrepareConsole() {}

namespace {

std::atomic<bool>* cancelFlag = nullptr;
struct sigaction previousAction {};

extern "C" void OnCancelSignal(int) {
    if (cancelFlag) *cancelFlag = true;
}

}  // namespace

void InstallCancelHandler(std::atomic<bool>* flag) {
    cancelFlag = flag;
    // The first Ctrl-C asks the run to stop; SA_RESETHAND lets a second one end the
    // program at once.
    struct sigaction action {};
    action.sa_handler = OnCancelSignal;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previousAction);
}

void RemoveCancelHandler() {
    sigaction(SIGINT, &previousAction, nullptr);
    cancelFlag = nullptr;
}

}  // namespace kelvane

#endif  // !_WIN32
