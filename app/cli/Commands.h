// Sub-commands of kelvane-cli; each adds itself to the application.
#pragma once

#include <CLI/CLI.hpp>

namespace kelvane::cli {

/// Exit status of the program, set by whichever sub-command ran.
int& ExitStatus();

void AddInfoCommand(CLI::App& app);
void AddCheckCommand(CLI::App& app);
void AddConvertCommand(CLI::App& app);
void AddOptimizeCommand(CLI::App& app);
void AddScanTexturesCommand(CLI::App& app);
void AddRestoreCommand(CLI::App& app);

/// What `--help` says about exit statuses.
extern const char* kExitCodesHelp;

/// A short description of a load result, for messages.
const char* LoadResultText(int result);

}  // namespace kelvane::cli
