// `archive list|extract|pack|check`: BSA archives read, unpacked and made.
#include <cstdio>
#include <memory>

#include "archive/Archive.h"
#include "archive/Writer.h"
#include "cli/Commands.h"
#include "core/ConsoleProgress.h"
#include "core/ArchiveFiles.h"
#include "core/FileList.h"
#include "core/Platform.h"
#include "core/SafeSave.h"
#include "optimize/LogLines.h"

namespace kelvane::cli {
namespace {

// The sub-commands share one instance: AddArchiveCommand binds their options to these fields, and
// the callback of the one chosen hands it to its Run function. A field that the chosen sub-command
// has no option for keeps its default. Only check fills archives, since it takes several; the
// others fill archive.
struct ArchiveArgs {
    std::vector<std::string> archives;
    std::string archive, folder, match, target = "sse";
    bool uncompressed = false, embedNames = false, noSync = false;
    unsigned jobs = 0;
};

// Zero can only mean that --jobs was not given, because the option accepts 1 to 1024.
unsigned JobsOf(const ArchiveArgs& a) { return a.jobs ? a.jobs : LogicalProcessorCount(); }

// Reports and returns, so each caller decides whether to stop or go on with the next item. The
// status stays at 1 whatever succeeds afterwards. A caller that wants status 2 must set it after
// this call, or it would be overwritten.
void Fail(const std::string& what, const std::string& why) {
    PrintError("kelvane-cli: %s: %s\n", LogValue(what).c_str(), LogValue(why).c_str());
    ExitStatus() = 1;
}

/// Opens `path` and its directory; false (said on stderr) when either is refused.
bool OpenArchive(const std::string& path, ArchiveFile& file, archive::Archive& a) {
    std::string why;
    // The file must be open before the archive reads its directory from it. The short circuit
    // leaves in why the reason of whichever step failed.
    if (!file.Open(path, why) || !a.Open(file, why)) {
        Fail(path, why);
        return false;
    }
    return true;
}

// Bit n of flags selects name n of the table, so the order of the names is part of the logic: 0x3
// gives "meshes, textures". Bits above the ninth are ignored, and flags with only such bits
// (0x200, say) give "none", as zero does.
std::string ContentText(uint16_t flags) {
    static const char* kNames[] = {"meshes",  "textures", "menus", "sounds", "voices",
                                   "shaders", "trees",    "fonts", "misc"};
    std::string text;
    // The bound must stay equal to the number of names in the table, which it indexes.
    for (unsigned bit = 0; bit < 9; ++bit)
        if (flags & (1u << bit)) text += (text.empty() ? "" : ", ") + std::string(kNames[bit]);
    return text.empty() ? "none" : text;
}

std::string Summary(const archive::Archive& a) {
    size_t compressed = 0;
    for (const auto& e : a.Entries()) compressed += e.compressed;
    return "version " + std::to_string(a.Version()) + ", " + std::to_string(a.Entries().size()) + " files (" +
           std::to_string(compressed) + " compressed), content: " + ContentText(a.ContentFlags());
}

void RunList(const ArchiveArgs& args) {
    // Declared before the archive that is opened from it, so that it is destroyed after it. The
    // other commands keep the same order.
    ArchiveFile file;
    archive::Archive a;
    if (!OpenArchive(args.archive, file, a)) return;
    PrintOut("%s: %s\n", LogValue(args.archive).c_str(), Summary(a).c_str());
    PrintOut("%12s %12s %-10s %s\n", "size", "stored", "compressed", "path");
    for (size_t i = 0; i < a.Entries().size(); ++i) {
        const archive::Entry& e = a.Entries()[i];
        uint32_t size = 0;
        std::string why;
        // A size that cannot be told costs only its own row: the listing goes on, and Fail has
        // already made the exit status 1.
        if (!a.ContentSize(i, size, why)) {
            Fail(args.archive, why);
            continue;
        }
        PrintOut("%12u %12u %-10s %s\n", size, e.storedSize, e.compressed ? "yes" : "no",
                 archive::DisplayPath(e.Path()).c_str());
    }
}

// Each archive is judged on its own. One that does not open, or that holds a refused entry, is
// reported and the loop goes on to the next.
void RunCheck(const ArchiveArgs& args) {
    for (const auto& path : args.archives) {
        ArchiveFile file;
        archive::Archive a;
        if (!OpenArchive(path, file, a)) continue;
        std::vector<size_t> all(a.Entries().size());
        // ReadEach takes the entries to read as a list of indexes, so the whole archive is spelled
        // out as 0 to n-1.
        for (size_t i = 0; i < all.size(); ++i) all[i] = i;
        std::string first;
        size_t bad = 0;
        // Returns true after a refusal as well, so that one bad entry does not ask for a stop and
        // the count covers the rest. The test on bad++ holds for the first refusal only, which
        // keeps its reason; three refusals print that reason and "(and 2 more entries refused)".
        // Both variables are plain, so the callback relies on being called one at a time.
        archive::ReadEach(a, all, JobsOf(args), [&](size_t, std::vector<uint8_t>&, const std::string& why) {
            if (!why.empty() && bad++ == 0) first = why;
            return true;
        });
        if (bad) {
            Fail(path, first + (bad > 1 ? " (and " + std::to_string(bad - 1) + " more entries refused)" : ""));
            continue;
        }
        PrintOut("%s: ok: %s; every record, hash, order and entry checked\n", LogValue(path).c_str(),
                 Summary(a).c_str());
    }
}

/// Creates the folders of `relative` under `root` one by one, refusing a part that is a
/// link or not a folder, so that nothing is written outside `root`.
bool MakeFolders(const std::string& root, const std::string& relative, std::string& why) {
    std::string at = root;
    size_t start = 0;
    for (;;) {
        // What follows the last separator is the file name and makes no folder. With '/' as
        // separator, meshes/armor/a.nif handles meshes, then meshes/armor, and returns. A path
        // without a separator returns true at once.
        const size_t sep = relative.find(kPathSeparator, start);
        if (sep == std::string::npos) return true;
        at = JoinPath(at, relative.substr(start, sep - start));
        FileInfo info;
        // The check is made at every level, before going deeper: a link halfway down would lead
        // all later parts elsewhere.
        if (InspectFile(at, info)) {
            if (info.kind != FileKind::Folder) {
                why = "'" + at + "' is " + (info.kind == FileKind::Link ? "a symbolic link" : "not a folder") +
                      "; nothing is written through it";
                return false;
            }
        } else {
            std::error_code ec;
            // Makes one level only, which is enough because the round before has checked or
            // created the parent. The root itself must exist already; RunExtract sees to that
            // before any entry is written.
            std::filesystem::create_directory(PathFromUtf8(at), ec);
            if (ec) {
                why = "cannot create the folder '" + at + "': " + ec.message();
                return false;
            }
        }
        start = sep + 1;
    }
}

// Works in two passes: the first picks the entries and settles a target path for each, the second
// reads the chosen ones and writes them. An entry that fails in either pass is reported without
// ending the run.
void RunExtract(const ArchiveArgs& args) {
    ArchiveFile file;
    archive::Archive a;
    if (!OpenArchive(args.archive, file, a)) return;
    std::error_code ec;
    // The error is not tested here, since the check below decides whether there is a folder to
    // write to. It only supplies the reason when that check fails.
    std::filesystem::create_directories(PathFromUtf8(args.folder), ec);
    FileInfo root;
    if (!InspectFile(args.folder, root, true) || root.kind != FileKind::Folder) {
        Fail(args.folder, ec ? ec.message() : "not a folder");
        return;
    }
    // The mask and each path go through the same normalisation, so that case and the kind of slash
    // make no difference. The stored path is turned into UTF-8 first, to be compared in the mask's
    // encoding.
    const std::string mask = archive::NormalName(args.match);
    std::vector<size_t> chosen;
    // Indexed by entry number, as the callback below is, and not by position in chosen. Entries
    // left out keep an empty string that is never used.
    std::vector<std::string> targets(a.Entries().size());
    for (size_t i = 0; i < a.Entries().size(); ++i) {
        const std::string path = a.Entries()[i].Path();
        if (!mask.empty() && !MatchesMask(archive::NormalName(archive::Cp1252ToUtf8(path)), mask)) continue;
        std::string why;
        // A refused name stays out of chosen and so out of the total printed at the end. With ten
        // entries, one of them refused, a full success reads "9 of 9", and the exit status is
        // still 1.
        if (!ExtractPath(path, targets[i], why)) {
            Fail(args.archive + ": " + archive::DisplayPath(path), "refused: " + why + "; not extracted");
            continue;
        }
        chosen.push_back(i);
    }
    size_t done = 0;
    WriteRules rules;
    archive::ReadEach(a, chosen, JobsOf(args), [&](size_t i, std::vector<uint8_t>& content, const std::string& err) {
        const std::string shown = args.archive + ": " + archive::DisplayPath(a.Entries()[i].Path());
        std::string why = err;
        // The order matters: content that failed to read must not be written, and the folders must
        // exist before the file. The first step that fails ends the chain, so why holds its
        // reason, and done counts complete writes only.
        if (why.empty() && MakeFolders(args.folder, targets[i], why) &&
            WriteFileAtomically(JoinPath(args.folder, targets[i]), content, {}, &why, rules))
            ++done;
        else
            Fail(shown, why);
        return true;
    });
    PrintOut("%s: extracted %zu of %zu files into %s\n", LogValue(args.archive).c_str(), done, chosen.size(),
             LogValue(args.folder).c_str());
}

/// Sounds and voices are stored uncompressed, as the games' own archives keep them.
bool KeptUncompressed(const std::string& storedPath) {
    const std::string ext = LowerExtensionOf(storedPath);
    return ext == "wav" || ext == "xwm" || ext == "fuz" || ext == "ogg" || ext == "mp3";
}

// Checks the arguments, lists the folder, plans the archive and only then saves it. Every return
// before SaveArchive leaves an archive already at that path as it was. A listing failure or an
// unusable name ends the run instead of producing an archive that lacks the file.
void RunPack(const ArchiveArgs& args) {
    const std::string target = AsciiLower(args.target);
    if (target != "sse" && target != "le") {
        Fail(args.target, "not a target (sse or le)");
        // Set after Fail, which has just made it 1: status 2 tells a bad argument from a failed
        // run.
        ExitStatus() = 2;
        return;
    }
    // An archive inside the folder packed would take itself in.
    std::string folderReal, archiveFolder;
    std::string archiveParent = args.archive.substr(
        0, LastPathSeparator(args.archive) == std::string::npos ? 0 : LastPathSeparator(args.archive));
    // A bare name such as mod.bsa has no folder part and lies in the working directory. The parent
    // is what gets resolved below, because the archive itself need not exist yet.
    if (archiveParent.empty()) archiveParent = ".";
    // Both sides are compared with links resolved, so that another spelling of the same folder is
    // recognised. The joined empty name ends the prefix with a separator; without it, /data/mod2
    // would count as lying inside /data/mod.
    if (ResolveLinks(args.folder, folderReal) && ResolveLinks(archiveParent, archiveFolder) &&
        (archiveFolder == folderReal || archiveFolder.rfind(JoinPath(folderReal, ""), 0) == 0)) {
        Fail(args.archive, "the archive may not lie inside the folder it packs");
        ExitStatus() = 2;
        return;
    }
    const std::vector<ListedFile> listed = ListFilesWithPolicies(args.folder, {"*"}, true, 4);
    // Ends with a separator, so cutting its length off a listed path leaves a relative path with
    // no separator in front.
    const std::string prefix = JoinPath(args.folder, "");
    // items and sources run in step: the same index means the same file in both, and the read
    // callback depends on it. A file to be left out must be skipped before either is extended.
    std::vector<archive::PackItem> items;
    std::vector<std::string> sources;
    uint16_t content = 0;
    for (const auto& f : listed) {
        if (!f.failure.empty()) {
            Fail(f.path, f.failure);
            return;
        }
        // A skipped file is named on stderr but does not change the exit status, unlike a failure.
        if (!f.skipReason.empty()) {
            PrintError("kelvane-cli: %s: skipped: %s\n", LogValue(f.path).c_str(), LogValue(f.skipReason).c_str());
            continue;
        }
        if (IsSaveTemporaryName(FileNameOf(f.path))) continue;
        std::string relative = f.path.substr(prefix.size()), stored;
        if (!archive::Utf8ToCp1252(relative, stored)) {
            Fail(f.path, "its name has characters an archive cannot hold (code page 1252)");
            return;
        }
        stored = archive::NormalName(stored);
        archive::PackItem item;
        item.path = stored;
        // --uncompressed overrides everything; without it, the choice is made per entry by
        // extension, so one archive can hold both kinds.
        item.compressed = !args.uncompressed && !KeptUncompressed(stored);
        item.size = f.size;
        // The flags gather over all files, so the archive names each kind it holds.
        content |= archive::ContentFlagFor(stored);
        items.push_back(std::move(item));
        sources.push_back(f.path);
    }
    archive::PackSettings settings;
    settings.version = target == "sse" ? archive::kVersion105 : archive::kVersion104;
    settings.archiveFlags = archive::kFolderNamesStored | archive::kFileNamesStored |
                            (args.uncompressed ? 0 : archive::kCompressedByDefault) |
                            (args.embedNames ? archive::kEmbeddedNames : 0);
    settings.contentFlags = content;
    settings.jobs = JobsOf(args);
    archive::PackPlan plan;
    std::string why;
    // The plan is made from paths, sizes and settings alone. The contents are read later, through
    // the callback given to SaveArchive.
    if (!archive::PlanArchive(items, settings, plan, why)) {
        Fail(args.archive, why + "; nothing was written");
        return;
    }
    const auto read = [&](size_t item, std::vector<uint8_t>& bytes, std::string& error) {
        if (ReadMeshFile(sources[item], bytes, &error, false, 1ull << 30)) return true;
        // The source is named here because RunPack reports a failed save under the archive's name,
        // which would not tell which file could not be read.
        error = LogValue(sources[item]) + ": " + error;
        return false;
    };
    ArchiveSaveOptions options;
    options.sync = !args.noSync;
    if (!SaveArchive(args.archive, plan, read, why, options)) {
        Fail(args.archive, why);
        return;
    }
    PrintOut("%s: packed %zu files (version %u, content: %s)\n", LogValue(args.archive).c_str(), items.size(),
             settings.version, ContentText(content).c_str());
}

void AddJobs(CLI::App& cmd, ArchiveArgs& a) {
    cmd.add_option("-j,--jobs", a.jobs, "Entries compressed or decompressed at the same time (default: the cores)")
        ->check(CLI::Range(1u, 1024u));
}

}  // namespace

void AddArchiveCommand(CLI::App& app) {
    auto* cmd = app.add_subcommand("archive",
                                   "Read, check, unpack and make BSA archives (versions 103 to 105; "
                                   "104 and 105 are written).");
    // Exactly one sub-command must be given, so the fields they share are filled for one of them
    // only.
    cmd->require_subcommand(1);
    // The options keep references to these fields and are filled after this function has returned.
    // The copies held by the callbacks keep the fields alive until then.
    auto a = std::make_shared<ArchiveArgs>();

    auto* list = cmd->add_subcommand("list", "Print every entry of an archive: size, stored size, compressed, path.");
    list->add_option("ARCHIVE", a->archive, "The archive")->required()->check(ExistingFileArg());
    list->callback([a] { RunList(*a); });

    auto* extract = cmd->add_subcommand(
        "extract",
        "Unpack the entries of ARCHIVE into DIR (created when missing) at their paths. A name with '..', an absolute "
        "path, a drive letter, a control character or a device's name is refused; nothing is written outside DIR.");
    extract->add_option("ARCHIVE", a->archive, "The archive")->required()->check(ExistingFileArg());
    extract->add_option("DIR", a->folder, "Where to put the files")->required();
    extract
        ->add_option("--match", a->match,
                     "Only the entries whose path matches GLOB ('*' any characters, folders too; '?' one; case "
                     "ignored, '/' and '\\' alike)")
        ->type_name("GLOB");
    AddJobs(*extract, *a);
    extract->callback([a] { RunExtract(*a); });

    auto* pack = cmd->add_subcommand(
        "pack",
        "Pack every file under DIR into ARCHIVE at its relative path, sorted by hash as the games read them; the "
        "content flags come from what is packed, sounds and voices are stored uncompressed. ARCHIVE is replaced "
        "only once the new one is complete and read back.");
    pack->add_option("DIR", a->folder, "The folder to pack (its meshes\\, textures\\, ...)")
        ->required()
        ->check(ExistingFolderArg());
    // Has no check for an existing file, as the other sub-commands do, because the archive may be
    // new.
    pack->add_option("ARCHIVE", a->archive, "The archive to write")->required();
    pack->add_option("--target", a->target, "sse (version 105, LZ4) or le (version 104, zlib); default sse");
    pack->add_flag("--uncompressed", a->uncompressed, "Store every entry uncompressed");
    pack->add_flag("--embed-names", a->embedNames, "Store each entry's path before its data (archive flag 0x100)");
    pack->add_flag("--no-sync", a->noSync, "Do not flush the archive to disk (scratch folders)");
    AddJobs(*pack, *a);
    pack->callback([a] { RunPack(*a); });

    auto* check = cmd->add_subcommand(
        "check",
        "Check every record, hash, order and entry of each archive (every entry is read and decompressed); exit 1 "
        "when one is refused, with the reason.");
    check->add_option("ARCHIVES", a->archives, "Archives")->required()->check(ExistingFileArg());
    AddJobs(*check, *a);
    check->callback([a] { RunCheck(*a); });
}

}  // namespace kelvane::cli
