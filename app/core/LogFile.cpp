#include "core/LogFile.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "core/Platform.h"

namespace kelvane {

bool LogFile::Open(const std::string& path) {
    Close();
    fd_ = CreateFileForWriting(path);
    failed_ = fd_ < 0;
    return !failed_;
}

void LogFile::WriteLogLine(std::string_view text) {
    if (fd_ < 0) return;
    std::string line(text);
    line += "\r\n";
    if (!WriteAll(fd_, reinterpret_cast<const uint8_t*>(line.data()), line.size())) {
        failed_ = true;
        Close();
    }
}

void LogFile::Close() {
    if (fd_ >= 0) {
        if (!CloseFile(fd_)) failed_ = true;
        fd_ = -1;
    }
}

}  // namespace kelvane
