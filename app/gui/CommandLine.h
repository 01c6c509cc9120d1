// The window program's own options, answered before the toolkit starts so that
// `kelvane --help` and `kelvane --version` work without a display.
#pragma once

#include <optional>
#include <ostream>

namespace kelvane {

/// What `kelvane --help` prints.
const char* WindowUsage();
/// What `kelvane --version` prints: the version and the licence.
const char* WindowVersionText();

/// Looks for --help (-h) and --version before the first "--"; prints the answer to `out`
/// and gives the exit status when one is there, nothing otherwise.
std::optional<int> AnswerInfoOptions(int argc, const char* const* argv, std::ostream& out);

}  // namespace kelvane
