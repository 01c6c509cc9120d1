/*
 * Builds the version line of a file header, tells which versions carry the stream fields, and
 * handles the strings and buffer growth of the binary streams. The read functions check a length
 * against the bytes left before moving the position, and a failure stays set in the stream, so a
 * caller can test it once after several reads. On the write side, room is made first and the
 * cursor is then re-pointed into the buffer.
 */
#include "nif/Stream.h"

#include <algorithm>

namespace kelvane {

void NiFileVersion::SetFileVersion(uint32_t packed) {
    fileVersion = packed;
    const uint32_t b0 = (packed >> 24) & 0xFF, b1 = (packed >> 16) & 0xFF, b2 = (packed >> 8) & 0xFF,
                   b3 = packed & 0xFF;
    std::string number = std::to_string(b0) + "." + std::to_string(b1);
    if (packed >= 0x03010001) number.append(".").append(std::to_string(b2)).append(".").append(std::to_string(b3));
    const char* magic = ndsVersion != 0        ? "NDSNIF....@....@...."
                        : packed >= 0x0A000000 ? "Gamebryo File Format"
                                               : "NetImmerse File Format";
    versionText = std::string(magic) + ", Version " + number;
}

bool NiFileVersion::HasStreamHeader() const {
    switch (fileVersion) {
        case 0x14020007: return userVersion >= 11;
        case 0x0A01006A:
        case 0x0A020000: return userVersion >= 3 && userVersion <= 10;
        case 0x14000004: return userVersion == 10 || userVersion == 11;
        case 0x14000005: return userVersion == 11;
        default: return false;
    }
}

NiFileVersion SkyrimVersion(uint32_t streamVersion) {
    NiFileVersion v;
    v.SetFileVersion(kSkyrimFileVersion);
    v.userVersion = 12;
    v.streamVersion = streamVersion;
    return v;
}

bool NiInStream::ReadLine(std::string& line, size_t cap) {
    line.clear();
    if (failed_) return false;
    const size_t limit = std::min(cap, Remaining());
    const uint8_t* start = data_ + pos_;
    const void* lf = limit ? std::memchr(start, '\n', limit) : nullptr;  // empty input may have no storage
    if (!lf) {
        failed_ = true;
        return false;
    }
    // The line feed counts towards `cap`, so the longest accepted line has `cap` - 1 characters.
    // It is consumed but not stored, while a carriage return before it stays in the text.
    const size_t n = static_cast<const uint8_t*>(lf) - start;
    line.assign(reinterpret_cast<const char*>(start), n);
    pos_ += n + 1;
    return true;
}

std::string NiInStream::ReadString(int width) {
    uint32_t len = 0;
    if (width == 1) {
        uint8_t l = 0;
        *this >> l;
        len = l;
    } else if (width == 2) {
        uint16_t l = 0;
        *this >> l;
        len = l;
    } else {
        *this >> len;
    }
    if (failed_ || len > Remaining()) {
        failed_ = true;
        return {};
    }
    const char* p = reinterpret_cast<const char*>(data_ + pos_);
    // The position moves by the whole stored length even when a zero byte ends the value early:
    // length 5 over "ab", zero, "cd" returns "ab" and skips all 5 bytes, keeping the next field
    // aligned.
    pos_ += len;
    const void* zero = std::memchr(p, 0, len);
    return std::string(p, zero ? static_cast<const char*>(zero) - p : len);
}

void NiOutStream::Grow(size_t n) {
    // Taken before the resize, since without presizing the position is the buffer's size. The
    // larger of the two sizes is needed because doubling alone may not fit a big write: 300 bytes
    // at position 90 of a 100-byte buffer need 390, not 200.
    const size_t at = Position();
    buf_->resize(presized_ ? std::max(at + n, 2 * buf_->size()) : at + n);
    Rebase(at);
}

void NiOutStream::WriteString(std::string_view s, int width, bool terminate) {
    size_t maxLen = width == 1 ? 255 : width == 2 ? 65535 : 0xFFFFFFFFu;
    // A string read from a length that had no room for its terminator (255 characters
    // under a 1-byte length) goes back as it came, without one.
    if (terminate && s.size() == maxLen) terminate = false;
    if (terminate) --maxLen;
    if (s.size() > maxLen) {
        Fail("a text of " + std::to_string(s.size()) + " bytes, longer than its " + std::to_string(8 * width) +
             "-bit length field holds (" + std::to_string(maxLen) + ")");
        s = s.substr(0, maxLen);  // the bytes stay consistent; the save fails
    }
    // The stored length includes the terminator: "abc" with one is written as length 4, three
    // characters and a zero.
    const uint32_t len = static_cast<uint32_t>(s.size() + (terminate ? 1 : 0));
    if (width == 1) {
        *this << static_cast<uint8_t>(len);
    } else if (width == 2) {
        *this << static_cast<uint16_t>(len);
    } else {
        *this << len;
    }
    Write(s.data(), s.size());
    if (terminate) *this << static_cast<uint8_t>(0);
}

}  // namespace kelvane
