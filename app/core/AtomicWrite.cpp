// Writing a file through a temporary renamed over it, and the folder syncs that make the renames durable.
#include "core/AtomicWrite.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "core/FileRead.h"
#include "core/Platform.h"
#include "core/SaveSupport.h"

namespace kelvane {
namespace {

/// The common road of both atomic writes; `original` is null for a file that is new. With
/// `staged`, the complete temporary waits there for its group; without, it is flushed and
/// renamed at once.
bool WriteViaTemporary(const std::string& path, std::span<const uint8_t> bytes, const ReplaceHooks& hooks,
                       std::string* error, const PreservedAttributes* original, FolderSyncs* syncLater,
                       StagedSave* staged, bool replaceReadOnly, bool leaveUnnamed = false) {
    const std::string folder = FolderOf(path);
    std::string temp = SaveTempTemplate(folder);
    // Where the file system allows, the temporary has no name while it is written and is
    // named just before it waits for its rename: making it then takes no lock of the
    // folder's (workers saving into one folder would queue on it), and a process killed
    // while it writes leaves nothing behind. Elsewhere (and with a test's own creation)
    // it is made with its name.
    errno = 0;
    int fd = hooks.createTemp ? -1 : CreateUnnamedTempFile(folder);
    const bool unnamed = fd >= 0;
    if (!unnamed) fd = hooks.createTemp ? hooks.createTemp(temp) : CreateTempFile(temp);
    if (fd < 0) {
        SetError(error, "creating a temporary file", errno);
        return false;
    }
    // The original's owner and permission bits (its attributes on Windows) go first, so the
    // flush of the data, whenever it comes, finds them set and takes them to the disk with
    // it: after a power cut the file is never back with the temporary's 0600.
    errno = 0;
    bool ok = ApplyPreservedAttributes(fd, original);
    const char* step = "setting permissions";
    int err = ok ? 0 : errno;
    if (ok) {
        errno = 0;
        ok = hooks.write ? hooks.write(fd, bytes.data(), bytes.size()) : WriteAll(fd, bytes.data(), bytes.size());
        step = "writing";
        err = ok ? 0 : errno;
    }
    bool named = !unnamed;
    // A staged save may leave it unnamed: its flush names it, once the bytes are on the disk.
    const bool nameLater = ok && unnamed && staged && leaveUnnamed;
    if (ok && unnamed && !nameLater) {
        named = LinkTempFile(fd, temp);
        if (!named) {
            // No way to name it here: the same save through a named temporary.
            (void)CloseFile(fd);
            ReplaceHooks withName = hooks;
            withName.createTemp = [](std::string& pathTemplate) { return CreateTempFile(pathTemplate); };
            return WriteViaTemporary(path, bytes, withName, error, original, syncLater, staged, replaceReadOnly);
        }
    }
    if (!named && !nameLater) {
        // Failed before it had a name: closing it is all there is to undo.
        (void)CloseFile(fd);
        SetError(error, step, err);
        return false;
    }
    if (ok && staged) {
        staged->Discard();
        staged->path = path;
        staged->temp = temp;
        staged->folder = folder;
        staged->fd = fd;
        staged->placed = false;
        staged->error.clear();
        staged->replaceReadOnly = replaceReadOnly;
        staged->unnamed = nameLater;
        return true;
    }
    if (ok && !SyncFile(fd)) ok = false, err = errno, step = "flushing to disk";
    if (!CloseFile(fd) && ok) ok = false, err = errno, step = "closing";
    if (ok && hooks.beforeRename) hooks.beforeRename(temp);
    if (ok && !RenameOver(temp, path, replaceReadOnly)) ok = false, err = errno, step = "renaming into place";
    if (!ok) {
        RemoveFile(temp);
        SetError(error, step, err);
        return false;
    }
    // Make the rename itself durable; the file is in place either way, so a folder that
    // cannot be synced is the caller's to report (SyncAll), and is silent here.
    if (syncLater)
        syncLater->Add(folder);
    else
        (void)SyncFolder(folder);
    return true;
}

bool ReplaceVia(const std::string& path, std::span<const uint8_t> bytes, const ReplaceHooks& hooks, std::string* error,
                FolderSyncs* syncLater, StagedSave* staged, bool leaveUnnamed = false) {
    FileInfo original;
    if (!InspectFile(path, original)) {
        SetError(error, nullptr, errno);
        return false;
    }
    if (original.kind != FileKind::Regular) {
        if (error) *error = "not a regular file (" + FileKindText(original.kind) + ")";
        return false;
    }
    // A file replaced where it is stays what it was, read-only too (the run skips read-only
    // files unless forced).
    return WriteViaTemporary(path, bytes, hooks, error, &original.preserved, syncLater, staged, true, leaveUnnamed);
}

bool WriteVia(const std::string& path, std::span<const uint8_t> bytes, const ReplaceHooks& hooks, std::string* error,
              const WriteRules& rules, StagedSave* staged, bool leaveUnnamed = false) {
    std::string target, why;
    FileInfo original;
    bool exists = false;
    if (!ResolveWriteTarget(path, rules, target, original, exists, why)) {
        if (error) *error = why;
        return false;
    }
    return WriteViaTemporary(target, bytes, hooks, error, exists ? &original.preserved : nullptr, rules.syncLater,
                             staged, false, leaveUnnamed);
}

}  // namespace

bool ResolveWriteTarget(const std::string& path, const WriteRules& rules, std::string& target, FileInfo& original,
                        bool& exists, std::string& error) {
    target = path;
    if (InspectFile(path, original) && original.kind == FileKind::Link) {
        // The rename would replace the link itself; following it means writing the file
        // it names, and only when that file is there.
        std::string resolved;
        if (!rules.followLinks || !ResolveLinks(path, resolved)) {
            FileInfo pointed;
            const bool dangling = !InspectFile(path, pointed, true);
            error = dangling            ? "a dangling symbolic link; it is not written through"
                    : rules.followLinks ? "a symbolic link that cannot be resolved"
                                        : "a symbolic link; outputs are not written through links";
            return false;
        }
        target = resolved;
    }
    exists = InspectFile(target, original);
    if (exists && original.kind != FileKind::Regular) {
        error = "not a regular file (" + FileKindText(original.kind) + ")";
        return false;
    }
    if (!exists && errno != ENOENT) {
        SetError(&error, nullptr, errno);
        return false;
    }
    return true;
}

bool SyncFolder(const std::string& folder, std::string* error) {
    const FolderSync done = SyncFolderEntries(folder);
    if (done == FolderSync::NotOpened) SetError(error, "opening the folder to sync it", errno);
    if (done == FolderSync::NotSynced) SetError(error, "syncing the folder", errno);
    return done == FolderSync::Done;
}

void FolderSyncs::Add(const std::string& folder) {
    std::lock_guard lock(mutex_);
    folders_.insert(folder);
}

size_t FolderSyncs::Pending() const {
    std::lock_guard lock(mutex_);
    return folders_.size();
}

std::vector<std::string> FolderSyncs::SyncAll() {
    std::set<std::string> folders;
    {
        std::lock_guard lock(mutex_);
        folders.swap(folders_);
    }
    std::vector<std::string> failures;
    for (const auto& folder : folders) {
        std::string why;
        if (!SyncFolder(folder, &why)) failures.push_back("'" + folder + "': " + why);
    }
    return failures;
}

bool IsSaveTemporaryName(const std::string& fileName) {
    const size_t prefix = std::strlen(kSaveTempPrefix);
    return fileName.size() == prefix + 6 && fileName.compare(0, prefix, kSaveTempPrefix) == 0;
}

bool ReplaceFileContents(const std::string& path, std::span<const uint8_t> bytes, const ReplaceHooks& hooks,
                         std::string* error, FolderSyncs* syncLater) {
    return ReplaceVia(path, bytes, hooks, error, syncLater, nullptr);
}

bool WriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes, const ReplaceHooks& hooks,
                         std::string* error, const WriteRules& rules) {
    return WriteVia(path, bytes, hooks, error, rules, nullptr);
}

