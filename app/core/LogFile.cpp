#include "core/LogFile.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/Platform.h"

namespace kelvane {

bool LogFile::OpenWith(const std::string& path, bool append, bool followLinks) {
    Close();
    // A FIFO without a reader fails at once instead of waiting for one.
    fd_ = OpenForWriting(path, append, followLinks);
    failed_ = fd_ < 0;
    if (failed_)
        reason_ = errno == ELOOP && !followLinks ? "a symbolic link; logs are not written through links"
                  : errno == ENXIO               ? "a FIFO without a reader"
                                                 : ErrorText(errno);
#ifdef _WIN32
    // Windows' own editors before Windows 10 1903 read a text file without a byte-order
    // mark in the ANSI code page ("Ã‰pÃ©e" for "Épée"): a new log starts with the mark.
    FileInfo info;
    if (!failed_ && (!append || (InspectOpenFile(fd_, info) && info.kind == FileKind::Regular && info.size == 0))) {
        static constexpr uint8_t kByteOrderMark[] = {0xEF, 0xBB, 0xBF};
        if (!WriteAll(fd_, kByteOrderMark, sizeof kByteOrderMark)) {
            failed_ = true;
            reason_ = ErrorText(errno);
            Close();
        }
    }
#endif
    return !failed_;
}

bool LogFile::Open(const std::string& path, bool followLinks) { return OpenWith(path, false, followLinks); }

bool LogFile::OpenForAppend(const std::string& path, bool followLinks) { return OpenWith(path, true, followLinks); }

void LogFile::WriteLogLine(std::string_view text) {
    if (fd_ < 0) return;
    std::string line(text);
    line += "\r\n";
    if (!WriteAll(fd_, reinterpret_cast<const uint8_t*>(line.data()), line.size())) {
        failed_ = true;
        reason_ = ErrorText(errno);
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
