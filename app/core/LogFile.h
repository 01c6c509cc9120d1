// The plain-text run logs: UTF-8 (on Windows after a byte-order mark, which Windows' own
// editors need to read it as such), every line ended by CR LF and handed to the system at
// once, so a log stays readable up to the last file done.
#pragma once

#include <string>
#include <string_view>

#include "optimize/LogLines.h"

namespace kelvane {

class LogFile {
public:
    LogFile() = default;
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;
    ~LogFile() { Close(); }

    /// Creates or truncates `path` (mode 0666 before the umask). False when it cannot. A
    /// `path` that is a symbolic link is refused unless `followLinks`.
    bool Open(const std::string& path, bool followLinks = false);
    /// Opens `path` to add to its end, creating it when needed. False when it cannot.
    bool OpenForAppend(const std::string& path, bool followLinks = false);
    bool IsOpen() const { return fd_ >= 0; }
    /// Writes `text` and CR LF. Does nothing while closed. A write that fails closes the
    /// log and marks it failed; the run goes on without it.
    void WriteLogLine(std::string_view text);
    void Close();
    /// An Open or a write failed.
    bool Failed() const { return failed_; }
    /// Why, in the system's words ("Permission denied", "a symbolic link"); empty when not.
    const std::string& Reason() const { return reason_; }

private:
    bool OpenWith(const std::string& path, bool append, bool followLinks);
    int fd_ = -1;
    bool failed_ = false;
    std::string reason_;
};

/// The status text shown once when a log could not be created or written.
inline constexpr const char* kLogFailedMessage = "Log file could not be written.";

}  // namespace kelvane
