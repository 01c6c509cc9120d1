#include "core/ConsoleProgress.h"

#include <cstdio>

#include "core/FileList.h"
#include "core/LogFile.h"
#include "core/Platform.h"

namespace kelvane {
namespace {

std::atomic<int> interrupted{0};

}  // namespace

ConsoleObserver::ConsoleObserver(Verbosity verbosity)
    : terminal_(StdoutIsTerminal() && verbosity != Verbosity::Quiet), verbosity_(verbosity) {
    interrupted = 0;
    // The first Ctrl-C (or SIGTERM from a job runner, or SIGHUP from a closed terminal; on
    // Windows Ctrl-Break or the console window closed) finishes the files in hand, whose
    // temporaries are then gone, and ends the run cleanly; a second one ends the program at
    // once.
    InstallStopHandlers(&interrupted);
}

ConsoleObserver::~ConsoleObserver() {
    ClearLine();
    RemoveStopHandlers();
}

int ConsoleObserver::InterruptSignal() const { return interrupted.load(); }

void ConsoleObserver::Say(const std::string& text) {
    if (verbosity_ == Verbosity::Quiet) return;
    ClearLine();
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

void ConsoleObserver::FileLog(const std::vector<std::string>& lines) {
    if (verbosity_ != Verbosity::Verbose) return;
    ClearLine();
    for (const auto& line : lines) {
        // The log's lists carry their own CR LF line ends; a terminal wants LF.
        std::string text;
        for (char c : line)
            if (c != '\r') text += c;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        std::printf("%s\n", text.c_str());
    }
    std::fflush(stdout);
}

void ConsoleObserver::ClearLine() {
    if (!lineShown_) return;
    std::fputs("\r\033[K", stdout);
    std::fflush(stdout);
    lineShown_ = false;
}

void ConsoleObserver::FileStarted(size_t index, size_t count, const std::string& path) {
    if (!terminal_) return;
    std::printf("\r\033[K[%zu/%zu] %s", index, count, LogValue(FileNameOf(path)).c_str());
    std::fflush(stdout);
    lineShown_ = true;
}

void ConsoleObserver::FileDone(size_t index, size_t count, const std::string& path, FileOutcome outcome) {
    const char* what = outcome == FileOutcome::LoadFailed      ? "could not be loaded"
                       : outcome == FileOutcome::ConvertFailed ? "could not be converted; not saved"
                       : outcome == FileOutcome::SaveFailed    ? "could not be saved"
                       : outcome == FileOutcome::VerifyFailed  ? "failed verification; not saved"
                                                               : nullptr;
    if (what) Error(LogValue(path) + ": " + (reason_.empty() ? std::string(what) : reason_));
    // A link the run does not follow is named even without --verbose: what it points to
    // was not worked on. Other skips (editions, read-only files) are in the log.
    if (outcome == FileOutcome::Skipped && reason_.rfind("a symbolic link", 0) == 0 && verbosity_ != Verbosity::Quiet)
        Error(LogValue(path) + ": skipped: " + reason_);
    reason_.clear();
    if (terminal_) {
        std::printf("\r\033[K[%zu/%zu] %s", index + 1, count, LogValue(FileNameOf(path)).c_str());
        std::fflush(stdout);
        lineShown_ = true;
    }
}

void ConsoleObserver::EndProgress(const std::string& message) {
    ClearLine();
    if (!message.empty()) Error(message);
}

bool ConsoleObserver::NotCancelled() { return !interrupted; }

void ConsoleObserver::Error(const std::string& text) {
    ClearLine();
    std::fprintf(stderr, "kelvane-cli: %s\n", text.c_str());
}

}  // namespace kelvane
