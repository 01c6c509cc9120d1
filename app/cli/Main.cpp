// kelvane-cli: the command-line front end over the same library the window uses.
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "cli/Commands.h"
#include "core/Platform.h"
#include "optimize/Options.h"

namespace kelvane::cli {

int& ExitStatus() {
    static int status = 0;
    return status;
}

namespace {

CLI::Validator PathCheck(std::filesystem::file_type want, const char* name, const char* missing, const char* problem) {
    return CLI::Validator(
        [want, missing, problem](std::string& arg) -> std::string {
            std::error_code error;
            const auto type = std::filesystem::status(kelvane::PathFromUtf8(arg), error).type();
            if (type == want) return {};
            if (type == std::filesystem::file_type::not_found || type == std::filesystem::file_type::none)
                return std::string(missing) + arg;
            return std::string(problem) + arg;
        },
        name);
}

}  // namespace

const CLI::Validator& ExistingFileArg() {
    static const CLI::Validator check =
        PathCheck(std::filesystem::file_type::regular, "FILE", "File does not exist: ", "Not a regular file: ");
    return check;
}

const CLI::Validator& ExistingFolderArg() {
    static const CLI::Validator check =
        PathCheck(std::filesystem::file_type::directory, "DIR", "Directory does not exist: ",
                  "Directory is actually a file: ");
    return check;
}

}  // namespace kelvane::cli

int main(int argc, char** argv) {
    CLI::App app{"Kelvane: converts Skyrim NIF meshes between the old edition and the Special Edition.",
                 "kelvane-cli"};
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
    kelvane::cli::AddScanTexturesCommand(app);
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
        return app.exit(e);
    }
    return kelvane::cli::ExitStatus();
}
