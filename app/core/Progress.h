// How a long run reports progress and learns that it should stop. The window and the
// command line each implement RunObserver; the run itself knows nothing of either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "optimize/Road.h"  // FileOutcome

namespace kelvane {

class RunObserver {
public:
    virtual ~RunObserver() = default;

    /// Opens the progress display; an empty message means the default one.
    virtual void StartProgress(const std::string& message) = 0;
    /// `percent` is the running sum (0 to 100); `text` names the file in hand.
    virtual void UpdateProgress(float percent, const std::string& text) = 0;
    /// Closes the progress display; an empty message means the default one.
    virtual void EndProgress(const std::string& message) = 0;

    /// File `index` (0-based) of `count` is about to be reported.
    virtual void FileStarted(size_t /*index*/, size_t /*count*/, const std::string& /*path*/) {}
    /// The log lines of the file about to be reported as done. Batch runs only.
    virtual void FileLog(const std::vector<std::string>& /*lines*/) {}
    /// Why the file about to be reported as done failed or was skipped, in words.
    virtual void FileReason(const std::string& /*reason*/) {}
    /// File `index` is finished and logged. Batch runs only.
    virtual void FileDone(size_t /*index*/, size_t /*count*/, const std::string& /*path*/, FileOutcome /*outcome*/) {}
    /// Once per finished file: lets a user interface handle pending clicks.
    virtual void Yield() {}
    /// True until the user asks the run to stop. Asked after each file.
    virtual bool NotCancelled() { return true; }
};

/// The gauge arithmetic of the status bar: a stack of open ranges over 0..10000.
class ProgressTracker {
public:
    static constexpr int32_t kMax = 10000;

    /// Opens the outer range; answers false (and does nothing) when one is open already.
    bool Start();
    /// The gauge value for `percent` within the innermost range, clamped to kMax; nothing
    /// when no range is open.
    std::optional<int32_t> Update(float percent);
    /// Closes the innermost range and answers the gauge value to show (the range's end);
    /// nothing when no range is open.
    std::optional<int32_t> End();

    bool Active() const { return !stack_.empty(); }
    int32_t Value() const { return value_; }

private:
    std::vector<std::pair<int32_t, int32_t>> stack_;
    int32_t value_ = 0;
};

/// start + truncate((end - start) * (truncate(percent) / 100) + 1), clamped to 10000.
int32_t GaugeValue(int32_t start, int32_t end, float percent);

}  // namespace kelvane
