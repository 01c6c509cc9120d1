// `info` and `check`: what a file holds, and whether it is read and written faithfully.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "core/ConsoleProgress.h"
#include "core/Batch.h"
#include "core/FileList.h"
#include "core/FileRead.h"
#include "core/SafeSave.h"
#include "nif/Document.h"
#include "nif/RoundTrip.h"
#include "optimize/LogLines.h"
#include "optimize/Road.h"

namespace kelvane::cli {
namespace {

std::string VersionString(uint32_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", v >> 24, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    return buf;
}

// Both commands use this type, each with an instance of its own, so their options never mix.
struct FileArgs {
    std::vector<std::string> files;
    std::string maxFileSize;
};

/// Reads one named file; anything but a regular file (a FIFO, a device) is refused before a
/// byte is read, and so is a file over the size limit (said on the output).
bool ReadNamedFile(const std::string& path, std::vector<uint8_t>& bytes, uint64_t maxSize) {
    std::string why;
    if (ReadNifFile(path, bytes, &why, true, maxSize)) return true;
    PrintOut("%s: cannot be read: %s\n", LogValue(path).c_str(), LogValue(why).c_str());
    return false;
}

/// The load's result, or none when the file cannot be read (said on the output).
std::optional<LoadResult> LoadFile(const std::string& path, std::vector<uint8_t>& bytes, NifDocument& doc,
                                   uint64_t maxSize) {
    // An empty result keeps a file that could not be read apart from one that was read but did not
    // load, for which there is a result code to print.
    if (!ReadNamedFile(path, bytes, maxSize)) return std::nullopt;
    LoadOptions options;
    options.terrainFile = IsTerrainFile(path);
    return doc.Load(bytes, options);
}

void RunInfo(const FileArgs& args) {
    // One document serves all the files in turn, so the figures printed for a file rely on Load
    // replacing what the one before left.
    NifDocument doc;
    const uint64_t limit = FileSizeLimit(args.maxFileSize);
    for (const auto& path : args.files) {
        std::vector<uint8_t> bytes;
        const std::optional<LoadResult> loaded = LoadFile(path, bytes, doc, limit);
        // ReadNamedFile has already given the reason, so only the status is set. The remaining
        // files are still answered for.
        if (!loaded) {
            ExitStatus() = 1;
            continue;
        }
        const LoadResult r = *loaded;
        const NiFileVersion& v = doc.header.version;
        size_t unknown = 0;
        // Types the reader does not know are kept as blocks with this name, and that is how they
        // are counted.
        for (auto& b : doc.blockList)
            if (b->BlockName() == "NiUnknown") ++unknown;
        if (r == kLoadNotNif) {
            // No header was read: there is no version to tell.
            PrintOut("%s: %s (result %d)\n", LogValue(path).c_str(), LoadResultText(r), static_cast<int>(r));
            ExitStatus() = 1;
            continue;
        }
        // Also printed for a file whose load failed after its header was read, since the version
        // helps to tell why. The block count is then given as 0 instead of a partial figure.
        PrintOut("%s: %s (result %d), version %s user %u stream %u, %u blocks, %zu unknown\n", LogValue(path).c_str(),
                 LoadResultText(r), static_cast<int>(r), VersionString(v.fileVersion).c_str(), v.userVersion,
                 v.streamVersion, r == kLoadOk ? doc.NumBlocks() : 0u, unknown);
        if (r != kLoadOk) ExitStatus() = 1;
    }
}

// Names eight blocks at most, to keep the line short. Eight numbers are printed in full; a ninth
// is replaced by ", ...". An empty list gives an empty text.
std::string JoinBlocks(const std::vector<uint32_t>& blocks) {
    std::string list;
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (i == 8) return list + ", ...";
        list += (i ? ", " : "") + std::to_string(blocks[i]);
    }
    return list;
}

/// "identical", and what a normal save would change besides.
std::string IdenticalText(const RoundTripResult& r) {
    const FaithfulSaveNotes& n = r.notes;
    std::string text = "identical";
    // drops collects what would be left out and others what would be rewritten. The drops are
    // later joined into one phrase, so that the verb "drop" is said once.
    std::vector<std::string> drops, others;
    if (n.emptyRefs)
        drops.push_back(std::to_string(n.emptyRefs) + " empty reference" + (n.emptyRefs == 1 ? "" : "s") + " (block" +
                        (n.blocksWithEmptyRefs.size() == 1 ? " " : "s ") + JoinBlocks(n.blocksWithEmptyRefs) + ")");
    if (n.unusedStrings)
        drops.push_back(std::to_string(n.unusedStrings) + " unused string" + (n.unusedStrings == 1 ? "" : "s"));
    if (!r.blocksNormalisedOnLoad.empty())
        others.push_back("rewrite block" + std::string(r.blocksNormalisedOnLoad.size() == 1 ? " " : "s ") +
                         JoinBlocks(r.blocksNormalisedOnLoad) +
                         " as a normal load does (texture paths, triangles "
                         "past the vertices)");
    if (n.stringOrderKept) others.push_back("rebuild the string table in block order");
    if (n.maxStringLenKept) others.push_back("correct the string table's longest-length field");
    // At most two drops can have been added above, so joining a pair is enough; a third kind would
    // need a longer join here. The phrase goes to the front, before the rewrites.
    if (!drops.empty())
        others.insert(others.begin(), "drop " + (drops.size() == 2 ? drops[0] + " and " + drops[1] : drops[0]));
    // The first part gets the introduction, the last one " and ", those between a comma. Two empty
    // references in block 5 together with a kept string order read "identical; a normal save would
    // also drop 2 empty references (block 5) and rebuild the string table in block order".
    for (size_t i = 0; i < others.size(); ++i)
        text += (i == 0 ? "; a normal save would also " : i + 1 == others.size() ? " and " : ", ") + others[i];
    if (r.trailingBytes)
        text += " (" + std::to_string(r.trailingBytes) + " bytes after the footer are not written back)";
    return text;
}

// Every file gets its own line and the loop never stops early. One file that is unreadable, does
// not load or differs is enough to make the exit status 1.
void RunCheck(const FileArgs& args) {
    KeepFreedMemoryForReuse();
    const uint64_t limit = FileSizeLimit(args.maxFileSize);
    // One buffer for all the files: its pages are touched once, not once per file.
    std::vector<uint8_t> bytes;
    for (const auto& path : args.files) {
        const std::string name = LogValue(path);
        if (!ReadNamedFile(path, bytes, limit)) {
            ExitStatus() = 1;
            continue;
        }
        LoadOptions options;
        options.terrainFile = IsTerrainFile(path);
        const RoundTripResult r = CheckRoundTrip(bytes, options);
        // Without a successful load there is nothing to write back and compare, so the load result
        // is the answer.
        if (r.loadResult != kLoadOk) {
            PrintOut("%s: %s (result %d)\n", name.c_str(), LoadResultText(r.loadResult), r.loadResult);
            ExitStatus() = 1;
            continue;
        }
        // The notes on what a normal save would change are information only: the file still counts
        // as identical and the exit status is left alone.
        if (r.identical) {
            PrintOut("%s: %s\n", name.c_str(), IdenticalText(r).c_str());
            continue;
        }
        ExitStatus() = 1;
        std::string where;
        // The offset is counted within the part named, so it means something only together with
        // it. A block is given by number and type; whatever is neither a block nor the footer is
        // told as the header.
        switch (r.where) {
            case RoundTripResult::Where::Block:
                where = "at block " + std::to_string(r.block) + " (" + r.blockType + "), field offset " +
                        std::to_string(r.offset);
                break;
            case RoundTripResult::Where::Footer: where = "in the footer, at offset " + std::to_string(r.offset); break;
            default: where = "in the header, at offset " + std::to_string(r.offset); break;
        }
        // Both sizes are printed because they can differ, which shows whether bytes were gained or
        // lost on the way.
        PrintOut("%s: differs %s (written with %zu bytes, read with %zu)\n", name.c_str(), where.c_str(), r.writtenSize,
                 r.readSize);
    }
}

}  // namespace

