// kelvane-cli: the command-line front end over the same library the window uses.
#include <algorithm>

#include "cli/Commands.h"
#include "optimize/Options.h"

namespace kelvane::cli {

int& ExitStatus() {
    static int status = 0;
    return status;
}

}  // namespace kelvane::cli

int main(int argc, char** argv) {
    CLI::App app{"Kelvane: converts Skyrim NIF meshes between the old edition and the Special Edition.",
                 "kelvane-cli"};
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("kelvane-cli ") + kelvane::kKelvaneVersion +
                                          "\nLicence: MIT (the LICENSE file that comes with Kelvane).");
    kelvane::cli::AddInfoCommand(app);
    kelvane::cli::AddCheckCommand(app);
    kelvane::cli::AddCompareCommand(app);
    kelvane::cli::AddConvertCommand(app);
    kelvane::cli::AddOptimizeCommand(app);
    kelvane::cli::AddScanTexturesCommand(app);
    std::vector<std::string> words = kelvane::cli::JoinFlagValues(argc, argv);
    std::reverse(words.begin(), words.end());  // the order CLI11 takes a word list in
    try {
        app.parse(words);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }
    return kelvane::cli::ExitStatus();
}
