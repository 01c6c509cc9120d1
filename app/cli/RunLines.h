// What the folder commands (`optimize`, `fix-textures`) print around a run's own lines, and
// the exit status they set from its result: one wording for both.
#pragma once

#include <string>

#include "cli/Commands.h"
#include "core/ConsoleProgress.h"
#include "optimize/LogLines.h"

namespace kelvane::cli {

/// Says why a run did not start and sets the exit status (2 for settings that contradict
/// each other, 1 otherwise); answers whether it started.
template <class Result>
bool RunStarted(ConsoleObserver& observer, const Result& result) {
    const std::string& why = !result.usageError.empty() ? result.usageError : result.setupError;
    if (why.empty()) return true;
    observer.Error(why);
    ExitStatus() = !result.usageError.empty() ? 2 : 1;
    return false;
}

/// Names the temporaries an interrupted run left, as removed or (`leftInPlace`: a preview or
/// a run into another folder) as left.
template <class Result>
void SayStaleTemporaries(ConsoleObserver& observer, const Result& result, bool leftInPlace) {
    for (const auto& temp : result.staleTemporaries)
        observer.Say(std::string(leftInPlace ? "left in place" : "removed") +
                     " a temporary file left by an interrupted run: " + LogValue(temp));
}

/// The run's errors that are not one file's, then the report's.
template <class Result>
void SayRunErrors(ConsoleObserver& observer, const Result& result) {
    for (const auto& e : result.errors) observer.Error(e);
    if (!result.reportError.empty()) observer.Error(result.reportError);
}

/// Exit status 1 for any failure; for an interruption, the signal's status and a line saying
/// that the `items` in hand were finished.
template <class Result>
void SetRunExitStatus(ConsoleObserver& observer, const Result& result, const char* items) {
    if (result.AnyFailed()) ExitStatus() = 1;
    if (result.interrupted) {
        observer.Error(std::string("interrupted; the ") + items +
                       " in hand were finished, the others are as they were");
        ExitStatus() = observer.InterruptExitStatus();
    }
}

}  // namespace kelvane::cli
