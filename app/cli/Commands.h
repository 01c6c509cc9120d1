// Sub-commands of kelvane-cli; each adds itself to the application.
#pragma once

#include <CLI/CLI.hpp>

#include "optimize/Options.h"

namespace kelvane::cli {

/// Exit status of the program, set by whichever sub-command ran.
int& ExitStatus();

void AddInfoCommand(CLI::App& app);
void AddCheckCommand(CLI::App& app);
void AddConvertCommand(CLI::App& app);
void AddOptimizeCommand(CLI::App& app);
void AddScanTexturesCommand(CLI::App& app);

/// Adds a flag for every option of the options table to `cmd`, writing into `options`
/// (which must outlive the parse): all of them for a batch run over a folder, the ones
/// that concern one file otherwise.
void AddOptionFlags(CLI::App& cmd, OptimizerOptions& options, bool batch);

/// A short description of a load result, for messages.
const char* LoadResultText(int result);

}  // namespace kelvane::cli
