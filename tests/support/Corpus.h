// Where the real meshes the corpus tests read are: $KELVANE_CORPUS when set, else the
// folder the build was configured with (../shared/corpus beside the source tree). A test
// that needs them starts with KELVANE_NEED_CORPUS(), which skips it, with the reason, on a
// machine where they are not.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kelvane::test {

inline std::string CorpusDir() {
    const char* env = std::getenv("KELVANE_CORPUS");
    return env && *env ? std::string(env) : std::string(KELVANE_CORPUS_DIR);
}

inline bool HaveCorpus() {
    std::error_code ec;
    return std::filesystem::is_directory(CorpusDir(), ec);
}

}  // namespace kelvane::test

#define KELVANE_NEED_CORPUS()                                                                        \
    do {                                                                                             \
        if (!::kelvane::test::HaveCorpus())                                                          \
            GTEST_SKIP() << "no corpus at '" << ::kelvane::test::CorpusDir()                         \
                         << "' (set KELVANE_CORPUS to the folder holding le/, sse/ and other/)";    \
    } while (0)
