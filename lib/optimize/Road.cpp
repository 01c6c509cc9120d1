/*
 * Takes one file from its bytes to new bytes in memory, in four steps that must run in order:
 * Prepare loads and converts, CleanSkin rebuilds skinning, Finish serialises and checks, Close
 * logs the result. The steps share a RoadFile, and each looks at its document and outcome to see
 * whether there is still work to do. A failed load or conversion therefore passes through the
 * later steps without output. Nothing is written to disk here; Close is told by its caller whether
 * the write succeeded.
 */
#include "optimize/Road.h"

#include <new>

#include "nif/Scene.h"
#include "nif/Shape.h"
#include "optimize/HeadParts.h"
#include "optimize/LogLines.h"
#include "optimize/Normals.h"
#include "optimize/SkinModel.h"

namespace kelvane {
namespace {

/// The skin model round trip; answers whether the model held a shape with bones.
bool CleanSkinning(NifDocument& doc) {
    SkinModel skin;
    skin.LoadFromDocument(doc);
    const bool skinned = skin.HasShapesWithBones();
    skin.WriteToDocument(doc, {});
    return skinned;
}

// `lower` must already be lower-case. Only A to Z are folded, independent of the locale, so "BTO"
// equals "bto" while other bytes must match exactly.
bool EqualsLower(std::string_view s, std::string_view lower) {
    if (s.size() != lower.size()) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i] >= 'A' && s[i] <= 'Z' ? static_cast<char>(s[i] - 'A' + 'a') : s[i];
        if (c != lower[i]) return false;
    }
    return true;
}

}  // namespace

void RoadFile::Log(std::string line) {
    if (onLine)
        onLine(std::move(line));
    else
        lines.push_back(std::move(line));
}

// Looks at the last extension of the last path part, so "terrain/x.4.0.BTR" gives "BTR" and
// matches. Only '/' separates folders.
bool IsTerrainFile(std::string_view name) {
    const size_t slash = name.find_last_of('/');
    const std::string_view file = slash == std::string_view::npos ? name : name.substr(slash + 1);
    const size_t dot = file.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0) return false;  // a leading dot starts a hidden name
    const std::string_view ext = file.substr(dot + 1);
    return EqualsLower(ext, "bto") || EqualsLower(ext, "btr");
}

Road::Road(const OptimizerOptions& options, RoadSteps steps) : options_(options), steps_(std::move(steps)) {}

// Null `bytes` means the file could not be read, and `readError` says why. The document is handed
// to `file` only at the end, so an early return discards a half-converted one.
void Road::Prepare(RoadFile& file, const std::vector<uint8_t>* bytes, const std::string& readError) const {
    file.Log(logline::Loading(file.name));
    try {
        LoadOptions load;
        load.terrainFile = IsTerrainFile(file.name);
        auto doc = std::make_unique<NifDocument>();
        file.loadResult = bytes ? doc->Load(*bytes, load) : kLoadNotNif;
        if (file.loadResult != kLoadOk) {
            file.failure = bytes ? doc->loadError : readError.empty() ? "could not be read" : readError;
            file.Log(logline::LoadFailed(file.name, file.failure));
            file.outcome = FileOutcome::LoadFailed;
            return;
        }
        // Captured before the conversion, which changes the document in place.
        if (options_.verify) file.asRead = CaptureForVerify(*doc, *bytes);
        OptimizeResult& result = file.result;
        // Head parts are decided here, where the file's path is known.
        OptimizerOptions options = options_;
        // Filled only in automatic mode, so a forced "on" logs no reason. The mode is settled in a
        // local copy, leaving the run's options as they are for the next file.
        HeadPartVerdict headPart;
        if (options.headParts == HeadPartsMode::Auto) {
            headPart = DetectHeadPart(*doc, file.name);
            options.headParts = headPart.headPart ? HeadPartsMode::On : HeadPartsMode::Off;
        }
        if (steps_.convert)
            steps_.convert(*doc, result, options);
        else
            ConvertForTarget(*doc, result, options);
        if (headPart.headPart && !result.versionMismatch) file.Log(logline::HeadPart(headPart.reason));
        if (result.Failed()) {
            // What the conversion did is not kept, so only the failure is reported.
            if (!result.unreadableBlock.empty()) file.Log(logline::UnreadableBlock(result.unreadableBlock));
            for (const auto& name : result.shapesFailed) file.Log(logline::ShapeNotConverted(name));
            file.outcome = FileOutcome::ConvertFailed;
            return;
        }
        for (auto& line : ResultLogLines(result)) file.Log(std::move(line));
        // With the head-part choice this file got, not the run's "automatic".
        if (file.asRead) file.intended = IntendedChangesOf(result, options);
        file.doc = std::move(doc);
    } catch (const std::bad_alloc&) {
        file.failure = "out of memory";
        file.Log(logline::LoadFailed(file.name, file.failure));
        file.outcome = FileOutcome::LoadFailed;
    }
}

