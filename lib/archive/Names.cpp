// The names of an archive: its hash, the stored form, code page 1252.
#include <array>

#include "archive/Archive.h"

namespace kelvane::archive {
namespace {

// Wraps modulo 2^32, which is part of the hash. "ab" gives 97 * 65599 + 98 = 6363201, and an empty
// run gives 0. The cast keeps bytes from 0x80 up from being sign-extended.
uint32_t HashRun(std::string_view s) {
    uint32_t h = 0;
    for (const char c : s) h = h * 0x1003Fu + static_cast<uint8_t>(c);
    return h;
}

// Changes ASCII letters only and ignores the locale, so accented code page 1252 bytes hash as they
// stand.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c == '/' ? '\\' : c; }

/// The hash of a stem and an extension (with its dot; empty for a folder).
uint64_t StemHash(std::string_view stem, std::string_view ext) {
    const size_t n = stem.size();
    auto at = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(stem[i])); };
    uint32_t low = 0;
    // Packs the last byte, the one before it, the length and the first byte. "armor" gives
    // 0x61056F72: 'r', 'o', 5 and 'a' from the lowest byte up. Stems of one or two bytes leave the
    // second byte 0.
    if (n > 0) low = at(n - 1) | (n > 2 ? at(n - 2) << 8 : 0u) | (static_cast<uint32_t>(n & 0xFF) << 16) | at(0) << 24;
    if (ext == ".kf")
        low |= 0x80u;
    else if (ext == ".nif")
        low |= 0x8000u;
    else if (ext == ".dds")
        low |= 0x8080u;
    else if (ext == ".wav")
        low |= 0x80000000u;
    // Covers the middle bytes which the low word leaves out: "rm" for "armor", none for stems of
    // up to three bytes. The sum with the extension's hash wraps too.
    const uint32_t high = (n > 3 ? HashRun(stem.substr(1, n - 3)) : 0u) + HashRun(ext);
    return static_cast<uint64_t>(high) << 32 | low;
}

// Code page 1252's 0x80-0x9F; the five it leaves out keep their C1 code points.
constexpr std::array<uint16_t, 32> kHigh = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                            0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                            0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                            0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

std::string NormalName(std::string_view name) {
    std::string out(name);
    for (char& c : out) c = Lower(c);
    return out;
}

uint64_t FolderHash(std::string_view folder) {
    const std::string n = NormalName(folder);
    return StemHash(n, {});
}

uint64_t FileHash(std::string_view name) {
    const std::string n = NormalName(name);
    // The last dot splits the name and stays with the extension: "a.b.nif" becomes "a.b" and
    // ".nif". Lowering comes first because StemHash compares extensions in lower case.
    const size_t dot = n.rfind('.');
    if (dot == std::string::npos) return StemHash(n, {});
    return StemHash(std::string_view(n).substr(0, dot), std::string_view(n).substr(dot));
}

std::string Cp1252ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const uint8_t c = static_cast<uint8_t>(ch);
        // Outside 0x80-0x9F a byte is its own code point. Byte 0x80 becomes U+20AC, written below
        // as E2 82 AC.
        const uint32_t u = c >= 0x80 && c < 0xA0 ? kHigh[c - 0x80] : c;
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (u < 0x800) {
            out += static_cast<char>(0xC0 | u >> 6);
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | u >> 12);
            out += static_cast<char>(0x80 | (u >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

bool Utf8ToCp1252(std::string_view utf8, std::string& out) {
    out.clear();
    for (size_t i = 0; i < utf8.size();) {
        const uint8_t c = static_cast<uint8_t>(utf8[i]);
        uint32_t u = 0;
        size_t len = 0;
        if (c < 0x80) {
            u = c;
            len = 1;
        } else if ((c & 0xE0) == 0xC0) {
            u = c & 0x1F;
            len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            u = c & 0x0F;
            len = 3;
        } else {
            return false;  // four-byte characters lie beyond the code page anyway
        }
        // Refuses a character cut off by the end of the text, so the loop below stays inside it.
        if (i + len > utf8.size()) return false;
        for (size_t k = 1; k < len; ++k) {
            const uint8_t cont = static_cast<uint8_t>(utf8[i + k]);
            if ((cont & 0xC0) != 0x80) return false;
            u = u << 6 | (cont & 0x3F);
        }
        // The bytes C1 81, for example, would otherwise decode to 'A' and give one name two
        // spellings.
        if ((len == 2 && u < 0x80) || (len == 3 && u < 0x800)) return false;  // overlong forms
        i += len;
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
            out += static_cast<char>(u);
            continue;
        }
        // The position in the table is the byte less 0x80: U+20AC is found at 0 and becomes 0x80.
        // A code point absent from the table, such as U+0080, is refused.
        size_t k = 0;
        while (k < kHigh.size() && kHigh[k] != u) ++k;
        if (k == kHigh.size()) return false;
        out += static_cast<char>(0x80 + k);
    }
    return true;
}

std::string DisplayPath(std::string_view storedPath) {
    std::string shown(storedPath);
    for (char& c : shown) {
        const uint8_t b = static_cast<uint8_t>(c);
        // The five unassigned bytes map below 0x100, to control characters, and are masked; 0x80
        // maps to 0x20AC and stays visible as the euro sign.
        if (b < 0x20 || b == 0x7F || (b >= 0x80 && b < 0xA0 && kHigh[b - 0x80] < 0x100)) c = '?';
    }
    return Cp1252ToUtf8(shown);
}

}  // namespace kelvane::archive
