// The properties every loadable file must keep through a save, shared by the fuzz targets
// and the regression tests:
//   1. the bytes a document saves load again with result 0;
//   2. saving that second document gives exactly the same bytes (writing is stable).
// A violation is described in words that name the block where the streams part ways, so
// a crash report points straight at the asymmetric read or write.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "nif/Document.h"
#include "nif/Factory.h"

namespace kelvane::fuzz {

/// A document's saved bytes with the offset of every block in them.
struct SavedFile {
    std::vector<uint8_t> bytes;
    std::vector<size_t> offsets;
    int result = -1;
};

inline SavedFile SaveDocument(NifDocument& doc) {
    SavedFile f;
    f.result = doc.SaveToMemory(f.bytes, SaveOptions{}, &f.offsets);
    return f;
}

inline std::string BlockLabel(const NifDocument& doc, size_t index) {
    std::string type = doc.header.GetBlockTypeName(static_cast<int64_t>(index));
    if (type.empty()) {
        if (const NiObject* b = doc.GetBlock(static_cast<int64_t>(index))) type = std::string(b->BlockName());
    }
    return "block " + std::to_string(index) + " (" + (type.empty() ? "?" : type) + ")";
}

/// End of block `i` in a saved file: the next block's start, or the footer's.
inline size_t BlockEnd(const SavedFile& f, size_t i) {
    if (i + 1 < f.offsets.size()) return f.offsets[i + 1];
    return f.bytes.size() >= 8 ? f.bytes.size() - 8 : f.bytes.size();
}

/// Which part of a saved file holds byte `at`.
inline std::string LocateOffset(const NifDocument& doc, const SavedFile& f, size_t at) {
    if (f.offsets.empty() || at < f.offsets.front()) return "header";
    const auto it = std::upper_bound(f.offsets.begin(), f.offsets.end(), at);
    const size_t i = static_cast<size_t>(it - f.offsets.begin()) - 1;
    if (at >= BlockEnd(f, i)) return "footer";
    return BlockLabel(doc, i);
}

/// The first block that does not read back as exactly its own bytes, read on its own under
/// the document's version; empty when every block reads cleanly.
inline std::string FirstUnreadableBlock(const NifDocument& doc, const SavedFile& f) {
    NiFileVersion v = doc.header.version;
    for (size_t i = 0; i < f.offsets.size(); ++i) {
        const size_t start = f.offsets[i], end = BlockEnd(f, i);
        if (end < start || end > f.bytes.size()) return BlockLabel(doc, i) + " has no valid extent";
        const auto factory = GetFactory(doc.header.GetBlockTypeName(static_cast<int64_t>(i)));
        if (!factory) continue;
        NiInStream s(f.bytes.data() + start, end - start, &v);
        auto block = factory->Load(s);
        if (s.Failed() || s.Position() != end - start)
            return BlockLabel(doc, i) + " reads " + (s.Failed() ? "past its end" : std::to_string(s.Position())) +
                   " of its " + std::to_string(end - start) + " bytes";
    }
    return {};
}

/// Compares two saves of what should be the same document; empty when identical.
inline std::string DescribeDifference(const NifDocument& firstDoc, const SavedFile& first, const NifDocument& secondDoc,
                                      const SavedFile& second) {
    if (first.bytes == second.bytes) return {};
    const size_t common = std::min(first.bytes.size(), second.bytes.size());
    size_t at = 0;
    while (at < common && first.bytes[at] == second.bytes[at]) ++at;
    std::string msg = "saves differ (" + std::to_string(first.bytes.size()) + " vs " +
                      std::to_string(second.bytes.size()) + " bytes), first at byte " + std::to_string(at) + " in " +
                      LocateOffset(firstDoc, first, at);
    // The header's size table differs whenever a block's size does: name the block itself.
    if (first.offsets.size() != second.offsets.size()) {
        msg +=
            "; block counts " + std::to_string(first.offsets.size()) + " vs " + std::to_string(second.offsets.size());
        return msg;
    }
    for (size_t i = 0; i < first.offsets.size(); ++i) {
        const size_t a0 = first.offsets[i], a1 = BlockEnd(first, i);
        const size_t b0 = second.offsets[i], b1 = BlockEnd(second, i);
        if (a1 - a0 != b1 - b0 || !std::equal(first.bytes.begin() + static_cast<ptrdiff_t>(a0),
                                              first.bytes.begin() + static_cast<ptrdiff_t>(a1),
                                              second.bytes.begin() + static_cast<ptrdiff_t>(b0))) {
            size_t k = 0;
            while (k < a1 - a0 && k < b1 - b0 && first.bytes[a0 + k] == second.bytes[b0 + k]) ++k;
            msg += "; first differing " + BlockLabel(secondDoc, i) + ": " + std::to_string(a1 - a0) + " vs " +
                   std::to_string(b1 - b0) + " bytes, at its byte " + std::to_string(k);
            break;
        }
    }
    return msg;
}

/// Checks both properties on a document that has just loaded; `options` are the ones it
/// was loaded with. Empty when they hold, else what went wrong.
inline std::string CheckRoundTrip(NifDocument& doc, const LoadOptions& options) {
    const SavedFile first = SaveDocument(doc);
    if (first.result != kSaveOk) return "save of a loaded document answered " + std::to_string(first.result);
    NifDocument again;
    const LoadResult r = again.Load(first.bytes, options);
    if (r != kLoadOk) {
        std::string msg = std::string("saved bytes are refused: ") + LoadResultText(r);
        const std::string bad = FirstUnreadableBlock(doc, first);
        if (!bad.empty()) msg += ": " + bad;
        return msg;
    }
    const SavedFile second = SaveDocument(again);
    if (second.result != kSaveOk) return "second save answered " + std::to_string(second.result);
    return DescribeDifference(doc, first, again, second);
}

/// Checks bytes a save produced: they load again (under `options`) and the loaded document
/// saves back to exactly them, and again after that. Empty when they do, else what went wrong.
inline std::string CheckSavedBytes(const std::vector<uint8_t>& bytes, const LoadOptions& options) {
    NifDocument again;
    const int r = again.Load(bytes, options);
    if (r != kLoadOk) return "saved bytes load again with result " + std::to_string(r);
    const SavedFile second = SaveDocument(again);
    if (second.result != kSaveOk) return "second save answered " + std::to_string(second.result);
    if (second.bytes != bytes) {
        SavedFile first;
        first.bytes = bytes;
        first.offsets = second.offsets;
        return "the reloaded file does not save back to its bytes: " + DescribeDifference(again, first, again, second);
    }
    return CheckRoundTrip(again, options);
}

/// Loads `bytes` and checks the round trip when the load succeeds. Empty when the file is
/// refused or keeps both properties.
inline std::string CheckBytes(std::span<const uint8_t> bytes, bool terrain) {
    NifDocument doc;
    LoadOptions options;
    options.terrainFile = terrain;
    if (doc.Load(bytes, options) != kLoadOk) return {};
    return CheckRoundTrip(doc, options);
}

[[noreturn]] inline void Abort(const char* what, const std::string& msg) {
    std::fprintf(stderr, "\n==== %s: %s\n", what, msg.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace kelvane::fuzz