void Road::CleanSkin(RoadFile& file) const {
    if (!file.doc || !options_.cleanSkinning) return;
    try {
        const bool skinned = steps_.cleanSkinning ? steps_.cleanSkinning(*file.doc) : CleanSkinning(*file.doc);
        file.skinCleaned = skinned;
        if (skinned) file.Log(logline::SkinCleaned());
    } catch (const std::bad_alloc&) {
        // The outcome stays Saved, but without a document Finish makes no output, and Close then
        // reports a failed save.
        file.doc.reset();  // never save a half-cleaned document
    }
}

void Road::Finish(RoadFile& file) const {
    file.output.reset();
    if (file.outcome == FileOutcome::Saved && file.doc) {
        try {
            NifDocument& doc = *file.doc;
            if (options_.smoothNormals) {
                for (NiShape* shape : GetShapes(doc)) {
                    // Normals come first because the tangents are computed from them.
                    CalcShapeNormals(doc, *shape, static_cast<float>(options_.smoothAngle), options_.smoothSeamNormals);
                    CalcShapeTangents(doc, *shape);
                }
            }
            doc.header.SetExportText(logline::ExportStamp());
            std::vector<uint8_t> bytes;
            SaveOptions save;
            save.pruneOnSave = false;
            save.sortOnSave = false;
            if (doc.SaveToMemory(bytes, save) == kSaveOk) {
                file.doc.reset();  // not needed by the check, which loads the bytes afresh
                const VerifyResult check = file.asRead ? VerifySave(std::move(*file.asRead), bytes, file.intended)
                                                       : VerifyResult{.ok = true, .failure = {}, .comparison = {}};
                if (check.ok) {
                    file.output = std::move(bytes);
                } else {
                    file.failure = check.failure;
                    file.Log(logline::VerifyFailed(file.failure));
                    file.outcome = FileOutcome::VerifyFailed;
                }
            } else {
                // The outcome is left at Saved here; Close finds no output and turns it into
                // SaveFailed with this reason.
                file.failure = doc.saveError;
            }
        } catch (const std::bad_alloc&) { file.output.reset(); }
    }
    // Released on every normal path, so a finished file keeps only its output and its log.
    file.doc.reset();
    file.asRead.reset();
}

// `written` counts only when there is output. The reason is logged when no output was made and one
// is known; if output exists but was not written, the plain line is used. Earlier failures keep
// their outcome and get just the separator.
void Road::Close(RoadFile& file, bool written) const {
    if (file.outcome == FileOutcome::Saved) {
        written = written && file.output;
        file.Log(written                               ? logline::Saved()
                 : file.output || file.failure.empty() ? logline::SaveFailed()
                                                       : logline::SaveFailed(file.failure));
        if (!written) file.outcome = FileOutcome::SaveFailed;
    }
    file.Log(logline::Separator());
}

// Passes true to Close because the result stays in memory and no write can fail.
RoadFile Road::Run(std::string name, const std::vector<uint8_t>& bytes) const {
    RoadFile file(std::move(name));
    Prepare(file, &bytes);
    CleanSkin(file);
    Finish(file);
    Close(file, true);
    return file;
}

}  // namespace kelvane
