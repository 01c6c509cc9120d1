// A run seen from a console: a progress line on a terminal, errors only otherwise,
// and Ctrl-C as the cancel request.
#pragma once

#include <atomic>
#include <csignal>
#include <string>

#include "core/Progress.h"

namespace kelvane {

class ConsoleObserver : public RunObserver {
public:
    ConsoleObserver();
    ~ConsoleObserver() override;

    void StartProgress(const std::string&) override {}
    void UpdateProgress(float, const std::string&) override {}
    void EndProgress(const std::string& message) override;
    void FileStarted(size_t index, size_t count, const std::string& path) override;
    void FileDone(size_t index, size_t count, const std::string& path, FileOutcome outcome) override;
    bool NotCancelled() override;

    /// Prints an error line on the standard error, clearing the progress line first.
    void Error(const std::string& text);
    bool OnTerminal() const { return terminal_; }

private:
    void ClearLine();
    bool terminal_;
    bool lineShown_ = false;
    struct sigaction previous_ {};
};

}  // namespace kelvane
