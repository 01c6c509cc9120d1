// `info` and `check`: what a file holds, and whether it is read and written faithfully.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "core/FileList.h"
#include "nif/Document.h"
#include "optimize/Road.h"

namespace kelvane::cli {
namespace {

std::string VersionString(uint32_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", v >> 24, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    return buf;
}

int LoadFile(const std::string& path, std::vector<uint8_t>& bytes, NifDocument& doc) {
    if (!ReadFileBytes(path, bytes, Links::Follow)) {
        std::printf("%s: cannot be opened\n", path.c_str());
        return -1;
    }
    LoadOptions options;
    options.terrainFile = IsTerrainFile(path);
    return doc.Load(bytes, options);
}

void RunInfo(const std::vector<std::string>& files) {
    NifDocument doc;
    for (const auto& path : files) {
        std::vector<uint8_t> bytes;
        const int r = LoadFile(path, bytes, doc);
        if (r < 0) {
            ExitStatus() = 1;
            continue;
        }
        const NiFileVersion& v = doc.header.version;
        size_t unknown = 0;
        for (auto& b : doc.blockList)
            if (b->BlockName() == "NiUnknown") ++unknown;
        std::printf("%s: %s (result %d), version %s user %u stream %u, %u blocks, %zu unknown\n", path.c_str(),
                    LoadResultText(r), r, VersionString(v.fileVersion).c_str(), v.userVersion, v.streamVersion,
                    r == 0 ? doc.NumBlocks() : 0u, unknown);
        if (r != 0) ExitStatus() = 1;
    }
}

void RunCheck(const std::vector<std::string>& files) {
    NifDocument doc;
    for (const auto& path : files) {
        std::vector<uint8_t> bytes;
        const int r = LoadFile(path, bytes, doc);
        if (r != 0) {
            if (r > 0) std::printf("%s: %s (result %d)\n", path.c_str(), LoadResultText(r), r);
            ExitStatus() = 1;
            continue;
        }
        const std::vector<size_t> offsets = doc.loadedBlockOffsets;
        const size_t trailing = doc.trailingBytes;
        std::vector<uint8_t> saved;
        std::vector<size_t> savedOffsets;
        doc.SaveToMemory(saved, {}, &savedOffsets);
        const size_t original = bytes.size() - trailing;
        const size_t common = std::min(saved.size(), original);
        // The common case (equal) is one memcmp; the byte walk only finds where they part.
        const bool same = saved.size() == original && (common == 0 || std::memcmp(saved.data(), bytes.data(), common) == 0);
        size_t at = common;
        if (!same) {
            const auto diff =
                std::mismatch(saved.begin(), saved.begin() + static_cast<std::ptrdiff_t>(common), bytes.begin());
            at = static_cast<size_t>(diff.first - saved.begin());
        }
        if (same) {
            if (trailing)
                std::printf("%s: identical (%zu bytes after the footer are not written back)\n", path.c_str(), trailing);
            else
                std::printf("%s: identical\n", path.c_str());
            continue;
        }
        ExitStatus() = 1;
        std::string where = "the header";
        if (!offsets.empty() && at >= offsets.front()) {
            const size_t i = static_cast<size_t>(std::upper_bound(offsets.begin(), offsets.end(), at) - offsets.begin()) - 1;
            const bool inFooter = i + 1 == offsets.size() && at >= original - 8;
            where = inFooter ? std::string("the footer")
                             : "block " + std::to_string(i) + " (" + doc.header.GetBlockTypeName(static_cast<int64_t>(i)) + ")";
        }
        std::printf("%s: differs at offset %zu in %s (written %zu bytes, read %zu)\n", path.c_str(), at, where.c_str(),
                    saved.size(), original);
        // A block written with another size than it was read with says most about why.
        const std::vector<uint32_t>& readSizes = doc.header.blockSizes;  // as loaded: saving leaves them
        for (size_t i = 0; i < savedOffsets.size() && i < readSizes.size(); ++i) {
            const size_t end = i + 1 < savedOffsets.size() ? savedOffsets[i + 1] : saved.size() - 8;
            const size_t written = end - savedOffsets[i];
            if (written != readSizes[i]) {
                std::printf("  block %zu (%s) is written with %zu bytes, read with %u\n", i,
                            doc.header.GetBlockTypeName(static_cast<int64_t>(i)).c_str(), written, readSizes[i]);
                break;
            }
        }
    }
}

}  // namespace

void AddInfoCommand(CLI::App& app) {
    auto* cmd = app.add_subcommand("info", "Print, per file, the load result, version, block count and how many "
                                           "blocks are kept unread (unknown types).");
    auto files = std::make_shared<std::vector<std::string>>();
    cmd->add_option("files", *files, "NIF files")->required()->check(CLI::ExistingFile);
    cmd->callback([files] { RunInfo(*files); });
}

void AddCheckCommand(CLI::App& app) {
    auto* cmd = app.add_subcommand("check", "Load each file, write it to memory and compare with the file: prints "
                                            "\"identical\" or where the bytes first differ.");
    auto files = std::make_shared<std::vector<std::string>>();
    cmd->add_option("files", *files, "NIF files")->required()->check(CLI::ExistingFile);
    cmd->callback([files] { RunCheck(*files); });
}

}  // namespace kelvane::cli
