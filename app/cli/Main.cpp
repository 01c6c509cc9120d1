// kelvane-cli: the command-line front end over the same library the window uses.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "cli/Commands.h"
#include "optimize/Options.h"
#include "core/Platform.h"
#include "core/SafeSave.h"

namespace kelvane::cli {

int& ExitStatus() {
    static int status = 0;
    return status;
}

void AddFileSizeOption(CLI::App& cmd, std::string& text) {
    cmd.add_option("--max-file-size", text,
                   "Refuse files larger than SIZE before reading them (bytes, or with K, M or G; default " +
                       SizeText(kDefaultMaxFileSize) + ")")
        ->type_name("SIZE")
        ->check(CLI::Validator(
            [](std::string& value) {
                uint64_t bytes = 0;
                return ParseSize(value, bytes) ? std::string() : "not a size: " + value + " (e.g. 256M, 1G, 65536)";
            },
            "SIZE"));
}

uint64_t FileSizeLimit(const std::string& text) {
    uint64_t bytes = kDefaultMaxFileSize;
    if (!text.empty()) (void)ParseSize(text, bytes);
    return bytes;
}

namespace {

/// CLI11's own checks, with the name read as UTF-8: a name that cannot be examined is
/// missing; a file is anything that is there and not a folder.
CLI::Validator PathCheck(bool folder) {
    return CLI::Validator(
        [folder](std::string& arg) -> std::string {
            std::error_code error;
            const auto type = std::filesystem::status(PathFromUtf8(arg), error).type();
            if (error || type == std::filesystem::file_type::not_found) {
                // Say what is there when it is a link that leads nowhere.
                std::error_code linkError;
                const bool link = std::filesystem::is_symlink(PathFromUtf8(arg), linkError);
                const char* what = folder ? "Directory" : "File";
                if (link && error == std::errc::too_many_symbolic_link_levels)
                    return std::string(what) + " is a symbolic link loop: " + arg;
                if (link) return std::string(what) + " is a dangling symbolic link: " + arg;
                return std::string(what) + " does not exist: " + arg;
            }
            const bool isFolder = type == std::filesystem::file_type::directory;
            if (folder && !isFolder) return "Directory is actually a file: " + arg;
            if (!folder && isFolder) return "File is actually a directory: " + arg;
            return {};
        },
        folder ? "DIR" : "FILE");
}

}  // namespace

const CLI::Validator& ExistingFileArg() {
    static const CLI::Validator check = PathCheck(false);
    return check;
}

const CLI::Validator& ExistingFolderArg() {
    static const CLI::Validator check = PathCheck(true);
    return check;
}

const char* kExitCodesHelp =
    "Exit status: 0 all done; 1 some file failed (or scan-textures listed a texture, or restore refused or "
    "failed a file); 2 usage error; 130, 143 or 129 interrupted by Ctrl-C, SIGTERM or SIGHUP (the files in "
    "hand are finished first).";

}  // namespace kelvane::cli

int main(int argc, char** argv) {
    CLI::App app{"Kelvane: converts Skyrim NIF meshes between the old edition and the Special Edition.", "kelvane-cli"};
    app.footer(kelvane::cli::kExitCodesHelp);
    app.require_subcommand(1);
    // Options are "-x" and "--name" everywhere: on Windows CLI11 would also take "/x", and a
    // path such as "/meshes/a.nif" would then be read as an option. Sub-commands inherit this.
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", std::string("kelvane-cli ") + kelvane::kKelvaneVersion +
                                          "\nLicence: MIT (the LICENSE file that comes with Kelvane).");
    kelvane::cli::AddInfoCommand(app);
    kelvane::cli::AddCheckCommand(app);
    kelvane::cli::AddCompareCommand(app);
    kelvane::cli::AddConvertCommand(app);
    kelvane::cli::AddOptimizeCommand(app);
    kelvane::cli::AddRestoreCommand(app);
    kelvane::cli::AddScanTexturesCommand(app);
    kelvane::cli::AddArchiveCommand(app);
    kelvane::cli::AddFixTexturesCommand(app);
    // Arguments as UTF-8 on every system (on Windows from the wide command line).
    const std::vector<std::string> utf8 = kelvane::Utf8Arguments(argc, argv);
    std::vector<const char*> utf8Argv;
    for (const auto& arg : utf8) utf8Argv.push_back(arg.c_str());
    std::vector<std::string> words = kelvane::cli::JoinFlagValues(static_cast<int>(utf8Argv.size()), utf8Argv.data());
    std::reverse(words.begin(), words.end());  // the order CLI11 takes a word list in
    kelvane::PrepareConsole();
    try {
        app.parse(words);
    } catch (const CLI::ParseError& e) {
        // Help and version end with 0; every other parser code (105 for a failed check, 106
        // for an unknown option, 109 for extra arguments, ...) is a usage error.
        std::ostringstream out, err;
        const int code = app.exit(e, out, err);
        kelvane::WriteStd(kelvane::StdStream::Out, out.str());
        kelvane::WriteStd(kelvane::StdStream::Error, err.str());
        return code == 0 ? 0 : 2;
    }
    return kelvane::cli::ExitStatus();
}
