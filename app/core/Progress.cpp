#include "core/Progress.h"

#include <algorithm>

namespace kelvane {

int32_t GaugeValue(int32_t start, int32_t end, float percent) {
    // The whole percent is taken first, then the float product; the +1 lifts values that
    // the float division leaves just below a whole step.
    const float whole = static_cast<float>(static_cast<int32_t>(percent));
    const int32_t value = start + static_cast<int32_t>(static_cast<float>(end - start) * (whole / 100.0f) + 1.0f);
    return std::min(value, ProgressTracker::kMax);
}

bool ProgressTracker::Start() {
    if (!stack_.empty()) return false;
    value_ = 0;
    stack_.emplace_back(0, kMax);
    return true;
}

std::optional<int32_t> ProgressTracker::Update(float percent) {
    if (stack_.empty()) return std::nullopt;
    value_ = GaugeValue(stack_.back().first, stack_.back().second, percent);
    return value_;
}

std::optional<int32_t> ProgressTracker::End() {
    if (stack_.empty()) return std::nullopt;
    const int32_t end = stack_.back().second;
    stack_.pop_back();
    return end;
}

}  // namespace kelvane
