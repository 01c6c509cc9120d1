// Version record and the checked binary streams every block reads and writes through.
//
// Input is an in-memory byte range: every read is bounds-checked, a read past the end
// zero-fills its target and leaves the stream failed (and every later read fails too),
// so a damaged file can never make a block read outside its bytes. Output appends to a
// byte buffer and counts the bytes written, which become the block-size table.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

/// Packs a.b.c.d the way the header stores it: first number in the top byte.
constexpr uint32_t PackVersion(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return (a << 24) | (b << 16) | (c << 8) | d;
}

struct NiFileVersion {
    std::string versionText;  ///< the whole first line, without its line feed
    uint32_t fileVersion = 0xFFFFFFFF;
    uint32_t userVersion = 0;
    uint32_t streamVersion = 0;
    uint32_t ndsVersion = 0;
    uint8_t littleEndian = 1;

    uint32_t File() const { return fileVersion; }
    uint32_t User() const { return userVersion; }
    uint32_t Stream() const { return streamVersion; }

    /// Stores the packed version and rebuilds `versionText` (magic, ", Version ", number).
    void SetFileVersion(uint32_t packed);
    /// Whether the header carries the stream version and export strings.
    bool HasStreamHeader() const;
};

/// The version of the old Skyrim edition, and of the Special Edition.
NiFileVersion SkyrimVersion(uint32_t streamVersion);

// Named version rules. Field descriptions test the format's own ranges where they read a
// field (stream above 34, user version 12 or more, ...); the rules below say which edition
// or storage form a version means, so each is written once and read by its name.

inline constexpr uint32_t kSkyrimFileVersion = 0x14020007;  ///< 20.2.0.7
inline constexpr uint32_t kOldEditionStream = 83;
inline constexpr uint32_t kSpecialEditionStream = 100;

/// 20.2.0.7 with this stream version, whatever the user version.
inline bool IsSkyrimStream(const NiFileVersion& v, uint32_t stream) {
    return v.File() == kSkyrimFileVersion && v.Stream() == stream;
}
/// Either Skyrim edition: 20.2.0.7 with stream 83 or 100.
inline bool IsEitherSkyrimEdition(const NiFileVersion& v) {
    return IsSkyrimStream(v, kOldEditionStream) || IsSkyrimStream(v, kSpecialEditionStream);
}
/// 20.2.0.7 with a stream from before Skyrim's (12 to 82, the Fallout 3 era files).
inline bool IsBeforeSkyrimStream(const NiFileVersion& v) {
    return v.File() == kSkyrimFileVersion && v.Stream() > 11 && v.Stream() < kOldEditionStream;
}
/// The Special Edition form of the blocks: user version 12 or more with stream 100.
inline bool IsSpecialEditionForm(const NiFileVersion& v) {
    return v.User() >= 12 && v.Stream() == kSpecialEditionStream;
}
/// Whether a skinned packed shape's vertex records live in its skin partition rather than
/// in the shape (the Special Edition form).
inline bool VerticesInPartition(const NiFileVersion& v) { return IsSpecialEditionForm(v); }
/// Whether packed positions are full-precision floats whatever the shape's flag says.
inline bool PositionsAlwaysFullPrecision(const NiFileVersion& v) { return v.Stream() == kSpecialEditionStream; }
/// The stream-130 form (Fallout 4 on) of the shader blocks, user version 12.
inline bool IsStream130Form(const NiFileVersion& v) { return v.User() == 12 && v.Stream() >= 130; }
/// Whether a string reference is an index into the header's string table (20.1.0.1 on);
/// before, each reference holds its text.
inline bool StringsInHeaderTable(const NiFileVersion& v) { return v.File() >= 0x14010001; }
/// The versions a document loads: 20.2.0.7 or later with user version 11 or 12.
inline bool IsLoadableVersion(const NiFileVersion& v) {
    return v.File() >= kSkyrimFileVersion && (v.User() == 11 || v.User() == 12);
}

class NiInStream {
public:
    NiInStream(const uint8_t* data, size_t size, NiFileVersion* version)
        : data_(data), size_(size), version_(version) {}

