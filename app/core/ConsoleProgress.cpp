#include "core/ConsoleProgress.h"

#include <cstdarg>
#include <cstdio>

#include "core/FileList.h"
#include "core/LogFile.h"
#include "core/Platform.h"

namespace kelvane {
namespace {

std::atomic<int> interrupted{0};

void PrintTo(StdStream stream, const char* format, va_list args) {
    char small[512];
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(small, sizeof small, format, args);
    if (n < 0) {
        va_end(again);
        return;
    }
    if (static_cast<size_t>(n) < sizeof small) {
        WriteStd(stream, std::string_view(small, static_cast<size_t>(n)));
    } else {
        std::string text(static_cast<size_t>(n) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, again);
        text.pop_back();
        WriteStd(stream, text);
    }
    va_end(again);
}

/// Characters (not bytes) in UTF-8 text.
size_t CharacterCount(const std::string& text) {
    size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

}  // namespace

void PrintOut(const char* format, ...) {
    va_list args;
    va_start(args, format);
    PrintTo(StdStream::Out, format, args);
    va_end(args);
}

void PrintError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    PrintTo(StdStream::Error, format, args);
    va_end(args);
}

ConsoleObserver::ConsoleObserver(Verbosity verbosity)
    : terminal_(StdoutIsTerminal() && verbosity != Verbosity::Quiet),
      escapes_(terminal_ && StdoutTakesEscapes()),
      verbosity_(verbosity) {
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
    WriteStd(StdStream::Out, text + "\n");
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
        WriteStd(StdStream::Out, text + "\n");
    }
    std::fflush(stdout);
}

void ConsoleObserver::ClearLine() {
    if (!lineShown_) return;
    // Without escapes the line is overwritten with spaces.
    WriteStd(StdStream::Out, escapes_ ? "\r\033[K" : std::string("\r").append(lineLength_, ' ').append("\r"));
    std::fflush(stdout);
    lineShown_ = false;
    lineLength_ = 0;
}

void ConsoleObserver::ShowLine(const std::string& text) {
    std::string line = text;
    const size_t length = CharacterCount(line);
    if (escapes_) {
        line = "\r\033[K" + line;
    } else {
        // Spaces over what is left of a longer line before.
        line = "\r" + line + std::string(lineLength_ > length ? lineLength_ - length : 0, ' ');
    }
    WriteStd(StdStream::Out, line);
    std::fflush(stdout);
    lineShown_ = true;
    lineLength_ = length;
}

void ConsoleObserver::FileStarted(size_t index, size_t count, const std::string& path) {
    if (!terminal_) return;
    ShowLine(Format("[%zu/%zu] %s", index, count, LogValue(FileNameOf(path)).c_str()));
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
    if (terminal_) ShowLine(Format("[%zu/%zu] %s", index + 1, count, LogValue(FileNameOf(path)).c_str()));
}

void ConsoleObserver::EndProgress(const std::string& message) {
    ClearLine();
    if (!message.empty()) Error(message);
}

bool ConsoleObserver::NotCancelled() { return !interrupted; }

void ConsoleObserver::Error(const std::string& text) {
    ClearLine();
    WriteStd(StdStream::Error, "kelvane-cli: " + text + "\n");
}

}  // namespace kelvane
