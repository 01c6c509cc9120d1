// Archives on disk: an archive file read on demand, a new archive put in place as a save
// puts a mesh (a temporary beside it, flushed, read back and compared, then renamed over
// it), and the paths entries may be extracted to.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "archive/Writer.h"
#include "core/Placement.h"
#include "core/SafeSave.h"

namespace kelvane {

/// An archive file open for reading, read where asked (several threads at once).
class ArchiveFile final : public archive::ByteSource {
public:
    ArchiveFile() = default;
    ~ArchiveFile() override;
    ArchiveFile(const ArchiveFile&) = delete;
    ArchiveFile& operator=(const ArchiveFile&) = delete;
    /// Opens `path` (a regular file; a symbolic link is followed only when asked); false with
    /// the reason in words.
    bool Open(const std::string& path, std::string& error, bool followLinks = true);
    /// Closes the file (on Windows an open file cannot be replaced); reads fail after.
    void Close();
    uint64_t Size() const override { return size_; }
    bool ReadAt(uint64_t offset, uint8_t* out, size_t size, std::string& error) const override;

private:
    int fd_ = -1;
    uint64_t size_ = 0;
};

struct ArchiveSaveOptions {
    bool sync = true;  ///< flush the new archive and its folder to disk
    WriteRules rules;  ///< how an existing `path` that is a link is treated
    /// `write` replaces each append to the temporary (a full disk, in tests); `beforeRename`
    /// is called with the temporary once it is written, flushed and verified.
    ReplaceHooks hooks;
    /// Called with the temporary once it is complete and verified, before it replaces
    /// anything (a backup records the new archive here); false, with the reason, stops the save.
    std::function<bool(const std::string& temp, std::string& error)> beforeReplace;
};

/// Writes the archive `plan` describes at `path` (created, or replaced keeping its owner
/// and mode): into a temporary `.kelvane-save-XXXXXX` beside it, flushed, read back and
/// compared entry by entry with what was meant (VerifyArchive), and only then renamed over
/// `path`. On any failure `path` is as it was, the temporary is removed and `error` says
/// why ("No space left on device (writing the archive)").
bool SaveArchive(const std::string& path, const archive::PackPlan& plan, const archive::ContentSource& content,
                 std::string& error, const ArchiveSaveOptions& options = {});

/// Copies the file `from` to `to` as a save writes (a temporary beside `to`, flushed when
/// `options.sync`, renamed over it), a piece at a time: an archive of any size is never held
/// in memory. On failure `to` is as it was and `error` says why.
bool CopyFileAtomically(const std::string& from, const std::string& to, std::string& error,
                        const ArchiveSaveOptions& options = {});

/// Puts the archive `plan` describes where a run's placement says: into the output folder
/// (as `rel`), or over `path` after the backup, when there is one, has kept the old archive
/// and recorded the new one (read back from its temporary) before it can be in place.
/// `options.beforeReplace`, when given, runs after the backup's record (on Windows the
/// caller closes the old archive there). False, with the reason, when it could not; `path`
/// is then as it was.
bool PlaceArchive(const PlacementSettings& placement, const ArchiveSaveOptions& options, bool followOutputLinks,
                  const std::string& path, const std::string& rel, const archive::PackPlan& plan,
                  const archive::ContentSource& content, std::string& why);

/// The relative path (UTF-8, the system's separators) at which the entry `storedPath` may be
/// extracted, or false with the reason: an empty part, "." or "..", an absolute path, a
/// drive letter or any ':', a control character, a part Windows gives to a device (CON,
/// NUL, COM1, ...) or ending with a dot or space. Such a name could land outside the
/// folder extracted into, or elsewhere than it says, on one system or the other.
bool ExtractPath(std::string_view storedPath, std::string& relative, std::string& why);

}  // namespace kelvane
