// The options of a run, and the one table that describes them: the command line, the
// window's controls and the log's options header are all built from it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "nif/Stream.h"

namespace kelvane {

/// The program's own version, as it appears in the window title and the logs.
inline constexpr const char* kKelvaneVersion = "3.0.7";

enum class TargetGame : int32_t {
    SSE = 0,  ///< the Special Edition (stream 100)
    LE = 1,  ///< the old edition (stream 83)
};

/// Whether converted shapes become dynamic ones (BSDynamicTriShape), as head parts need.
enum class HeadPartsMode : int32_t {
    Auto = 0,  ///< decided per file from its path and content (optimize/HeadParts.h)
    On = 1,  ///< every file is a head part ("Head Parts Only")
    Off = 2,  ///< no file is
};

/// What one run does with its files. A new record holds the defaults of the options table.
struct OptimizerOptions {
    OptimizerOptions();

    std::string folder;  ///< UTF-8; batch runs only
    bool subDirs;
    bool smoothNormals;
    int32_t smoothAngle;  ///< degrees
    bool smoothSeamNormals;
    HeadPartsMode headParts;
    bool removeParallax;  ///< turn parallax lighting shaders into default ones
    bool cleanSkinning;
    bool calcBounds;  ///< skinned shapes keep the sphere computed from their vertices
    bool writeLog;
    /// Each file's new bytes are loaded again and compared with the file as it was read
    /// before they may replace it.
    bool verify;
    TargetGame targetGame;
    bool preview;  ///< do everything but write
    bool keepLinks;  ///< rewrite a file with hard links through the link
    bool force;  ///< rewrite read-only files too

    /// File version 0x14020007, user 12, stream 100 or 83 for the target edition; another
    /// value of `targetGame` gives file version 0xFFFFFFFF, which nothing converts to.
    NiFileVersion TargetVersion() const;
};

enum class OptionKind {
    Switch,  ///< on or off
    Number,  ///< a whole number in [min, max], belonging to the switch named `under`
    Choice,  ///< one of `choices`; the field holds the choice's index
};

struct OptionChoice {
    const char* word;  ///< on the command line, compared without regard to case
    const char* label;  ///< the window's
    const char* tooltip;  ///< the window's
    const char* logWord;  ///< in the log's options header
};

/// One option, described once.
struct OptionInfo {
    const char* key = "";  ///< the option's name in code and in tests
    OptionKind kind = OptionKind::Switch;
    /// The command-line word without its dashes. A switch that is on by default is turned
    /// off by it ("no-subdirs"); one that is off by default is turned on by it. A number
    /// takes the word of its switch, as that switch's optional value ("--smooth-normals=30").
    const char* flag = "";
    const char* help = "";  ///< command-line help
    const char* label = "";  ///< the window's label
    const char* tooltip = "";  ///< the window's tooltip; empty for none
    const char* logLabel = "";  ///< the name in the log's options header; empty: not listed
    /// Only for batch runs over a folder (`optimize` and the window), not for one file.
    bool batchOnly = false;
    /// A number, or a switch shown and logged only while another one is on: that switch's key.
    const char* under = "";
    int32_t defaultValue = 0;  ///< 0 or 1 for a switch; the index of a choice
    int32_t min = 0, max = 1;
    std::span<const OptionChoice> choices = {};
    bool OptimizerOptions::*boolField = nullptr;
    int32_t OptimizerOptions::*intField = nullptr;
    /// A choice's field, read and written as the index of the choice.
    int32_t (*getChoice)(const OptimizerOptions&) = nullptr;
    void (*setChoice)(OptimizerOptions&, int32_t) = nullptr;
    /// The choice a choice's flag stands for when no word of `choices` follows it (-1: a
    /// word must follow): "--head-parts" alone means "--head-parts=on".
    int32_t bareChoice = -1;

    int32_t Get(const OptimizerOptions& o) const;
    void Set(OptimizerOptions& o, int32_t value) const;
};

/// Every option, in the order of the log's options header.
std::span<const OptionInfo> OptionTable();
/// The entry of `key`; aborts on a key that is not in the table (a programming error).
const OptionInfo& FindOption(const char* key);

}  // namespace kelvane