    const NiFileVersion& Version() const { return *version_; }
    NiFileVersion& Version() { return *version_; }
    size_t Position() const { return pos_; }
    size_t Size() const { return size_; }
    size_t Remaining() const { return size_ - pos_; }
    bool Failed() const { return failed_; }
    /// Marks the input as damaged; every later read fails.
    void Fail() { failed_ = true; }

    /// Copies `n` bytes into `dst`. Past the end: zero-fills `dst`, fails, returns false.
    bool Read(void* dst, size_t n) {
        if (failed_ || n > size_ - pos_) {
            failed_ = true;
            if (n) std::memset(dst, 0, n);
            return false;
        }
        if (n) std::memcpy(dst, data_ + pos_, n);
        pos_ += n;
        return true;
    }
    /// The next `n` bytes in place, advancing past them; null (and failed) past the end.
    const uint8_t* Take(size_t n) {
        if (failed_ || n > size_ - pos_) {
            failed_ = true;
            return nullptr;
        }
        const uint8_t* p = data_ + pos_;
        pos_ += n;
        return p;
    }
    /// Skips `n` bytes (fails past the end).
    bool Skip(size_t n) {
        if (failed_ || n > size_ - pos_) {
            failed_ = true;
            return false;
        }
        pos_ += n;
        return true;
    }
    template <class T>
    NiInStream& operator>>(T& v) {
        Read(&v, sizeof(T));
        return *this;
    }
    /// True when `count` elements of at least `elemSize` bytes each can still be in the input.
    /// A count that cannot fit fails the stream, so nothing is allocated for it.
    bool CanHold(uint64_t count, size_t elemSize) {
        if (failed_) return false;
        if (elemSize == 0) elemSize = 1;
        if (count > Remaining() / elemSize) {
            failed_ = true;
            return false;
        }
        return true;
    }
    /// Reads up to a line feed (not stored). No line feed within `cap` bytes fails.
    bool ReadLine(std::string& line, size_t cap);
    /// Reads a string whose length is stored in `width` bytes (1, 2 or 4); the value stops
    /// at the first zero byte. The length is checked against the bytes left.
    std::string ReadString(int width);
    /// A view of the next `n` bytes as a stream of its own; advances past them.
    NiInStream Sub(size_t n) {
        if (!Skip(n)) return NiInStream(data_, 0, version_, true);
        return NiInStream(data_ + pos_ - n, n, version_);
    }
    const uint8_t* Data() const { return data_; }

private:
    NiInStream(const uint8_t* d, size_t s, NiFileVersion* v, bool failed)
        : data_(d), size_(s), version_(v), failed_(failed) {}
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    NiFileVersion* version_;
    bool failed_ = false;
};

/// Output: appends to a byte buffer, or (the counting form) only counts the bytes.
///
/// Writes go through a cursor into room the buffer already has, so a field costs one
/// comparison and a copy of its bytes. Outside `Presize` each write makes its own room at
/// the buffer's end, which always holds exactly what was written; after `Presize(n)` it
/// holds room for `n` more, zero-filled, until `Trim` gives it back (and in between only
/// the stream changes the buffer).
class NiOutStream {
public:
    NiOutStream(std::vector<uint8_t>& buffer, NiFileVersion* version) : buf_(&buffer), version_(version) {
        Rebase(buffer.size());
    }
    /// A stream that keeps no bytes and only counts them. A save runs its writers over one
    /// first, so that the file's buffer is allocated once at its exact size instead of
    /// growing (and being copied) while the blocks are written.
    explicit NiOutStream(NiFileVersion* version) : buf_(nullptr), version_(version) {}

    const NiFileVersion& Version() const { return *version_; }
    /// Whether this stream only counts (see the counting constructor).
    bool Counting() const { return buf_ == nullptr; }
    /// Bytes written (or counted) from the start of the buffer.
    size_t Position() const { return !buf_ ? counted_ : presized_ ? static_cast<size_t>(cur_ - begin_) : buf_->size(); }

