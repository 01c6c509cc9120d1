// `convert`: one file, converted for an edition and written to a chosen path.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "cli/Commands.h"
#include "core/Batch.h"
#include "core/FileList.h"
#include "core/LogFile.h"
#include "core/SafeSave.h"
#include "nif/Document.h"
#include "optimize/Normals.h"
#include "optimize/SkinModel.h"

namespace kelvane::cli {
namespace {

struct ConvertArgs {
    std::string in, out;
    std::string target = "sse";
    bool headParts = false, keepParallax = false, noBounds = false;
    bool noCleanSkinning = false, noSeamSmoothing = false;
    int smoothAngle = -1;  ///< -1: no smoothing
};

void RunConvert(const ConvertArgs& a) {
    OptimizerOptions o;
    o.targetGame = a.target == "le" ? TargetGame::LE : TargetGame::SSE;
    o.headParts = a.headParts;
    o.removeParallax = !a.keepParallax;
    o.calcBounds = !a.noBounds;
    o.cleanSkinning = !a.noCleanSkinning;
    o.smoothNormals = a.smoothAngle >= 0;
    o.smoothAngle = a.smoothAngle >= 0 ? a.smoothAngle : 60;
    o.smoothSeamNormals = !a.noSeamSmoothing;

    std::vector<uint8_t> bytes;
    NifDocument doc;
    LoadOptions load;
    const std::string ext = LowerExtensionOf(a.in);
    load.terrainFile = ext == "bto" || ext == "btr";
    std::string why;
    const int loaded = ReadMeshFile(a.in, bytes, &why, true) ? doc.Load(bytes, load) : kLoadNotNif;
    if (loaded != kLoadOk) {
        if (why.empty()) why = doc.loadError.empty() ? LoadResultText(loaded) : doc.loadError;
        std::fprintf(stderr, "[ERROR] Failed to load '%s': %s.\n", a.in.c_str(), why.c_str());
        ExitStatus() = 1;
        return;
    }
    OptimizeResult result;
    ConvertForTarget(doc, result, MakeOptimizeOptions(o));
    if (result.Failed()) {
        for (const auto& name : result.shapesFailed)
            std::fprintf(stderr, "[ERROR] Failed to convert shape '%s'. File not saved.\n", LogValue(name).c_str());
        ExitStatus() = 1;
        return;
    }
    for (const auto& line : ResultLogLines(result)) std::printf("%s\n", line.c_str());
    if (result.versionMismatch) ExitStatus() = 1;
    if (o.cleanSkinning) {
        SkinModel skin;
        skin.LoadFromDocument(doc);
        if (skin.HasShapesWithBones()) std::printf("[INFO] Skinned mesh: Cleaning up skin data and calculating bounds.\n");
        skin.WriteToDocument(doc, {});
    }
    if (o.smoothNormals)
        for (NiShape* shape : GetShapes(doc)) {
            CalcShapeNormals(doc, *shape, static_cast<float>(o.smoothAngle), o.smoothSeamNormals);
            CalcShapeTangents(doc, *shape);
        }
    doc.header.SetExportText(std::string("Optimized with Kelvane v") + kKelvaneVersion + ".");
    std::vector<uint8_t> out;
    why.clear();
    if (doc.SaveToMemory(out) != kSaveOk) why = "the document could not be written to memory";
    if (why.empty() && !WriteFileAtomically(a.out, out, {}, &why) && why.empty()) why = "failed";
    if (!why.empty()) {
        std::fprintf(stderr, "[ERROR] Failed to save file '%s': %s.\n", a.out.c_str(), why.c_str());
        ExitStatus() = 1;
        return;
    }
    std::printf("[SUCCESS] Saved file.\n");
}

}  // namespace

void AddConvertCommand(CLI::App& app) {
    auto* cmd = app.add_subcommand(
        "convert", "Load IN, convert it for the chosen edition and write it to OUT (OUT may be IN: the file is "
                   "replaced only after a complete write).");
    auto a = std::make_shared<ConvertArgs>();
    cmd->add_option("--target", a->target, "Edition to convert to: sse (stream 100) or le (stream 83)")
        ->check(CLI::IsMember({"sse", "le"}))
        ->capture_default_str();
    cmd->add_flag("--head-parts", a->headParts, "Build dynamic shapes, as head parts need (\"Head Parts Only\")");
    cmd->add_flag("--keep-parallax", a->keepParallax, "Keep parallax shaders (\"Remove Parallax\" off)");
    cmd->add_flag("--no-bounds", a->noBounds, "Skinned shapes keep their stored bounds (\"Calculate Bounds\" off)");
    cmd->add_flag("--no-clean-skinning", a->noCleanSkinning, "Skip the skin clean-up (\"Clean Skinning\" off)");
    cmd->add_option("--smooth-normals", a->smoothAngle,
                    "Recompute smooth normals up to this angle in degrees (default 60 when given without a value)")
        ->expected(0, 1)
        ->default_str("60")
        ->check(CLI::Range(0, 180));
    cmd->add_flag("--no-seam-smoothing", a->noSeamSmoothing, "Do not smooth normals across UV seams");
    cmd->add_option("IN", a->in, "Mesh to read")->required()->check(CLI::ExistingFile);
    cmd->add_option("OUT", a->out, "Where to write the converted mesh")->required();
    cmd->callback([a, cmd] {
        if (cmd->count("--smooth-normals") && a->smoothAngle < 0) a->smoothAngle = 60;
        RunConvert(*a);
    });
}

}  // namespace kelvane::cli
