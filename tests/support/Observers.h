// A run observer that shows nothing, for tests that only look at what a run did.
#pragma once

#include <string>

#include "core/Progress.h"

namespace kelvane::test {

struct Silent : RunObserver {
    void StartProgress(const std::string&) override {}
    void UpdateProgress(float, const std::string&) override {}
    void EndProgress(const std::string&) override {}
};

}  // namespace kelvane::test
