/*
 * Holds the window program's help and version texts and looks for the options that ask for them.
 * The first such option from the left decides the answer, which goes to the stream given, and the
 * caller exits with the status returned.
 */
#include "gui/CommandLine.h"

#include <cstring>
#include <string>

#include "optimize/Options.h"

namespace kelvane {

const char* WindowUsage() {
    return "Usage: kelvane [OPTIONS] [FOLDER]\n"
           "\n"
           "Opens the Kelvane window, which converts the Skyrim NIF meshes under a folder\n"
           "between the first release (stream 83) and the Special Edition (stream 100),\n"
           "in place, and cleans them on the way.\n"
           "\n"
           "  FOLDER            the folder of meshes to fill in\n"
           "  --reset-settings  forget the folders, options and window size kept from\n"
           "                    earlier starts (also in the window: Settings > Reset to Defaults)\n"
           "  -h, --help        print this help and exit\n"
           "  --version         print the version and the licence and exit\n"
           "\n"
           "kelvane-cli runs the same conversion without a window (kelvane-cli --help).\n";
}

const char* WindowVersionText() {
    // Built on the first call and kept until the program ends, so the pointer returned stays
    // valid.
    static const std::string text =
        std::string("kelvane ") + kKelvaneVersion + "\nLicence: MIT (the LICENSE file that comes with Kelvane).\n";
    return text.c_str();
}

std::optional<int> AnswerInfoOptions(int argc, const char* const* argv, std::ostream& out) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // What follows "--" is not an option: after it, even "--help" is passed over.
        if (std::strcmp(arg, "--") == 0) break;
        if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
            out << WindowUsage();
            return 0;
        }
        if (std::strcmp(arg, "--version") == 0) {
            out << WindowVersionText();
            return 0;
        }
    }
    // Other arguments, unknown options included, are left for the toolkit's start.
    return std::nullopt;
}

}  // namespace kelvane
