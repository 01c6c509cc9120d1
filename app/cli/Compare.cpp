// `compare`: the geometry of two meshes side by side, shape by shape, with the largest
// difference of each field and whether it is within what the file forms allow.
#include <cstdio>
#include <fstream>
#include <iterator>

#include "cli/Commands.h"
#include "core/ConsoleProgress.h"
#include "core/FileList.h"
#include "nif/Document.h"
#include "optimize/Compare.h"
#include "optimize/LogLines.h"

namespace kelvane::cli {
namespace {

bool LoadMesh(const std::string& path, NifDocument& doc) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes;
    if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    LoadOptions options;
    const std::string ext = LowerExtensionOf(path);
    options.terrainFile = ext == "bto" || ext == "btr";
    const LoadResult r = in && !in.bad() ? doc.Load(bytes, options) : kLoadNotNif;
    if (r != kLoadOk)
        PrintError("%s\n",
                   logline::Error("Failed to load '" + LogValue(path) + "': " + LoadResultText(r) + ".").c_str());
    return r == kLoadOk;
}

std::string Number(double v) {
    if (std::isinf(v)) return "all";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3g", v);
    return buf;
}

void RunCompare(const std::string& a, const std::string& b) {
    NifDocument first, second;
    if (!LoadMesh(a, first) || !LoadMesh(b, second)) {
        ExitStatus() = 1;
        return;
    }
    const Comparison c = CompareShapes(CaptureShapes(first), CaptureShapes(second));
    for (const auto& name : c.missing) PrintOut("shape '%s': only in %s\n", name.c_str(), a.c_str());
    for (const auto& name : c.extra) PrintOut("shape '%s': only in %s\n", name.c_str(), b.c_str());
    for (const ShapeComparison& s : c.shapes) {
        PrintOut("shape '%s': %s\n", s.name.c_str(), s.Within() ? "within the tolerances" : "DIFFERS");
        for (const FieldDifference& f : s.fields) {
            PrintOut("  %-20s largest %-8s tolerance %-8s%s\n", f.field.c_str(), Number(f.largest).c_str(),
                     Number(f.tolerance).c_str(),
                     !f.judged    ? "  (computed afresh: not judged)"
                     : f.Within() ? ""
                                  : ("  beyond (" + std::to_string(f.beyond) + ")").c_str());
        }
    }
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
    auto a = std::make_shared<std::string>(), b = std::make_shared<std::string>();
    cmd->add_option("A", *a, "First mesh")->required()->check(ExistingFileArg());
    cmd->add_option("B", *b, "Second mesh")->required()->check(ExistingFileArg());
    cmd->callback([a, b] { RunCompare(*a, *b); });
}

}  // namespace kelvane::cli
