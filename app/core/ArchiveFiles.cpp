/*
 * Reads archives, replaces them without ever leaving a half-written one in place, and turns the
 * names stored in them into paths fit for extraction. Saving and copying share one road: a
 * temporary beside the target is filled, flushed, checked where a check is given, and renamed over
 * the target as the last step that can fail. PlaceArchive sits on top and chooses between an
 * output folder and a rewrite in place, where the backup must hold the old archive and record the
 * new one before the rename. Failures come back as false with a reason in a string.
 */
#include "core/ArchiveFiles.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>

#include "core/Backup.h"
#include "core/FileList.h"
#include "core/SaveSupport.h"

namespace kelvane {
namespace {

// An errno of 0 means the step failed without giving a cause, and the text becomes, for example,
// "failed (closing)".
std::string Because(int errnum, const char* step) {
    return (errnum ? ErrorText(errnum) : std::string("failed")) + " (" + step + ")";
}

/// Appends to the temporary through the platform layer (or the test's hook).
class TempSink final : public archive::ByteSink {
public:
    // Borrows both the descriptor and the hooks: ReplaceThroughTemporary closes the descriptor,
    // and the hooks must outlive the sink.
    TempSink(int fd, const ReplaceHooks& hooks) : fd_(fd), hooks_(hooks) {}
    bool Write(const uint8_t* data, size_t size, std::string& error) override {
        // Cleared first, so that a write hook that fails without setting errno is not reported
        // with the cause of some earlier call.
        errno = 0;
        const bool ok = hooks_.write ? hooks_.write(fd_, data, size) : WriteAll(fd_, data, size);
        if (!ok) error = Because(errno, "writing the archive");
        return ok;
    }
    // Writes at a given offset and does not pass through the write hook, so a test's hook sees
    // only the appended data.
    bool WriteAt(uint64_t offset, const uint8_t* data, size_t size, std::string& error) override {
        if (kelvane::WriteAt(fd_, offset, data, size)) return true;
        error = Because(errno, "writing the archive's directory");
        return false;
    }

private:
    int fd_;
    const ReplaceHooks& hooks_;
};

/// Reads the temporary back.
class TempSource final : public archive::ByteSource {
public:
    // The size is fixed when the source is made, so it must be built after the last write to the
    // temporary.
    TempSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
    uint64_t Size() const override { return size_; }
    bool ReadAt(uint64_t offset, uint8_t* out, size_t size, std::string& error) const override {
        if (kelvane::ReadAt(fd_, offset, out, size)) return true;
        error = Because(errno, "reading the archive back");
        return false;
    }

private:
    int fd_;
    uint64_t size_;
};

// Windows reserves these names whatever extension follows, so only the text before the first dot
// counts, without case or trailing spaces: "NUL .txt" is cut to "nul" and matches. "com1.nif"
// matches too, while "com10" has five characters and does not.
bool IsDeviceName(std::string part) {
    part = AsciiLower(part.substr(0, part.find('.')));
    while (!part.empty() && part.back() == ' ') part.pop_back();
    if (part == "con" || part == "prn" || part == "aux" || part == "nul" || part == "conin$" || part == "conout$")
        return true;
    return part.size() == 4 && (part.rfind("com", 0) == 0 || part.rfind("lpt", 0) == 0) && part[3] >= '0' &&
           part[3] <= '9';
}

}  // namespace

ArchiveFile::~ArchiveFile() { Close(); }

// Leaves the object ready for another Open. The size of 0 makes ReadAt refuse every read of one
// byte or more on a closed file.
void ArchiveFile::Close() {
    if (fd_ >= 0) (void)CloseFile(fd_);
    fd_ = -1;
    size_ = 0;
}

// Puts the new file in place of the one held only after it has been opened and inspected; on
// failure the earlier file stays open and readable.
bool ArchiveFile::Open(const std::string& path, std::string& error, bool followLinks) {
    const int fd = OpenForReading(path, followLinks);
    if (fd < 0) {
        error = errno == ELOOP ? "a symbolic link; not followed" : ErrorText(errno);
        return false;
    }
    FileInfo info;
    // Inspects the open descriptor, not the path, so the answer is about the very file that will
    // be read, even if the path is replaced meanwhile.
    if (!InspectOpenFile(fd, info) || info.kind != FileKind::Regular) {
        error =
            info.kind == FileKind::Regular ? ErrorText(errno) : "not a regular file (" + FileKindText(info.kind) + ")";
        (void)CloseFile(fd);
        return false;
    }
    if (fd_ >= 0) (void)CloseFile(fd_);
    fd_ = fd;
    size_ = info.size;
    return true;
}

bool ArchiveFile::ReadAt(uint64_t offset, uint8_t* out, size_t size, std::string& error) const {
    // Compares by subtraction because offset + size could wrap around. With a size of 100, offset
    // 90 and 20 bytes wanted, 20 > 10 refuses the read. The first test must come first, or size_ -
    // offset itself would wrap.
    if (offset > size_ || size > size_ - offset) {
        error = "cut short at byte " + std::to_string(size_);
        return false;
    }
    if (kelvane::ReadAt(fd_, offset, out, size)) return true;
    error = errno == EIO ? "cut short (the file shrank while read)" : ErrorText(errno);
    return false;
}

namespace {

/// The road of both writes below: a temporary beside `path` (a link resolved as
/// `options.rules` say) with the original's owner and mode, filled by `fill`, flushed,
/// checked by `check` when given, handed to `options.beforeReplace`, then renamed over the
/// target and the folder synced. On any failure the target is as it was, the temporary is
/// removed and `error` says why.
bool ReplaceThroughTemporary(const std::string& path, const ArchiveSaveOptions& options, std::string& error,
                             const std::function<bool(int fd, std::string& why)>& fill,
                             const std::function<bool(int fd, std::string& why)>& check = {}) {
    std::string target;
    FileInfo original;
    bool exists = false;
    if (!ResolveWriteTarget(path, options.rules, target, original, exists, error)) return false;
    // Taken from the resolved target, not from `path`: the temporary must be in the folder of the
    // file it replaces, as a rename cannot cross file systems.
    const std::string folder = FolderOf(target);
    std::string temp = SaveTempTemplate(folder);
    errno = 0;
    const int fd = options.hooks.createTemp ? options.hooks.createTemp(temp) : CreateTempFile(temp);
    if (fd < 0) {
        error = Because(errno, "creating a temporary file");
        return false;
    }
    // For failures while the descriptor is still open. Callers build the reason as the argument,
    // so errno is read before closing and removing can change it.
    auto fail = [&](std::string why) {
        (void)CloseFile(fd);
        (void)RemoveFile(temp);
        error = std::move(why);
        return false;
    };
    // Done before any content is written; a target that does not exist yet has no attributes to
    // hand on, hence the null.
    if (!ApplyPreservedAttributes(fd, exists ? &original.preserved : nullptr))
        return fail(Because(errno, "setting permissions"));
    std::string why;
    if (!fill(fd, why)) return fail(why);
    // The flush has to come before the rename; otherwise a power loss could leave the new name on
    // a file whose bytes never reached the disk.
    if (options.sync && !SyncFile(fd)) return fail(Because(errno, "flushing to disk"));
    if (check && !check(fd, why)) return fail(why);
    // `fail` is not used from here on, because it would close the same descriptor a second time.
    if (!CloseFile(fd)) {
        (void)RemoveFile(temp);
        error = Because(errno, "closing");
        return false;
    }
    // Runs with the temporary complete and closed, so the callback may open it by name. Answering
    // false stops the replacement and leaves the target as it was.
    if (options.beforeReplace && !options.beforeReplace(temp, why)) {
        (void)RemoveFile(temp);
        error = why;
        return false;
    }
    if (options.hooks.beforeRename) options.hooks.beforeRename(temp);
    if (!RenameOver(temp, target)) {
        // Saved at once, since removing the temporary may overwrite errno.
        const int err = errno;
        (void)RemoveFile(temp);
        error = Because(err, "renaming into place");
        return false;
    }
    // The result is ignored because the target is already replaced: reporting a failure now would
    // break the promise that a failed call changed nothing.
    if (options.sync) (void)SyncFolder(folder);
    return true;
}

}  // namespace

bool SaveArchive(const std::string& path, const archive::PackPlan& plan, const archive::ContentSource& content,
                 std::string& error, const ArchiveSaveOptions& options) {
    // Links the two steps: WriteArchive fills it while writing, and VerifyArchive compares the
    // bytes read back with it and with the plan.
    std::vector<archive::PackedEntry> written;
    return ReplaceThroughTemporary(
        path, options, error,
        [&](int fd, std::string& why) {
            TempSink sink(fd, options.hooks);
            return archive::WriteArchive(plan, content, sink, written, why);
        },
        [&](int fd, std::string& why) {
            // The size comes from the file itself, so the check works on what was really written.
            FileInfo made;
            if (!InspectOpenFile(fd, made)) {
                why = Because(errno, "reading the archive back");
                return false;
            }
            const TempSource back(fd, made.size);
            if (archive::VerifyArchive(back, plan, written, why)) return true;
            why += "; nothing was replaced";
            return false;
        });
}

// The source is opened before any temporary is made, so an unreadable source or a symbolic link
// ends the call with nothing to clean up.
bool CopyFileAtomically(const std::string& from, const std::string& to, std::string& error,
                        const ArchiveSaveOptions& options) {
    ArchiveFile source;
    if (!source.Open(from, error, false)) return false;
    return ReplaceThroughTemporary(to, options, error, [&](int fd, std::string& why) {
        // Copies in pieces of at most 4 MiB: a source of 10 MiB goes over as 4, 4 and 2. An empty
        // source gives an empty buffer, the loop does not run, and an empty file is put in place.
        std::vector<uint8_t> piece(std::min<uint64_t>(source.Size(), 4u << 20));
        for (uint64_t at = 0; at < source.Size();) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), source.Size() - at));
            // A source that shrinks during the copy fails here, so a shortened copy never replaces
            // the target.
            if (!source.ReadAt(at, piece.data(), n, why)) {
                why += " (reading '" + from + "')";
                return false;
            }
            errno = 0;
            const bool ok =
                options.hooks.write ? options.hooks.write(fd, piece.data(), n) : WriteAll(fd, piece.data(), n);
            if (!ok) {
                why = Because(errno, "writing");
                return false;
            }
            at += n;
        }
        return true;
    });
}

