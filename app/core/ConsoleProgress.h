// A run seen from a console: a progress line on a terminal, errors only otherwise,
// and Ctrl-C, SIGTERM or SIGHUP (on Windows Ctrl-C, Ctrl-Break or closing the console) as
// the cancel request.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "core/Progress.h"
#include "optimize/LogLines.h"

namespace kelvane {

/// printf to the standard output or error, through WriteStd: UTF-8 names show as they are
/// on a Windows console too.
void PrintOut(const char* format, ...) __attribute__((format(KELVANE_PRINTF_FORMAT, 1, 2)));
void PrintError(const char* format, ...) __attribute__((format(KELVANE_PRINTF_FORMAT, 1, 2)));

/// How much a console run prints besides its errors.
enum class Verbosity {
    Quiet,  ///< errors only
    Normal,  ///< the progress line on a terminal and the summary line at the end
    Verbose,  ///< also every log line of every file as it comes
};

class ConsoleObserver : public RunObserver {
public:
    explicit ConsoleObserver(Verbosity verbosity = Verbosity::Normal);
    ~ConsoleObserver() override;

    void StartProgress(const std::string&) override {}
    void UpdateProgress(float, const std::string&) override {}
    void EndProgress(const std::string& message) override;
    void FileStarted(size_t index, size_t count, const std::string& path) override;
    void FileDone(size_t index, size_t count, const std::string& path, FileOutcome outcome) override;
    bool NotCancelled() override;
    void FileLog(const std::vector<std::string>& lines) override;
    void FileReason(const std::string& reason) override { reason_ = reason; }

    /// The signal that asked the run to stop (SIGINT, SIGTERM, SIGHUP: kStopInterrupt, ...), 0 for
    /// none.
    int InterruptSignal() const;
    /// The exit status a run stopped by InterruptSignal ends with: 128 + the signal.
    int InterruptExitStatus() const { return 128 + InterruptSignal(); }
    /// Prints `text` on the standard output unless quiet, clearing the progress line first.
    void Say(const std::string& text);

    /// Prints an error line on the standard error, clearing the progress line first.
    void Error(const std::string& text);
    bool OnTerminal() const { return terminal_; }

private:
    void ClearLine();
    /// Shows `text` as the progress line, in place of the one shown.
    void ShowLine(const std::string& text);
    bool terminal_;
    bool escapes_;  ///< the terminal takes escape sequences; otherwise a line is overwritten with spaces
    Verbosity verbosity_;
    bool lineShown_ = false;
    size_t lineLength_ = 0;  ///< of the progress line shown, in characters
    std::string reason_;
};

}  // namespace kelvane
