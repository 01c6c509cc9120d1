// `compare`: the geometry of two meshes side by side, shape by shape, with the largest
// difference of each field and whether it is within what the file forms allow.
#include <cmath>
#include <cstdio>

#include "cli/Commands.h"
#include "core/ConsoleProgress.h"
#include "core/FileList.h"
#include "core/FileRead.h"
#include "nif/Document.h"
#include "optimize/Compare.h"
#include "optimize/LogLines.h"

namespace kelvane::cli {
namespace {

/// Reads and loads one mesh as `info` does: anything but a regular file (a FIFO, a device)
/// is refused before a byte is read, and so is a file over the size limit.
bool LoadMesh(const std::string& path, NifDocument& doc, uint64_t maxSize) {
    std::vector<uint8_t> bytes;
    std::string why;
    if (!ReadNifFile(path, bytes, &why, true, maxSize)) {
        PrintError("%s\n", logline::Error("'" + LogValue(path) + "' cannot be read: " + why + ".").c_str());
        return false;
    }
    LoadOptions options;
    const std::string ext = LowerExtensionOf(path);
    // The extension alone decides this, since the option has to be set before the load. The
    // comparison works in any case because the extension comes lowered.
    options.terrainFile = ext == "bto" || ext == "btr";
    const LoadResult r = doc.Load(bytes, options);
    // The reason is printed here, where the path and the result are known, so RunCompare only has
    // to set the exit status.
    if (r != kLoadOk)
        PrintError("%s\n",
                   logline::Error("Failed to load '" + LogValue(path) + "': " + LoadResultText(r) + ".").c_str());
    return r == kLoadOk;
}

// Three significant digits are kept: 0.0123456 becomes "0.0123". An infinite difference or
// tolerance has no useful figure and becomes "all".
std::string Number(double v) {
    if (std::isinf(v)) return "all";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3g", v);
    return buf;
}

void RunCompare(const std::string& a, const std::string& b, const std::string& maxFileSize) {
    NifDocument first, second;
    const uint64_t limit = FileSizeLimit(maxFileSize);
    // The second mesh is not read when the first fails. The exit status is then 1, the same as for
    // a difference, and only the message tells the two apart.
    if (!LoadMesh(a, first, limit) || !LoadMesh(b, second, limit)) {
        ExitStatus() = 1;
        return;
    }
    // The order of the arguments has a meaning: the first is the original, so missing holds names
    // found only there and extra holds names found only in the second.
    const Comparison c = CompareShapes(CaptureShapes(first), CaptureShapes(second));
    for (const auto& name : c.missing) PrintOut("shape '%s': only in %s\n", name.c_str(), a.c_str());
    for (const auto& name : c.extra) PrintOut("shape '%s': only in %s\n", name.c_str(), b.c_str());
    for (const ShapeComparison& s : c.shapes) {
        PrintOut("shape '%s': %s\n", s.name.c_str(), s.Within() ? "within the tolerances" : "DIFFERS");
        for (const FieldDifference& f : s.fields) {
            // Every field is listed, also those within their tolerance. The note at the end is a
            // temporary string that lives until this call is complete; a pointer to it kept in a
            // variable beforehand would dangle. Three values over the tolerance give "beyond (3)".
            PrintOut("  %-20s largest %-8s tolerance %-8s%s\n", f.field.c_str(), Number(f.largest).c_str(),
                     Number(f.tolerance).c_str(),
                     !f.judged    ? "  (computed afresh: not judged)"
                     : f.Within() ? ""
                                  : ("  beyond (" + std::to_string(f.beyond) + ")").c_str());
        }
    }
    // The exit status follows the verdict of the whole comparison, not the lines printed above.
    if (!c.Within()) {
        PrintOut("differs: %s\n", c.FirstFailure().c_str());
        ExitStatus() = 1;
    } else {
        PrintOut("same geometry within the tolerances\n");
    }
}

}  // namespace

void AddCompareCommand(CLI::App& app) {
    auto* cmd = app.add_subcommand(
        "compare",
        "Compare the shapes of two meshes (say an original and its conversion) by name: vertex count, positions, "
        "triangles, UVs, normals, tangents, colours, bones, skin weights, partition triangles and body parts. Prints "
        "the largest difference of each field; exit 1 when any is beyond what the file forms allow (exact for full "
        "floats, half a step for half floats, 0.8 degrees for byte-packed normals and tangents). A is taken as the "
        "original: tangents B gained are no difference.");
    // The options store into these strings after this function has returned, so the callback holds
    // shared copies to keep them alive. They are dereferenced only when it runs, once parsing has
    // filled them.
    auto a = std::make_shared<std::string>(), b = std::make_shared<std::string>(),
         size = std::make_shared<std::string>();
    cmd->add_option("A", *a, "First mesh")->required()->check(ExistingFileArg());
    cmd->add_option("B", *b, "Second mesh")->required()->check(ExistingFileArg());
    AddFileSizeOption(*cmd, *size);
    cmd->callback([a, b, size] { RunCompare(*a, *b, *size); });
}

}  // namespace kelvane::cli