bool StageAtomicWrite(const std::string& path, std::span<const uint8_t> bytes, bool mustExist,
                      const ReplaceHooks& hooks, std::string* error, const WriteRules& rules, StagedSave& staged,
                      bool leaveUnnamed) {
    return mustExist ? ReplaceVia(path, bytes, hooks, error, nullptr, &staged, leaveUnnamed)
                     : WriteVia(path, bytes, hooks, error, rules, &staged, leaveUnnamed);
}

StagedSave& StagedSave::operator=(StagedSave&& other) noexcept {
    if (this != &other) {
        Discard();
        path = std::move(other.path);
        temp = std::move(other.temp);
        folder = std::move(other.folder);
        fd = std::exchange(other.fd, -1);
        placed = other.placed;
        error = std::move(other.error);
        replaceReadOnly = other.replaceReadOnly;
        unnamed = std::exchange(other.unnamed, false);
        flush = std::move(other.flush);
    }
    return *this;
}

void FlushTicket::Finish(int error, const char* step, bool named, int held) {
    {
        std::lock_guard lock(mutex_);
        error_ = error;
        step_ = step;
        named_ = named;
        held_ = held;
        finished_ = true;
    }
    done_.notify_all();
}

void FlushTicket::Wait() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return finished_; });
}

int StagedSave::TakeFlush(const char** step, int* heldOut) {
    if (!flush) return 0;
    flush->Wait();
    if (unnamed && flush->Named()) {
        temp = flush->name;
        unnamed = false;
    }
    const int flushError = flush->Error();
    if (step) *step = flush->Step();
    if (const int held = flush->TakeHeld(); held >= 0) {
        if (heldOut)
            *heldOut = held;
        else
            (void)CloseFile(held);
    }
    flush.reset();
    return flushError;
}

void StagedSave::Discard() {
    if (flush) {
        // The flush still has the temporary in hand: it goes first.
        TakeFlush();
    }
    if (fd < 0) return;
    (void)CloseFile(fd);
    // One that was never named leaves nothing behind once closed.
    if (!unnamed) (void)RemoveFile(temp);
    unnamed = false;
    fd = -1;
}

}  // namespace kelvane
