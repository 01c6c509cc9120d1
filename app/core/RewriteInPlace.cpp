// Rewriting a file through its own inode, with the old bytes written back should that fail.
#include "core/RewriteInPlace.h"

#include <cerrno>

#include "core/Platform.h"
#include "core/SaveSupport.h"

namespace kelvane {

bool RewriteInPlace(const std::string& path, std::span<const uint8_t> bytes, std::span<const uint8_t> previous,
                    std::string* error) {
    // The temporary proves there is room for the new bytes before the file is opened.
    const std::string folder = FolderOf(path);
    std::string temp = SaveTempTemplate(folder);
    const int tfd = CreateTempFile(temp);
    if (tfd < 0) {
        SetError(error, "creating a temporary file", errno);
        return false;
    }
    bool ok = WriteAll(tfd, bytes.data(), bytes.size()) && SyncFile(tfd);
    int err = ok ? 0 : errno;
    CloseFile(tfd);
    RemoveFile(temp);
    if (!ok) {
        SetError(error, "writing", err);
        return false;
    }
    const int fd = OpenForRewrite(path);
    if (fd < 0) {
        SetError(error, "opening", errno);
        return false;
    }
    const auto put = [&](std::span<const uint8_t> b) { return OverwriteFile(fd, b.data(), b.size()); };
    ok = put(bytes);
    if (!ok) {
        err = errno;
        (void)put(previous);
    }
    if (!CloseFile(fd) && ok) ok = false, err = errno;
    if (!ok) SetError(error, "writing in place", err);
    return ok;
}

}  // namespace kelvane
