#include "core/Backup.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/LogFile.h"
#include "core/Platform.h"
#include "core/SafeSave.h"
#include "optimize/LogLines.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;

constexpr std::array<uint32_t, 64> kSha256K = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void Sha256Block(std::array<uint32_t, 8>& h, const uint8_t* p) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
        w[i] = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 | uint32_t(p[4 * i + 2]) << 8 | p[4 * i + 3];
    for (int i = 16; i < 64; ++i) {
        const uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    for (int i = 0; i < 64; ++i) {
        const uint32_t t1 = k + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kSha256K[i] + w[i];
        const uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        k = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += k;
}

/// A path made absolute against the working directory, without following links.
std::string AbsolutePath(const std::string& path) {
    std::error_code ec;
    const fs::path p = fs::absolute(PathFromUtf8(path), ec);
    return ec ? path : PathToUtf8(p.lexically_normal());
}

/// A relative path that stays inside the folder it is relative to.
bool IsContainedRelative(const std::string& rel) {
    if (rel.empty() || IsPathSeparator(rel.front()) || PathFromUtf8(rel).has_root_name()) return false;
    for (const auto& part : PathFromUtf8(rel))
        if (part == "..") return false;
    return true;
}

std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> out(1);
    for (char c : line) {
        if (c == '\t')
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

}  // namespace

std::string Sha256Hex(std::span<const uint8_t> bytes) {
    std::array<uint32_t, 8> h = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    size_t i = 0;
    for (; i + 64 <= bytes.size(); i += 64) Sha256Block(h, bytes.data() + i);
    uint8_t tail[128] = {};
    const size_t rest = bytes.size() - i;
    for (size_t k = 0; k < rest; ++k) tail[k] = bytes[i + k];
    tail[rest] = 0x80;
    const size_t total = rest + 9 <= 64 ? 64 : 128;
    const uint64_t bits = static_cast<uint64_t>(bytes.size()) * 8;
    for (int k = 0; k < 8; ++k) tail[total - 1 - k] = static_cast<uint8_t>(bits >> (8 * k));
    Sha256Block(h, tail);
    if (total == 128) Sha256Block(h, tail + 64);
    std::string hex;
    for (uint32_t v : h) hex += Format("%08x", v);
    return hex;
}

std::string EscapeManifestField(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '%': out += "%25"; break;
            case '\t': out += "%09"; break;
            case '\r': out += "%0D"; break;
            case '\n': out += "%0A"; break;
            default: out += c;
        }
    }
    return out;
}

