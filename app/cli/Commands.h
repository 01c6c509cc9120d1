// Sub-commands of kelvane-cli; each adds itself to the application.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "optimize/Options.h"

namespace kelvane::cli {

/// Exit status of the program, set by whichever sub-command ran.
int& ExitStatus();

void AddInfoCommand(CLI::App& app);
void AddCheckCommand(CLI::App& app);
void AddCompareCommand(CLI::App& app);
void AddConvertCommand(CLI::App& app);
void AddOptimizeCommand(CLI::App& app);
void AddScanTexturesCommand(CLI::App& app);
void AddFixTexturesCommand(CLI::App& app);
void AddRestoreCommand(CLI::App& app);
void AddArchiveCommand(CLI::App& app);

/// What `--help` says about exit statuses.
extern const char* kExitCodesHelp;

/// CLI::ExistingFile and CLI::ExistingDirectory for UTF-8 arguments (CLI11's own read a
/// name in the narrow code page on Windows, where most non-ASCII names are lost).
const CLI::Validator& ExistingFileArg();
const CLI::Validator& ExistingFolderArg();

/// Adds a flag for every option of the options table to `cmd`, writing into `options`
/// (which must outlive the parse): all of them for a batch run over a folder, the ones
/// that concern one file otherwise.
void AddOptionFlags(CLI::App& cmd, OptimizerOptions& options, bool batch);

/// The words after the program name, with a number that follows a flag taking an optional
/// number ("--smooth-normals 30") joined to it ("--smooth-normals=30"), so that such a flag
/// takes its value in every spelling and never a folder or file name that follows it.
std::vector<std::string> JoinFlagValues(int argc, const char* const* argv);

/// Adds `--max-file-size SIZE` (checked: a number with an optional K, M or G) to `cmd`;
/// an empty `text` after the parse means the default.
void AddFileSizeOption(CLI::App& cmd, std::string& text);
/// The limit `text` gives (the default when empty).
uint64_t FileSizeLimit(const std::string& text);

}  // namespace kelvane::cli