// Checks a stored name part by part and rebuilds it with the system's separator. `relative` may
// hold the parts accepted so far when the answer is false, so use it only after true.
bool ExtractPath(std::string_view storedPath, std::string& relative, std::string& why) {
    relative.clear();
    const std::string utf8 = archive::Cp1252ToUtf8(storedPath);
    for (const char c : storedPath) {
        const auto b = static_cast<uint8_t>(c);
        if (b < 0x20 || b == 0x7F) {
            why = "a control character in the name";
            return false;
        }
    }
    if (utf8.find(':') != std::string::npos) {
        why = "a ':' in the name (a drive letter or a stream)";
        return false;
    }
    size_t start = 0;
    for (;;) {
        // Either slash separates parts on every system, so "meshes\a/b.nif" is split into three
        // parts.
        size_t end = start;
        while (end < utf8.size() && utf8[end] != '\\' && utf8[end] != '/') ++end;
        const std::string part = utf8.substr(start, end - start);
        // A leading separator leaves an empty first part and is reported as an absolute path. A
        // doubled or trailing one, as in "a\\b" or "a\", leaves an empty part later on and is
        // refused as well.
        if (part.empty()) {
            why = start == 0 ? "an absolute path" : "an empty part in the name";
            return false;
        }
        // Refusing ".." here is what keeps the joined path from climbing out of the folder it is
        // extracted to.
        if (part == "." || part == "..") {
            why = "a '" + part + "' part in the name";
            return false;
        }
        if (IsDeviceName(part)) {
            why = "'" + part + "', a device's name on Windows";
            return false;
        }
        // Windows drops trailing dots and spaces, so "a.nif." would land on the same file as
        // "a.nif".
        if (part.back() == '.' || part.back() == ' ') {
            why = "a part ending with a dot or a space ('" + part + "')";
            return false;
        }
        relative += (start ? std::string(1, kPathSeparator) : std::string()) + part;
        if (end == utf8.size()) break;
        start = end + 1;
    }
    // C1 control characters come through the code page as themselves.
    for (size_t i = 0; i + 1 < relative.size(); ++i)
        if (static_cast<uint8_t>(relative[i]) == 0xC2 && static_cast<uint8_t>(relative[i + 1]) < 0xA0) {
            // UTF-8 writes U+0080 to U+009F as C2 80 to C2 9F, so a second byte below A0 marks one
            // of them; the no-break space, C2 A0, passes.
            why = "a control character in the name";
            relative.clear();
            return false;
        }
    return true;
}

