#include "core/LogFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

namespace kelvane {

bool LogFile::Open(const std::string& path) {
    Close();
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    failed_ = fd_ < 0;
    return !failed_;
}

bool LogFile::OpenForAppend(const std::string& path) {
    Close();
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    failed_ = fd_ < 0;
    return !failed_;
}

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
