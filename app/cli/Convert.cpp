// `convert IN OUT`: one file down the road a batch run sends each of its files (load,
// conversion, clean-up, normals, stamp), written to a chosen path instead of in place.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "cli/Commands.h"
#include "core/ConsoleProgress.h"
#include "core/FileList.h"
#include "core/FileRead.h"
#include "core/Platform.h"
#include "core/SafeSave.h"
#include "optimize/LogLines.h"
#include "optimize/Road.h"

namespace kelvane::cli {
namespace {

struct ConvertArgs {
    std::string in, out;
    OptimizerOptions options;
    std::string maxFileSize;
    bool followOutputLinks = false;
};

void RunConvert(const ConvertArgs& a) {
    const Road road(a.options);
    RoadFile file(a.in);
    // The file's log lines, as a batch run would log them: errors on stderr.
    file.onLine = [](std::string line) {
        const bool error = logline::IsError(line);
        WriteStd(error ? StdStream::Error : StdStream::Out, line + "\n");
        std::fflush(error ? stderr : stdout);  // both streams in the order of the lines
    };
    std::vector<uint8_t> bytes;
    std::string why;
    const bool read = ReadNifFile(a.in, bytes, &why, true, FileSizeLimit(a.maxFileSize));
    road.Prepare(file, read ? &bytes : nullptr, why);
    if (file.doc && file.result.versionMismatch) {
        // Not this command's to convert: OUT gets the bytes as they are, and IN given as OUT
        // is left untouched.
        file.doc.reset();
        std::error_code ec;
        const bool same = std::filesystem::equivalent(PathFromUtf8(a.in), PathFromUtf8(a.out), ec);
        std::string copyError;
        if (same) {
            file.Log(logline::Info("'" + LogValue(a.in) + "' is left as it is."));
        } else if (WriteFileAtomically(a.out, bytes, {}, &copyError, {a.followOutputLinks})) {
            file.Log(logline::Info("Copied it as it is to '" + LogValue(a.out) + "'."));
        } else {
            if (copyError.rfind("a symbolic link;", 0) == 0) copyError += " (--follow-output-links writes through it)";
            file.Log(logline::Error("'" + LogValue(a.out) + "' could not be written: " + copyError + "."));
            ExitStatus() = 1;
        }
        file.Log(logline::Separator());
        return;
    }
    std::vector<uint8_t>().swap(bytes);  // the memory goes, not only the contents
    road.CleanSkin(file);
    road.Finish(file);
    std::string saveError;
    const bool written = file.output && WriteFileAtomically(a.out, *file.output, {}, &saveError, {a.followOutputLinks});
    road.Close(file, written);
    if (saveError.rfind("a symbolic link;", 0) == 0) saveError += " (--follow-output-links writes through it)";
    if (file.outcome == FileOutcome::SaveFailed && !saveError.empty())
        PrintError("kelvane-cli: '%s': %s\n", LogValue(a.out).c_str(), LogValue(saveError).c_str());
    if (file.outcome != FileOutcome::Saved) ExitStatus() = 1;
}

}  // namespace

void AddConvertCommand(CLI::App& app) {
    auto* cmd = app.add_subcommand(
        "convert",
        "Load IN, convert it for the chosen edition as a batch run does and write it to OUT (OUT may be "
        "IN: the file is replaced only after a complete write). A file already in the target edition, or of "
        "another game, is not converted: OUT becomes a copy of it as it is (nothing happens when OUT is IN).");
    auto a = std::make_shared<ConvertArgs>();
    AddOptionFlags(*cmd, a->options, false);
    cmd->add_option("IN", a->in, "Mesh to read")->required()->check(ExistingFileArg());
    cmd->add_option("OUT", a->out,
                    "Where to write the converted mesh (a symbolic link there is refused unless "
                    "--follow-output-links)")
        ->required();
    AddFileSizeOption(*cmd, a->maxFileSize);
    cmd->add_flag("--follow-output-links", a->followOutputLinks,
                  "When OUT is a symbolic link, replace the file it points to (a dangling link is refused always)");
    cmd->callback([a] { RunConvert(*a); });
}

}  // namespace kelvane::cli
