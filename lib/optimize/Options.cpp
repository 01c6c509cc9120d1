/*
 * Holds the table of run options and the code that moves values between a table entry and an
 * options record. An entry reaches its field through a member pointer (bool or int) or, for the
 * enum fields, through a pair of accessor functions, so callers can treat each option as a plain
 * int32_t. The constructor walks the same table to fill a new record, which makes the table the
 * source of the defaults as well as of the texts. The target edition chosen through it is turned
 * into a file version at the end.
 */
#include "optimize/Options.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace kelvane {
namespace {

// The order must follow the values of TargetGame, because the field's number is used as the index
// here: entry 0 is SSE, entry 1 is LE.
constexpr OptionChoice kTargets[] = {
    {"sse", "SSE", "Chooses the target version for SSE.", "SSE"},
    {"le", "LE", "Chooses the target version for LE.", "LE"},
};

// Indexed by HeadPartsMode, so the order is Auto (0), On (1), Off (2). Moving a row would make a
// word on the command line select another mode than the one it describes.
constexpr OptionChoice kHeadParts[] = {
    {"auto", "Automatic",
     "each file is checked for head parts (a face-generation geometry folder, face or hair tint and eye "
     "shaders, head-part body slots); the log says why a file is taken for one.",
     "Auto"},
    {"on", "Every file",
     "every file is a head part: use this for ONLY head parts, such as head, ear, mouth and hair "
     "meshes.",
     "Yes"},
    {"off", "Never", "no file is treated as a head part.", "No"},
};

// The member pointer is a template argument, so each enum field gets a plain function of its own.
// That lets fields of different enum types share one function pointer type in the table, which a
// member pointer could not do.
template <auto Field>
int32_t GetChoice(const OptimizerOptions& o) {
    return static_cast<int32_t>(o.*Field);
}
// The counterpart of GetChoice. `o.*Field` is an lvalue, so decltype yields a reference type; the
// reference is stripped to get the enum type for the cast. The value is not compared with the list
// of choices.
template <auto Field>
void SetChoice(OptimizerOptions& o, int32_t value) {
    o.*Field = static_cast<std::remove_reference_t<decltype(o.*Field)>>(value);
}

// The order of the entries is the order in which OptionTable() hands them out. Each entry sets
// boolField, intField or both choice accessors. An entry without a defaultValue starts at 0, so
// smoothNormals, preview, keepLinks and force begin switched off. For a choice, `max` is the last
// index of its list: 2 for the three head-part modes, 1 for the two targets. smoothNormals and
// smoothAngle share one flag, so a flag alone does not identify an entry, while the key does.
constexpr OptionInfo kOptions[] = {
    {.key = "subDirs",
     .kind = OptionKind::Switch,
     .flag = "no-subdirs",
     .help = "Only the folder's own files, not those of its sub-folders",
     .label = "Sub Directories",
     .tooltip = "All files in the sub directories of the selected folder are processed as well.",
     .logLabel = "Sub Directories",
     .batchOnly = true,
     .defaultValue = 1,
     .boolField = &OptimizerOptions::subDirs},
    {.key = "smoothNormals",
     .kind = OptionKind::Switch,
     .flag = "smooth-normals",
     .help = "Recompute smooth normals, across edges up to DEGREES (0 to 180, default 60); DEGREES may follow "
             "as =DEGREES or as the next word",
     .label = "Smooth Normals",
     .tooltip = "Recomputes smooth normals across edges whose faces meet at no more than Max. Degrees.",
     .logLabel = "Smooth Normals",
     .boolField = &OptimizerOptions::smoothNormals},
    {.key = "smoothAngle",
     .kind = OptionKind::Number,
     .flag = "smooth-normals",
     .label = "Max. Degrees",
     .tooltip = "The largest angle, in degrees (0 to 180), between two faces whose shared edge is smoothed.",
     .logLabel = "Smooth Angle",
     .under = "smoothNormals",
     .defaultValue = 60,
     .min = 0,
     .max = 180,
     .intField = &OptimizerOptions::smoothAngle},
    {.key = "smoothSeamNormals",
     .kind = OptionKind::Switch,
     .flag = "no-seam-smoothing",
     .help = "With --smooth-normals, do not smooth across UV seams",
     .label = "Smooth Seam Normals",
     .tooltip = "Smooths normals across UV seams too, so a seam does not show as a hard edge.",
     .logLabel = "Smooth Seam Normals",
     .under = "smoothNormals",
     .defaultValue = 1,
     .boolField = &OptimizerOptions::smoothSeamNormals},
    {.key = "headParts",
     .kind = OptionKind::Choice,
     .flag = "head-parts",
     .help = "Head parts (heads, hair, eyes, brows, ears, mouths) become dynamic shapes: auto (default) decides per "
             "file from its folder (facegendata/facegeom) and content (face or hair tint or eye shaders, head-part "
             "body slots) and logs why; on treats every file as one (\"Head Parts Only\"; the flag alone means "
             "on); off treats none as one",
     .label = "Head Parts",
     .tooltip = "Head parts (heads, hair, eyes, brows, ears, mouths) get dynamic shapes, as the game needs.",
     .logLabel = "Head Parts Only",
     .defaultValue = static_cast<int32_t>(HeadPartsMode::Auto),
     .max = 2,
     .choices = kHeadParts,
     .getChoice = &GetChoice<&OptimizerOptions::headParts>,
     .setChoice = &SetChoice<&OptimizerOptions::headParts>,
     .bareChoice = static_cast<int32_t>(HeadPartsMode::On)},
    {.key = "cleanSkinning",
     .kind = OptionKind::Switch,
     .flag = "no-clean-skinning",
     .help = "Leave skinning data as it is",
     .label = "Clean Skinning",
     .tooltip = "Rebuilds the skinning data of skinned meshes from their own bones and computes their bounds.",
     .logLabel = "Clean Skinning",
     .defaultValue = 1,
     .boolField = &OptimizerOptions::cleanSkinning},
    {.key = "calcBounds",
     .kind = OptionKind::Switch,
     .flag = "no-bounds",
     .help = "Keep the stored bounding spheres of skinned meshes",
     .label = "Calculate Bounds",
     .tooltip = "Calculates new bounding spheres for meshes.",
     .logLabel = "Calc Bounds",
     .defaultValue = 1,
     .boolField = &OptimizerOptions::calcBounds},
    {.key = "removeParallax",
     .kind = OptionKind::Switch,
     .flag = "keep-parallax",
     .help = "Keep parallax flags and textures",
     .label = "Remove Parallax",
     .tooltip = "Removes parallax flags and textures from modded Skyrim meshes.",
     .logLabel = "Remove Parallax",
     .defaultValue = 1,
     .boolField = &OptimizerOptions::removeParallax},
    {.key = "writeLog",
     .kind = OptionKind::Switch,
     .flag = "no-log",
     .help = "Write no log file",
     .label = "Write Log",
     .tooltip = "Toggles writing of a log file with information about the optimization process.",
     .batchOnly = true,
     .defaultValue = 1,
     .boolField = &OptimizerOptions::writeLog},
    {.key = "verify",
     .kind = OptionKind::Switch,
     .flag = "no-verify",
     .help = "Write files without loading them again and comparing their shapes with the file as it was read "
             "(vertices, triangles, UVs, normals, tangents, skin weights, partitions)",
     .label = "Verify Saves",
     .tooltip = "Loads every new file again before it replaces the old one and compares its shapes with the "
                "original; a file that disagrees is not written.",
     .logLabel = "Verify Saves",
     .defaultValue = 1,
     .boolField = &OptimizerOptions::verify},
    {.key = "targetGame",
     .kind = OptionKind::Choice,
     .flag = "target",
     .help = "Target edition: sse (Special Edition, stream 100) or le (old edition, stream 83), in any case",
     .logLabel = "Target Game",
     .defaultValue = static_cast<int32_t>(TargetGame::SSE),
     .max = 1,
     .choices = kTargets,
     .getChoice = &GetChoice<&OptimizerOptions::targetGame>,
     .setChoice = &SetChoice<&OptimizerOptions::targetGame>},
    // How a batch run writes; not listed among the options of the log, which names them
    // in lines of their own when they are on.
    {.key = "preview",
     .kind = OptionKind::Switch,
     .flag = "dry-run",
     .help = "Preview: do everything but write; the log and the report say per file what would change",
     .label = "Preview",
     .tooltip = "Does everything but write: the log says per file what would change.",
     .batchOnly = true,
     .boolField = &OptimizerOptions::preview},
    {.key = "keepLinks",
     .kind = OptionKind::Switch,
     .flag = "keep-links",
     .help = "Rewrite a file with several hard links through the link, so all its names see the new bytes (not "
             "atomic); by default the rewrite gives the file its own copy and says so in the log",
     .label = "Write through hard links",
     .tooltip = "A file with several hard links is rewritten through the link, so all its names see the new "
                "bytes (not in one step); otherwise the rewrite gives the file its own copy.",
     .batchOnly = true,
     .boolField = &OptimizerOptions::keepLinks},
    {.key = "force",
     .kind = OptionKind::Switch,
     .flag = "force",
     .help = "Rewrite read-only files too, keeping their read-only attribute (Windows) or permission bits "
             "(Linux; a file of another user becomes yours unless you may give files away); by default they "
             "are skipped",
     .label = "Rewrite read-only files",
     .tooltip = "Read-only files are rewritten too and keep their read-only attribute or permission bits; "
                "otherwise they are skipped.",
     .batchOnly = true,
     .boolField = &OptimizerOptions::force},
};

}  // namespace