    /// Makes room for `n` more bytes at once (zero-filled), so the writes that follow
    /// neither allocate nor copy; writes past it still grow the buffer. Until `Trim`, the
    /// buffer is longer than what was written.
    void Presize(size_t n) {
        if (!buf_) return;
        const size_t at = Position();
        presized_ = true;
        buf_->resize(at + n);
        Rebase(at);
    }
    /// Gives back the room `Presize` made and nothing wrote: the buffer holds exactly the
    /// bytes written.
    void Trim() {
        if (!buf_) return;
        const size_t at = Position();
        buf_->resize(at);
        presized_ = false;
        Rebase(at);
    }

    /// Reference lists are written with their empty (-1) entries, as read, instead of
    /// without them; `emptyRefsKept` counts the entries so kept.
    bool keepEmptyRefs = false;
    uint32_t emptyRefsKept = 0;

    void Write(const void* src, size_t n) {
        if (n > static_cast<size_t>(end_ - cur_)) [[unlikely]] {
            if (!buf_) {
                counted_ += n;
                return;
            }
            Grow(n);
        }
        if (n) {
            std::memcpy(cur_, src, n);
            cur_ += n;
        }
    }
    /// Appends `n` zero bytes and returns where they start, for a caller that fills a
    /// run of records in place. The pointer is valid until the next write. A counting
    /// stream only counts them and returns null: its caller skips the filling.
    uint8_t* Extend(size_t n) { return n ? Room(n) : nullptr; }
    void WriteZeros(size_t n) { Room(n); }
    template <class T>
    NiOutStream& operator<<(const T& v) {
        Write(&v, sizeof(T));
        return *this;
    }
    /// Writes a length in `width` bytes, the characters, and a zero byte if `terminate`.
    /// A 1-byte length holds at most 254 characters with the terminator (255 without);
    /// a 2-byte one 65535: longer text fails the output (nothing is cut). Text of 255
    /// characters under a 1-byte length, as a read gives it from a string that had no room
    /// for its terminator, is written as read, without the terminator.
    void WriteString(std::string_view s, int width, bool terminate);
    /// Marks the output unusable: a value did not fit the field that holds it in the file
    /// (`why` says which); the first reason is kept and the save that made it fails.
    void Fail(std::string why) {
        if (failure_.empty()) failure_ = why.empty() ? "a value does not fit its field" : std::move(why);
    }
    bool Failed() const { return !failure_.empty(); }
    const std::string& Failure() const { return failure_; }
    /// Overwrites bytes already written at `offset` (used for the block-size table).
    void Patch(size_t offset, const void* src, size_t n) {
        const size_t end = Position();
        if (n && buf_ && offset <= end && n <= end - offset) std::memcpy(begin_ + offset, src, n);
    }

private:
    /// Advances the cursor by `n` bytes and answers where they start: zero bytes the
    /// caller may overwrite, or null in a counting stream. Room left from `Presize` or an
    /// earlier growth is used first.
    uint8_t* Room(size_t n) {
        if (n > static_cast<size_t>(end_ - cur_)) [[unlikely]] {
            if (!buf_) {
                counted_ += n;
                return nullptr;
            }
            Grow(n);
        }
        uint8_t* at = cur_;
        cur_ += n;
        return at;
    }
    /// Room for `n` more bytes: exactly that at the buffer's end when appending, doubling
    /// once presized (the buffer is trimmed at the end anyway).
    void Grow(size_t n);
    /// Points the cursor `at` bytes into the buffer, whose storage may have moved.
    void Rebase(size_t at) {
        begin_ = buf_->data();
        cur_ = begin_ + at;
        end_ = begin_ + buf_->size();
    }

    std::vector<uint8_t>* buf_;  ///< null for a counting stream
    uint8_t* begin_ = nullptr;  ///< the buffer's storage
    uint8_t* cur_ = nullptr;  ///< where the next byte goes
    uint8_t* end_ = nullptr;  ///< the end of the buffer's zeroed room
    size_t counted_ = 0;  ///< what a counting stream has counted
    bool presized_ = false;
    NiFileVersion* version_;
    std::string failure_;
};

}  // namespace kelvane
