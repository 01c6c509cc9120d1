// Where the real meshes the corpus tests read are: $KELVANE_CORPUS when set, else the
// folder the build was configured with (../shared/corpus beside the source tree). A test
// that needs them starts with KELVANE_NEED_CORPUS(), which skips it, with the reason, on a
// machine where they are not.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace kelvane::test {

inline std::string CorpusDir() {
    const char* env = std::getenv("KELVANE_CORPUS");
    return env && *env ? std::string(env) : std::string(KELVANE_CORPUS_DIR);
}

inline bool HaveCorpus() {
    std::error_code ec;
    return std::filesystem::is_directory(CorpusDir(), ec);
}

/// The meshes (*.nif) of one corpus folder ("le", "sse", "other"), sorted; none when the
/// folder is not there.
inline std::vector<std::filesystem::path> CorpusFiles(const char* folder) {
    std::vector<std::filesystem::path> files;
    const std::filesystem::path dir = std::filesystem::path(CorpusDir()) / folder;
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) return files;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.is_regular_file() && e.path().extension() == ".nif") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace kelvane::test

#define KELVANE_NEED_CORPUS()                                                                    \
    do {                                                                                         \
        if (!::kelvane::test::HaveCorpus())                                                      \
            GTEST_SKIP() << "no corpus at '" << ::kelvane::test::CorpusDir()                     \
                         << "' (set KELVANE_CORPUS to the folder holding le/, sse/ and other/)"; \
    } while (0)
