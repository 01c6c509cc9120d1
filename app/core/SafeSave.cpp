#include "core/SafeSave.h"

#include "core/Platform.h"

namespace kelvane {

bool ReplaceFileContents(const std::string& path, std::span<const uint8_t> bytes, const ReplaceHooks& hooks,
                         std::string* error) {
    FileKeep keep;
    if (!InspectForReplace(path, keep, error)) return false;

    // A short fixed name, so that a long mesh name cannot make the temporary's too long.
    const size_t slash = LastPathSeparator(path);
    std::string temp = JoinPath(slash == std::string::npos ? "." : path.substr(0, slash + (slash == 0)),
                                ".kelvane-save-XXXXXX");
    const int fd = hooks.createTemp ? hooks.createTemp(temp) : CreateTempFile(temp);
    if (fd < 0) {
        if (error) *error = "no temporary file can be created beside it";
        return false;
    }

    bool ok = hooks.write ? hooks.write(fd, bytes.data(), bytes.size()) : WriteAll(fd, bytes.data(), bytes.size());
    ok = ok && ApplyKeep(fd, keep);
    ok = ok && SyncFile(fd);
    ok = CloseFile(fd) && ok;
    if (!ok && error) *error = "the new contents could not be written";
    ok = ok && ReplaceWithTemp(temp, path, error);
    if (!ok) {
        RemoveFile(temp);
        return false;
    }
    return true;
}

}  // namespace kelvane