// With an output folder set, the archive goes to `rel` under it, and neither `path` nor the backup
// is touched. Without one, `path` itself is rewritten.
bool PlaceArchive(const PlacementSettings& placement, const ArchiveSaveOptions& options, bool followOutputLinks,
                  const std::string& path, const std::string& rel, const archive::PackPlan& plan,
                  const archive::ContentSource& content, std::string& why) {
    // A copy, because the link rule or the beforeReplace step is changed for this one archive
    // while the caller's options stay as they are.
    ArchiveSaveOptions save = options;
    if (!placement.outputDir.empty()) {
        save.rules.followLinks = followOutputLinks;
        const std::string dest = JoinPath(placement.outputDir, rel);
        std::error_code ec;
        std::filesystem::create_directories(PathFromUtf8(dest).parent_path(), ec);
        if (ec) {
            why = "the output folder for it cannot be made: " + ec.message();
            return false;
        }
        return SaveArchive(dest, plan, content, why, save);
    }
    if (placement.backup) {
        // The old archive is kept, and the new one recorded, before it can be in place.
        std::vector<uint8_t> old;
        // Both the read and the keep must succeed before anything is written, so no archive is
        // replaced whose original is not in the backup.
        if (!ReadWholeFile(path, old, &why, false, UINT64_MAX) ||
            !placement.backup->Keep(path, placement.backupPrefix + rel, old, &why)) {
            why += "; the archive was not rewritten";
            return false;
        }
    }
    // The backup records the new archive before it can be in place; then the caller's step.
    save.beforeReplace = [&](const std::string& temp, std::string& error) {
        // By now the temporary has been written and verified, so the bytes recorded are those
        // about to appear at `path`. If they cannot be read or recorded, the rename does not
        // happen.
        if (placement.backup) {
            std::vector<uint8_t> made;
            if (!ReadWholeFile(temp, made, &error, false, UINT64_MAX) || !placement.backup->Placing(path, made, &error))
                return false;
        }
        // Calls the step in `options`, not the one in `save`: the latter is this very lambda and
        // would call itself without end.
        return !options.beforeReplace || options.beforeReplace(temp, error);
    };
    return SaveArchive(path, plan, content, why, save);
}

}  // namespace kelvane