std::string UnescapeManifestField(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const std::string code = text.substr(i + 1, 2);
            const char c = code == "25" ? '%' : code == "09" ? '\t' : code == "0D" ? '\r' : code == "0A" ? '\n' : 0;
            if (c) {
                out += c;
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

Backup::~Backup() {
    if (fd_ >= 0) CloseFile(fd_);
}

bool Backup::Append(const std::string& line, std::string* error) {
    const std::string text = line + "\n";
    if (!WriteAll(fd_, reinterpret_cast<const uint8_t*>(text.data()), text.size())) {
        if (error) *error = "backup manifest: " + ErrorText(errno);
        return false;
    }
    if (!SyncFile(fd_)) {
        if (error) *error = "backup manifest: " + ErrorText(errno);
        return false;
    }
    return true;
}

bool Backup::Open(const std::string& dir, std::string* error) {
    std::lock_guard lock(mutex_);
    dir_ = AbsolutePath(dir);
    std::error_code ec;
    fs::create_directories(PathFromUtf8(dir_), ec);
    if (ec) {
        if (error) *error = "cannot create the backup folder '" + dir + "': " + ec.message();
        return false;
    }
    const std::string manifest = dir_ + kPathSeparator + kBackupManifestName;
    std::vector<uint8_t> old;
    const bool existed = ReadMeshFile(manifest, old);
    if (existed) {
        std::string text(old.begin(), old.end());
        if (text.rfind("kelvane-backup\t1\n", 0) != 0) {
            if (error) *error = "'" + manifest + "' is not a Kelvane backup manifest";
            return false;
        }
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            const auto f = SplitTabs(text.substr(start, end - start));
            if (f.size() == 5 && f[0] == "original") kept_[UnescapeManifestField(f[4])] = true;
        }
    }
    fd_ = OpenForWriting(manifest, true, false);
    if (fd_ < 0) {
        if (error) *error = "cannot open '" + manifest + "': " + ErrorText(errno);
        return false;
    }
    return existed || Append("kelvane-backup\t1", error);
}

bool Backup::Keep(const std::string& originalPath, const std::string& relPath, std::span<const uint8_t> bytes,
                  std::string* error) {
    const std::string original = AbsolutePath(originalPath);
    {
        std::lock_guard lock(mutex_);
        if (fd_ < 0) {
            if (error) *error = "the backup folder is not open";
            return false;
        }
        if (kept_.count(original)) return true;
    }
    if (!IsContainedRelative(relPath)) {
        if (error) *error = "cannot back up '" + relPath + "': not a path inside the folder";
        return false;
    }
    const std::string target = dir_ + kPathSeparator + relPath;
    std::error_code ec;
    fs::create_directories(PathFromUtf8(target).parent_path(), ec);
    std::string why;
    if (ec || !WriteFileAtomically(target, bytes, {}, &why)) {
        if (error) *error = "backup copy '" + target + "' could not be written: " + (ec ? ec.message() : why);
        return false;
    }
    std::lock_guard lock(mutex_);
    if (!Append(Format("original\t%zu\t%s\t%s\t%s", bytes.size(), Sha256Hex(bytes).c_str(),
                       EscapeManifestField(relPath).c_str(), EscapeManifestField(original).c_str()),
                error))
        return false;
    kept_[original] = true;
    return true;
}

bool Backup::Written(const std::string& originalPath, std::span<const uint8_t> newBytes, std::string* error) {
    return Written(originalPath, newBytes.size(), Sha256Hex(newBytes), error);
}

bool Backup::Written(const std::string& originalPath, size_t newSize, const std::string& newSha256,
                     std::string* error) {
    const std::string line =
        Format("new\t%zu\t%s\t%s", newSize, newSha256.c_str(), EscapeManifestField(AbsolutePath(originalPath)).c_str());
    std::lock_guard lock(mutex_);
    return fd_ >= 0 && Append(line, error);
}

RestoreSummary RestoreBackup(const std::string& dirIn, bool force) {
    RestoreSummary summary;
    const std::string dir = AbsolutePath(dirIn);
    const std::string manifest = dir + kPathSeparator + kBackupManifestName;
    std::vector<uint8_t> raw;
    std::string why;
    if (!ReadMeshFile(manifest, raw, &why)) {
        summary.manifestBad = true;
        summary.lines.push_back(logline::Error("No backup manifest '" + LogValue(manifest) + "': " + why + "."));
        return summary;
    }
    const std::string text(raw.begin(), raw.end());
    if (text.rfind("kelvane-backup\t1\n", 0) != 0) {
        summary.manifestBad = true;
        summary.lines.push_back(logline::Error("'" + LogValue(manifest) + "' is not a Kelvane backup manifest."));
        return summary;
    }
    struct Entry {
        std::string original, rel, hash, newHash;
        size_t size = 0;
        bool hasNew = false;
    };
    std::vector<Entry> entries;
    std::map<std::string, size_t> byPath;
    size_t start = 0, lineNo = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        ++lineNo;
        if (lineNo == 1) continue;
        const auto f = SplitTabs(text.substr(start, end - start));
        if (f.size() == 5 && f[0] == "original") {
            Entry e;
            e.size = std::strtoull(f[1].c_str(), nullptr, 10);
            e.hash = f[2];
            e.rel = UnescapeManifestField(f[3]);
            e.original = UnescapeManifestField(f[4]);
            if (byPath.count(e.original)) continue;  // the first original counts
            byPath[e.original] = entries.size();
            entries.push_back(std::move(e));
        } else if (f.size() == 4 && f[0] == "new") {
            const auto it = byPath.find(UnescapeManifestField(f[3]));
            if (it == byPath.end()) continue;
            entries[it->second].newHash = f[2];
            entries[it->second].hasNew = true;
        } else {
            summary.lines.push_back(
                logline::Error(Format("Line %zu of the manifest is not understood; it is ignored.", lineNo)));
            ++summary.failed;
        }
    }

    for (const Entry& e : entries) {
        const std::string shown = "'" + LogValue(e.original) + "'";
        std::vector<uint8_t> saved, current;
        if (!IsContainedRelative(e.rel) || !ReadMeshFile(dir + kPathSeparator + e.rel, saved, &why) ||
            Sha256Hex(saved) != e.hash || saved.size() != e.size) {
            summary.lines.push_back(logline::Error(shown + ": the backup copy is missing or damaged; not restored."));
            ++summary.failed;
            continue;
        }
        const bool present = ReadMeshFile(e.original, current, &why);
        const std::string currentHash = present ? Sha256Hex(current) : std::string();
        if (present && currentHash == e.hash) {
            summary.lines.push_back(logline::Info(shown + " already holds the original."));
            ++summary.alreadyOriginal;
            continue;
        }
        const bool asLeft = present && e.hasNew && currentHash == e.newHash;
        if (!asLeft && !force) {
            summary.lines.push_back(logline::Error(shown +
                                                   (present ? " changed since the run" : " is missing (" + why + ")") +
                                                   "; not restored (--force restores it anyway)."));
            ++summary.refused;
            continue;
        }
        if (!WriteFileAtomically(e.original, saved, {}, &why)) {
            summary.lines.push_back(logline::Error(shown + " could not be restored: " + why + "."));
            ++summary.failed;
            continue;
        }
        summary.lines.push_back(logline::Success("Restored " + shown + "."));
        ++summary.restored;
    }
    return summary;
}

}  // namespace kelvane
