// The old-edition corpus meshes in memory, read once per benchmark program, for the
// benchmarks that time the road without the disk.
#pragma once

#include <cstdint>
#include <vector>

#include "support/Corpus.h"
#include "support/NifBuilder.h"

namespace kelvane::bench {

inline const std::vector<std::vector<uint8_t>>& CorpusBytes() {
    static const std::vector<std::vector<uint8_t>> files = [] {
        std::vector<std::vector<uint8_t>> out;
        for (const auto& path : test::CorpusFiles("le")) out.push_back(test::ReadFileBytes(path.string()));
        return out;
    }();
    return files;
}

}  // namespace kelvane::bench
