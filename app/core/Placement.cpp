#include "core/Placement.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "core/Backup.h"
#include "core/LogFile.h"
#include "core/Platform.h"
#include "optimize/LogLines.h"

namespace kelvane {
namespace {

/// The new bytes are in place: the note kept for then.
void Placed(Placement& p) {
    p.written = true;
    if (!p.notePlaced.text.empty()) p.notes.push_back(std::exchange(p.notePlaced, {}));
}

/// Writes `bytes` to `relPath` under the output folder, its folders created; a file there
/// that already holds these bytes is left as it is.
Placement WriteIntoOutput(const PlacementSettings& settings, const std::string& relPath,
                          std::span<const uint8_t> bytes) {
    Placement p;
    const std::string target = settings.outputDir + kPathSeparator + relPath;
    std::vector<uint8_t> existing;
    if (ReadMeshFile(target, existing) && std::equal(existing.begin(), existing.end(), bytes.begin(), bytes.end()))
        return p;
    std::error_code ec;
    std::filesystem::create_directories(PathFromUtf8(target).parent_path(), ec);
    std::string why;
    const WriteRules rules{settings.followOutputLinks, settings.syncs};
    if (ec || !(settings.grouped ? settings.grouped->Stage(target, bytes, false, settings.hooks, &why, rules, p.staged)
                                 : WriteFileAtomically(target, bytes, settings.hooks, &why, rules))) {
        p.failed = true;
        p.reason = "could not write '" + LogValue(target) + "': " + (ec ? ec.message() : why);
        return p;
    }
    p.written = !p.staged.Waiting();
    p.failurePrefix = "could not write '" + LogValue(target) + "': ";
    return p;
}

}  // namespace

std::optional<std::string> DefaultBackupFolder(const std::string& folder) {
    namespace fs = std::filesystem;
    std::string f = folder;
    while (f.size() > 1 && IsPathSeparator(f.back())) f.pop_back();
    if (f.empty() || IsTopFolder(f)) return std::nullopt;
    // "mods/." or "mods/.." would put the backup inside a folder of that name, or above it:
    // such a name is spelled out first.
    const fs::path p = PathFromUtf8(f);
    if (p.filename() == "." || p.filename() == ".." || !p.has_relative_path()) {
        std::error_code ec;
        fs::path full = fs::absolute(p, ec).lexically_normal();
        if (ec) return std::nullopt;
        if (full.filename().empty()) full = full.parent_path();
        f = PathToUtf8(full);
        if (IsTopFolder(f)) return std::nullopt;
    }
    return f + " (Kelvane backup)";
}

bool FolderLiesWithin(const std::string& inner, const std::string& outer) {
    namespace fs = std::filesystem;
    FileIdentity top;
    if (!IdentifyFile(outer, top)) return false;
    std::error_code ec;
    fs::path p = PathFromUtf8(inner);
    if (p.is_relative()) p = fs::current_path(ec) / p;
    // The nearest part of the path that is there, with its links resolved: the folders
    // above it are then the ones the file system has there, not the ones the text names.
    std::string resolved;
    while (!ResolveLinks(PathToUtf8(p), resolved)) {
        const fs::path up = p.parent_path();
        if (up.empty() || up == p) return false;
        p = up;
    }
    for (fs::path q = PathFromUtf8(resolved);;) {
        FileIdentity id;
        if (IdentifyFile(PathToUtf8(q), id) && id == top) return true;
        const fs::path up = q.parent_path();
        if (up.empty() || up == q) return false;
        q = up;
    }
}

std::string CheckWrittenFolders(const std::vector<std::string>& folders, const std::vector<WrittenFolder>& written) {
    for (const auto& f : folders)
        for (const auto& w : written)
            if (!w.path.empty() && FolderLiesWithin(w.path, f))
                return w.what + " '" + LogValue(w.path) + "' lies inside the folder '" + LogValue(f) +
                       "' that is optimized; choose a folder outside it";
    return {};
}

std::string EditionText(const NiFileVersion& v) {
    if (v.fileVersion == 0x14020007 && v.userVersion == 12 && v.streamVersion == 83) return "LE";
    if (v.fileVersion == 0x14020007 && v.userVersion == 12 && v.streamVersion == 100) return "SSE";
    const uint32_t f = v.fileVersion;
    return Format("%u.%u.%u.%u user %u stream %u", f >> 24, (f >> 16) & 0xFF, (f >> 8) & 0xFF, f & 0xFF, v.userVersion,
                  v.streamVersion);
}

Placement PlaceResult(const PlacementSettings& settings, const std::string& path, const std::string& relPath,
                      std::span<const uint8_t> oldBytes, std::span<const uint8_t> newBytes, unsigned hardLinks) {
    const bool changed = !std::equal(oldBytes.begin(), oldBytes.end(), newBytes.begin(), newBytes.end());
    Placement p;
    if (settings.dryRun) {
        p.changed = changed;
        return p;
    }
    if (!settings.outputDir.empty()) {
        p = WriteIntoOutput(settings, relPath, newBytes);
        p.changed = changed;
        return p;
    }
    p.changed = changed;
    if (!changed) return p;  // inode, times and links stay as they are
    std::string why;
    if (settings.backup) {
        // The new bytes are recorded before they can be in place, so that whenever the run
        // stops the file holds bytes the manifest knows and restore takes it back.
        p.newSize = newBytes.size();
        p.newSha256 = Sha256Hex(newBytes);
        if (!settings.backup->Keep(path, settings.backupPrefix + relPath, oldBytes, &why) ||
            !settings.backup->Placing(path, p.newSize, p.newSha256, &why)) {
            p.failed = true;
            p.reason = why + "; the file was not rewritten";
            return p;
        }
    }
    bool ok;
    if (hardLinks > 1 && settings.keepLinks) {
        ok = RewriteInPlace(path, newBytes, oldBytes, &why);
    } else {
        ok = settings.grouped ? settings.grouped->Stage(path, newBytes, true, settings.hooks, &why, {}, p.staged)
                              : ReplaceFileContents(path, newBytes, settings.hooks, &why, settings.syncs);
        if (ok && hardLinks > 1)
            p.notePlaced = {false, Format("The file had %u names (hard links); the rewrite gave this one its own "
                                          "copy and left the others as they were (--keep-links writes through them).",
                                          hardLinks)};
    }
    if (!ok) {
        p.failed = true;
        p.reason = why;
        return p;
    }
    p.newSize = newBytes.size();
    if (!p.staged.Waiting()) Placed(p);  // else CompletePlacement finishes it
    return p;
}

void CompletePlacement(const PlacementSettings& /*settings*/, const std::string& /*path*/, Placement& p) {
    if (p.staged.path.empty()) return;  // nothing waited
    const StagedSave staged = std::move(p.staged);
    if (!staged.placed) {
        p.failed = true;
        p.written = false;
        p.reason = p.failurePrefix + (staged.error.empty() ? "not written" : staged.error);
        return;
    }
    Placed(p);
}

Placement CopyAsItIs(const PlacementSettings& settings, const std::string& relPath, std::span<const uint8_t> bytes) {
    if (settings.dryRun || settings.outputDir.empty()) return {};
    return WriteIntoOutput(settings, relPath, bytes);
}

}  // namespace kelvane