// Tries the kinds of field in turn: a switch reads as 0 or 1, a number as it stands, a choice as
// its index. The accessor is called without a null check, so an entry with neither member pointer
// must supply it.
int32_t OptionInfo::Get(const OptimizerOptions& o) const {
    if (boolField) return o.*boolField ? 1 : 0;
    if (intField) return o.*intField;
    return getChoice(o);
}

// Takes the same path as Get. A switch turns on for any value but 0, so 2 reads back as 1. `min`
// and `max` are not applied here: a smoothAngle of 200 would be stored as 200, so the caller has
// to check the range first.
void OptionInfo::Set(OptimizerOptions& o, int32_t value) const {
    if (boolField)
        o.*boolField = value != 0;
    else if (intField)
        o.*intField = value;
    else
        setChoice(o, value);
}

// The span views a constant array with static lifetime, so it and references to its entries stay
// valid for the whole run.
std::span<const OptionInfo> OptionTable() { return kOptions; }

// Compares the text of the keys, not the pointers, and takes the first match; the comparison is
// case-sensitive, and `key` must not be null.
const OptionInfo& FindOption(const char* key) {
    for (const OptionInfo& o : kOptions)
        if (std::strcmp(o.key, key) == 0) return o;
    // The function returns a reference and so has no value for "not found"; a misspelt key stops
    // the program here.
    std::abort();
}

// The bool, number and enum members have no initialisers in the struct, so this loop is what gives
// them a value. A new member of these types needs a table entry, or it stays uninitialised.
// `folder` has no entry and starts as an empty string. As examples, subDirs becomes true from 1,
// smoothAngle 60, and headParts Auto from 0.
OptimizerOptions::OptimizerOptions() {
    for (const OptionInfo& o : kOptions) o.Set(*this, o.defaultValue);
}

// The switch has no default case, so a number outside the enum, which Set can store, falls through
// to the code below it.
NiFileVersion OptimizerOptions::TargetVersion() const {
    switch (targetGame) {
        case TargetGame::SSE: return SkyrimVersion(100);
        case TargetGame::LE: return SkyrimVersion(83);
    }
    // A value that is neither SSE nor LE must not pass for a real target, so the file version is
    // overwritten with one that matches no supported edition.
    NiFileVersion none;
    none.fileVersion = 0xFFFFFFFF;
    return none;
}

}  // namespace kelvane