void AddInfoCommand(CLI::App& app) {
    auto* cmd = app.add_subcommand("info",
                                   "Print, per file, the load result, version, block count and how many "
                                   "blocks are kept unread (unknown types).");
    // The callback's copy keeps the list alive after this function returns, while the options
    // still refer to it.
    auto args = std::make_shared<FileArgs>();
    // Each name is answered for in turn (a folder or a missing file too), not refused as a
    // whole command.
    cmd->add_option("files", args->files, "NIF files (regular files only: folders, pipes and devices are refused)")
        ->required();
    AddFileSizeOption(*cmd, args->maxFileSize);
    cmd->callback([args] { RunInfo(*args); });
}

void AddCheckCommand(CLI::App& app) {
    auto* cmd = app.add_subcommand(
        "check",
        "Load each file, write it to memory exactly as read and compare with the file: prints "
        "\"identical\" (with what a normal load and save would change besides: texture paths normalised, "
        "empty references and unused strings dropped, the string table rebuilt), or the first block, header or footer "
        "not written back "
        "as read and the offset in it (exit 1).");
    auto args = std::make_shared<FileArgs>();
    // No check for existence is attached, so that a missing file gets its own line from RunCheck
    // and the others are still checked.
    cmd->add_option("files", args->files, "NIF files (regular files only: folders, pipes and devices are refused)")
        ->required();
    AddFileSizeOption(*cmd, args->maxFileSize);
    cmd->callback([args] { RunCheck(*args); });
}

}  // namespace kelvane::cli
