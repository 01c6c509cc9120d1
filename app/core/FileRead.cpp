// Reading whole regular files, and asking the system to read ahead.
#include "core/FileRead.h"

#include <algorithm>
#include <cerrno>
#include <new>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/SaveSupport.h"
#include "nif/Header.h"
#include "core/SizeText.h"

namespace kelvane {

// Reads a regular file into memory through one routine, ReadFile, which both public readers call
// with different settings. It opens the path, checks kind and size on the open descriptor,
// optionally judges the first bytes, then reads to the end and trims the buffer to what arrived.
// Each way out after a successful open closes the descriptor, and a failure leaves its reason in
// words when the caller asked for one. A separate function only hints to the system that a file
// will be read soon.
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

namespace {

bool ReadFile(const std::string& path, std::vector<uint8_t>& bytes, std::string* error, bool followLinks,
              uint64_t maxSize, bool nifOnly, uint64_t* fileSize) {
    // Opened without waiting for a FIFO's writer; the type is then checked on what was
    // opened, before any read.
    const int fd = OpenForReading(path, followLinks);
    if (fd < 0) {
        // Kept at once, because InspectFile below may change errno before SetError words it.
        const int err = errno;
        FileInfo link;
        if (err == ELOOP && !followLinks && error)
            *error = "a symbolic link";
        else if (err == ELOOP && error)
            *error = "a symbolic link loop (too many levels of links)";
        else if (err == ENOENT && followLinks && error && InspectFile(path, link) && link.kind == FileKind::Link)
            *error = "a dangling symbolic link (what it points to does not exist)";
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
    // Closes the descriptor itself, so its callers must return straight away.
    const auto tooLarge = [&] {
        if (error) *error = "larger than the limit of " + SizeText(maxSize) + " per file (--max-file-size)";
        CloseFile(fd);
        return false;
    };
    // Set before the size check, so a file refused as too large still reports its size.
    if (fileSize) *fileSize = st.size;
    if (st.size > maxSize) return tooLarge();
    bytes.clear();
    size_t got = 0;
    bool ok = true;
    // Returns 0 both at the end of the file and on a failed read; only `ok` tells them apart, so
    // the loops stop on 0 and the final return hands back `ok`.
    const auto readSome = [&](uint8_t* into, size_t want) {
        const long n = ReadSome(fd, into, want);
        if (n < 0) {
            SetError(error, "reading", errno);
            ok = false;
        }
        return n < 0 ? 0 : static_cast<size_t>(n);
    };
    if (nifOnly) {
        // The first line decides whether the rest is worth reading.
        bytes.resize(static_cast<size_t>(std::min<uint64_t>(st.size, kNifHeadBytes)));
        while (ok && got < bytes.size()) {
            const size_t n = readSome(bytes.data() + got, bytes.size() - got);
            if (n == 0) break;
            got += n;
        }
        // A start that cannot be a NIF returns true with just the head in `bytes`; only a read
        // error returns false here.
        if (!ok || !MayBeNifStart(std::span(bytes.data(), got))) {
            bytes.resize(got);
            CloseFile(fd);
            return ok;
        }
    }
    try {
        // The head already read stays at the front, and reading goes on behind it from `got`.
        bytes.resize(std::max(static_cast<size_t>(st.size), got));
    } catch (const std::bad_alloc&) {
        if (error) *error = "not enough memory to read it";
        CloseFile(fd);
        return false;
    }
    // One read normally fills the buffer. A file that grew since it was examined is read
    // on in small pieces, up to the limit and no further; the end of the file is found
    // without growing the buffer.
    while (ok && got < bytes.size()) {
        const size_t n = readSome(bytes.data() + got, bytes.size() - got);
        if (n == 0) break;
        got += n;
    }
    // A full buffer means the end was not seen yet. A file whose size was given as 0 comes
    // straight here, so anything it does hold is still read.
    if (ok && got == bytes.size()) {
        uint8_t piece[1 << 16];
        for (;;) {
            const size_t n = readSome(piece, sizeof piece);
            if (n == 0) break;
            // Checked before the piece is added: with a limit of 100, 90 bytes held and 20 more
            // read, 110 is refused, while exactly 100 passes.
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
    // Cuts the zero-filled tail when fewer bytes came than the size promised: examined at 1000 and
    // ending at 600, the result is 600 bytes.
    bytes.resize(got);
    CloseFile(fd);
    return ok;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string* error, bool followLinks,
                   uint64_t maxSize) {
    return ReadFile(path, bytes, error, followLinks, maxSize, false, nullptr);
}

// Success does not mean a whole mesh was read: `bytes` may hold only the head, while `fileSize`
// still gives the full size.
bool ReadNifFile(const std::string& path, std::vector<uint8_t>& bytes, std::string* error, bool followLinks,
                 uint64_t maxSize, uint64_t* fileSize) {
    return ReadFile(path, bytes, error, followLinks, maxSize, true, fileSize);
}

void PrefetchFile(const std::string& path) {
#if !defined(_WIN32) && defined(POSIX_FADV_WILLNEED)
    // O_NONBLOCK keeps the open from waiting on a FIFO, and O_NOFOLLOW makes it fail on a link.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0) return;
    struct stat st {};
    // Offset 0 with length 0 covers the file to its end. The result is ignored, since this is only
    // a hint.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) ::posix_fadvise(fd, 0, 0, POSIX_FADV_WILLNEED);
    ::close(fd);
#else
    (void)path;
#endif
}

}  // namespace kelvane
