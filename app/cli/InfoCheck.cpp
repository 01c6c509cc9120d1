// `info` and `check`: what a file holds, and whether it is read and written faithfully.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "core/FileList.h"
#include "core/SafeSave.h"
#include "optimize/LogLines.h"
#include "nif/Document.h"
#include "optimize/Road.h"

namespace kelvane::cli {
namespace {

std::string VersionString(uint32_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", v >> 24, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    return buf;
}

struct FileArgs {
    std::vector<std::string> files;
    std::string maxFileSize;
};

/// Reads and loads one named file. Anything but a regular file (a FIFO, a device) is
/// refused before a byte is read, and so is a file over the size limit.
int LoadFile(const std::string& path, std::vector<uint8_t>& bytes, NifDocument& doc, uint64_t maxSize) {
    std::string why;
    if (!ReadMeshFile(path, bytes, &why, true, maxSize)) {
        std::printf("%s: cannot be read: %s\n", LogValue(path).c_str(), LogValue(why).c_str());
        return -1;
    }
    LoadOptions options;
    options.terrainFile = IsTerrainFile(path);
    return doc.Load(bytes, options);
}

void RunInfo(const FileArgs& args) {
    NifDocument doc;
    const uint64_t limit = FileSizeLimit(args.maxFileSize);
    for (const auto& path : args.files) {
        std::vector<uint8_t> bytes;
        const int r = LoadFile(path, bytes, doc, limit);
        if (r < 0) {
            ExitStatus() = 1;
            continue;
        }
        const NiFileVersion& v = doc.header.version;
        size_t unknown = 0;
        for (auto& b : doc.blockList)
            if (b->BlockName() == "NiUnknown") ++unknown;
        std::printf("%s: %s (result %d), version %s user %u stream %u, %u blocks, %zu unknown\n", LogValue(path).c_str(),
                    LoadResultText(r), r, VersionString(v.fileVersion).c_str(), v.userVersion, v.streamVersion,
                    r == 0 ? doc.NumBlocks() : 0u, unknown);
        if (r != 0) ExitStatus() = 1;
    }
}

void RunCheck(const FileArgs& args) {
    NifDocument doc;
    const uint64_t limit = FileSizeLimit(args.maxFileSize);
    for (const auto& path : args.files) {
        const std::string name = LogValue(path);
        std::vector<uint8_t> bytes;
        const int r = LoadFile(path, bytes, doc, limit);
        if (r != 0) {
            if (r > 0) std::printf("%s: %s (result %d)\n", name.c_str(), LoadResultText(r), r);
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
        const auto diff = std::mismatch(saved.begin(), saved.begin() + static_cast<std::ptrdiff_t>(common), bytes.begin());
        const size_t at = static_cast<size_t>(diff.first - saved.begin());
        if (at == common && saved.size() == original) {
            if (trailing)
                std::printf("%s: identical (%zu bytes after the footer are not written back)\n", name.c_str(), trailing);
            else
                std::printf("%s: identical\n", name.c_str());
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
        std::printf("%s: differs at offset %zu in %s (written %zu bytes, read %zu)\n", name.c_str(), at, LogValue(where).c_str(),
                    saved.size(), original);
        // A block written with another size than it was read with says most about why.
        const std::vector<uint32_t>& readSizes = doc.header.blockSizes;  // as loaded: saving leaves them
        for (size_t i = 0; i < savedOffsets.size() && i < readSizes.size(); ++i) {
            const size_t end = i + 1 < savedOffsets.size() ? savedOffsets[i + 1] : saved.size() - 8;
            const size_t written = end - savedOffsets[i];
            if (written != readSizes[i]) {
                std::printf("  block %zu (%s) is written with %zu bytes, read with %u\n", i,
                            LogValue(doc.header.GetBlockTypeName(static_cast<int64_t>(i))).c_str(), written, readSizes[i]);
                break;
            }
        }
    }
}

}  // namespace

void AddInfoCommand(CLI::App& app) {
    auto* cmd = app.add_subcommand("info", "Print, per file, the load result, version, block count and how many "
                                           "blocks are kept unread (unknown types).");
    auto args = std::make_shared<FileArgs>();
    cmd->add_option("files", args->files, "NIF files (regular files only: pipes and devices are refused)")
        ->required()
        ->check(CLI::ExistingFile);
    AddFileSizeOption(*cmd, args->maxFileSize);
    cmd->callback([args] { RunInfo(*args); });
}

void AddCheckCommand(CLI::App& app) {
    auto* cmd = app.add_subcommand("check", "Load each file, write it to memory and compare with the file: prints "
                                            "\"identical\" or where the bytes first differ.");
    auto args = std::make_shared<FileArgs>();
    cmd->add_option("files", args->files, "NIF files (regular files only: pipes and devices are refused)")
        ->required()
        ->check(CLI::ExistingFile);
    AddFileSizeOption(*cmd, args->maxFileSize);
    cmd->callback([args] { RunCheck(*args); });
}

}  // namespace kelvane::cli
