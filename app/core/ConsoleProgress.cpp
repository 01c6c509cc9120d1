#include "core/ConsoleProgress.h"

#include <unistd.h>

#include <cstdio>

#include "core/FileList.h"
#include "core/LogFile.h"

namespace kelvane {
namespace {

std::atomic<bool> interrupted{false};

extern "C" void OnInterrupt(int) { interrupted = true; }

}  // namespace

ConsoleObserver::ConsoleObserver() : terminal_(::isatty(STDOUT_FILENO) == 1) {
    interrupted = false;
    // The first Ctrl-C finishes the file in hand and ends the run cleanly; a second one
    // ends the program at once.
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous_);
}

ConsoleObserver::~ConsoleObserver() {
    ClearLine();
    sigaction(SIGINT, &previous_, nullptr);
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
    if (what) Error(LogValue(path) + ": " + what);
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
