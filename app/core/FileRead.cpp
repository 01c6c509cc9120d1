// Reading whole regular files, and asking the system to read ahead.
#include "core/FileRead.h"

#include <cerrno>
#include <new>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/SaveSupport.h"
#include "core/SizeText.h"

namespace kelvane {

std::string FileKindText(FileKind kind) {
    switch (kind) {
        case FileKind::Regular: return "a regular file";
        case FileKind::Folder: return "a folder";
        case FileKind::Link: return "a symbolic link";
        case FileKind::Fifo: return "a FIFO (named pipe)";
        case FileKind::CharDevice: return "a character device";
        case FileKind::BlockDevice: return "a block device";
        case FileKind::Socket: return "a socket";
        default: return "of an unknown kind";
    }
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string* error, bool followLinks,
                   uint64_t maxSize) {
    // Opened without waiting for a FIFO's writer; the type is then checked on what was
    // opened, before any read.
    const int fd = OpenForReading(path, followLinks);
    if (fd < 0) {
        const int err = errno;
        if (err == ELOOP && !followLinks && error)
            *error = "a symbolic link";
        else
            SetError(error, nullptr, err);
        return false;
    }
    FileInfo st;
    if (!InspectOpenFile(fd, st)) {
        SetError(error, nullptr, errno);
        CloseFile(fd);
        return false;
    }
    if (st.kind != FileKind::Regular) {
        if (error) *error = "not a regular file (" + FileKindText(st.kind) + ")";
        CloseFile(fd);
        return false;
    }
    const auto tooLarge = [&] {
        if (error) *error = "larger than the limit of " + SizeText(maxSize) + " per file (--max-file-size)";
        CloseFile(fd);
        return false;
    };
    if (st.size > maxSize) return tooLarge();
    bytes.clear();
    try {
        bytes.resize(static_cast<size_t>(st.size));
    } catch (const std::bad_alloc&) {
        if (error) *error = "not enough memory to read it";
        CloseFile(fd);
        return false;
    }
    // One read normally fills the buffer. A file that grew since it was examined is read
    // on in small pieces, up to the limit and no further; the end of the file is found
    // without growing the buffer.
    size_t got = 0;
    bool ok = true;
    const auto readSome = [&](uint8_t* into, size_t want) {
        const long n = ReadSome(fd, into, want);
        if (n < 0) {
            SetError(error, "reading", errno);
            ok = false;
        }
        return n < 0 ? 0 : static_cast<size_t>(n);
    };
    while (ok && got < bytes.size()) {
        const size_t n = readSome(bytes.data() + got, bytes.size() - got);
        if (n == 0) break;
        got += n;
    }
    if (ok && got == bytes.size()) {
        uint8_t piece[1 << 16];
        for (;;) {
            const size_t n = readSome(piece, sizeof piece);
            if (n == 0) break;
            if (got + n > maxSize) return tooLarge();
            try {
                bytes.insert(bytes.end(), piece, piece + n);
            } catch (const std::bad_alloc&) {
                if (error) *error = "not enough memory to read it";
                CloseFile(fd);
                return false;
            }
            got += n;
        }
    }
    bytes.resize(got);
    CloseFile(fd);
    return ok;
}

void PrefetchFile(const std::string& path) {
#if !defined(_WIN32) && defined(POSIX_FADV_WILLNEED)
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) ::posix_fadvise(fd, 0, 0, POSIX_FADV_WILLNEED);
    ::close(fd);
#else
    (void)path;
#endif
}

}  // namespace kelvane
