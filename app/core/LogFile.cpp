#include "core/LogFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace kelvane {

bool LogFile::OpenWith(const std::string& path, int flags, bool followLinks) {
    Close();
    // Non-blocking only for the open, so that a FIFO without a reader fails at once
    // instead of waiting for one.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | flags |
                                   (followLinks ? 0 : O_NOFOLLOW), 0666);
    if (fd_ >= 0) {
        const int fl = ::fcntl(fd_, F_GETFL);
        if (fl >= 0) ::fcntl(fd_, F_SETFL, fl & ~O_NONBLOCK);
    }
    failed_ = fd_ < 0;
    if (failed_) reason_ = errno == ELOOP && !followLinks ? "a symbolic link; logs are not written through links"
                           : errno == ENXIO              ? "a FIFO without a reader"
                                                         : std::strerror(errno);
    return !failed_;
}

bool LogFile::Open(const std::string& path, bool followLinks) { return OpenWith(path, O_TRUNC, followLinks); }

bool LogFile::OpenForAppend(const std::string& path, bool followLinks) { return OpenWith(path, O_APPEND, followLinks); }

void LogFile::WriteLogLine(std::string_view text) {
    if (fd_ < 0) return;
    std::string line(text);
    line += "\r\n";
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failed_ = true;
            reason_ = n < 0 ? std::strerror(errno) : "nothing written";
            Close();
            return;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

void LogFile::Close() {
    if (fd_ >= 0) {
        if (::close(fd_) != 0) failed_ = true;
        fd_ = -1;
    }
}

}  // namespace kelvane
