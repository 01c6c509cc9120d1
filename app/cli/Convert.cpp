// `convert IN OUT`: one file down the road a batch run sends each of its files (load,
// conversion, clean-up, normals, stamp), written to a chosen path instead of in place.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "cli/Commands.h"
#include "core/FileList.h"
#include "core/SafeSave.h"
#include "optimize/LogLines.h"
#include "optimize/Road.h"

namespace kelvane::cli {
namespace {

struct ConvertArgs {
    std::string in, out;
    OptimizerOptions options;
};

/// Writes `bytes` to `path` so that the path holds the old bytes or all of the new ones.
/// A path that does not exist yet is created empty first, and removed again on failure.
bool WriteOutput(const std::string& path, const std::vector<uint8_t>& bytes) {
    struct stat st {};
    const bool existed = ::stat(path.c_str(), &st) == 0;
    if (!existed) {
        std::ofstream create(path, std::ios::binary);
        if (!create) return false;
    }
    if (ReplaceFileContents(path, bytes)) return true;
    if (!existed) std::remove(path.c_str());
    return false;
}

void RunConvert(const ConvertArgs& a) {
    const Road road(a.options);
    RoadFile file(a.in);
    // The file's log lines, as a batch run would log them: errors on stderr.
    file.onLine = [](std::string line) {
        std::FILE* to = logline::IsError(line) ? stderr : stdout;
        std::fprintf(to, "%s\n", line.c_str());
        std::fflush(to);  // both streams in the order of the lines
    };
    std::vector<uint8_t> bytes;
    const bool read = ReadFileBytes(a.in, bytes, Links::Follow);
    road.Prepare(file, read ? &bytes : nullptr);
    bytes = {};
    road.CleanSkin(file);
    road.Finish(file);
    road.Close(file, file.output && WriteOutput(a.out, *file.output));
    if (file.outcome == FileOutcome::LoadFailed)
        std::fprintf(stderr, "kelvane-cli: '%s': %s\n", a.in.c_str(),
                     read ? LoadResultText(file.loadResult) : "cannot be read");
    if (file.outcome != FileOutcome::Saved || file.result.versionMismatch) ExitStatus() = 1;
}

}  // namespace

void AddConvertCommand(CLI::App& app) {
    auto* cmd = app.add_subcommand(
        "convert", "Load IN, convert it for the chosen edition as a batch run does and write it to OUT (OUT may be "
                   "IN: the file is replaced only after a complete write).");
    auto a = std::make_shared<ConvertArgs>();
    AddOptionFlags(*cmd, a->options, false);
    cmd->add_option("IN", a->in, "Mesh to read")->required()->check(CLI::ExistingFile);
    cmd->add_option("OUT", a->out, "Where to write the converted mesh")->required();
    cmd->callback([a] { RunConvert(*a); });
}

}  // namespace kelvane::cli
