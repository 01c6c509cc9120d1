/*
 * Keeps the old bytes of files that are about to be replaced and later puts them back. A run calls
 * Open first, which reads any earlier manifest and creates nothing; the first record made by Keep,
 * Placing, Creating or Removing goes through Start, which makes the folder and opens the manifest.
 * The manifest is text, one tab-separated record a line, and is only added to. What Open loads and
 * the run adds (places, names used, copies by hash) is shared under mutex_. RestoreBackup uses
 * none of that state: it parses the manifest again and checks hashes before it changes a file.
 */
#include "core/Backup.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>

#ifndef _WIN32
#include <unistd.h>
#endif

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

// `n` must be 1 to 31, since a shift by 32 is undefined for a 32-bit value; the calls here use 2
// to 25.
inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Folds one block into the running state `h`. Exactly 64 bytes must be readable at `p`, and blocks
// must come in file order because each starts from the state the last one left. The sums rely on
// uint32_t wrapping around.
void Sha256Block(std::array<uint32_t, 8>& h, const uint8_t* p) {
    uint32_t w[64];
    // Words are read high byte first whatever the machine's own order: 00 00 01 02 gives 258. The
    // casts come before the shifts because a byte promoted to int could overflow when shifted by
    // 24.
    for (int i = 0; i < 16; ++i)
        w[i] = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 | uint32_t(p[4 * i + 2]) << 8 | p[4 * i + 3];
    for (int i = 16; i < 64; ++i) {
        const uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    // `k` is the eighth working word, as `h` already names the state array.
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    // The assignments ending each round run from the last word to the first, so each takes its
    // neighbour's old value; `e` needs `d` before `d` is overwritten. Both sums are taken before
    // any word moves.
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
    // Normalising is done on the text alone: "/a/./b/../c" becomes "/a/c". Paths serve as map keys
    // and manifest fields, so two such spellings of one file must come out equal. If the path
    // cannot be made absolute it is returned as given.
    return ec ? path : PathToUtf8(p.lexically_normal());
}

/// A relative path that stays inside the folder it is relative to.
bool IsContainedRelative(const std::string& rel) {
    // The root name test catches a path that starts with a drive, such as "C:x" on Windows, which
    // has no leading separator yet would leave the folder.
    if (rel.empty() || IsPathSeparator(rel.front()) || PathFromUtf8(rel).has_root_name()) return false;
    // Whole components are compared, so "a..b" passes, while "a/../b" is refused even though it
    // would end up inside.
    for (const auto& part : PathFromUtf8(rel))
        if (part == "..") return false;
    return true;
}

// Empty fields are kept, so the result has one more entry than the line has tabs: "a\t\tb" gives
// three and an empty line gives one. ParseManifest relies on this when it checks field counts.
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

// Both versions are parsed alike. Start writes version 2 for a new manifest only, so one begun as
// version 1 keeps that header when later runs add to it.
bool IsManifestHeader(const std::string& text) {
    return text.rfind("kelvane-backup\t1\n", 0) == 0 || text.rfind("kelvane-backup\t2\n", 0) == 0;
}

/// The records of a manifest, in the order written.
struct Manifest {
    // `place` is the prefix inside the backup, ending in "/" or empty for the backup's own top;
    // `folder` is the absolute source folder.
    struct Folder {
        std::string place, folder;
    };
    // `hash` and `size` describe the saved bytes, `rel` is the copy's path inside the backup and
    // `original` the absolute path it came from. Several records may share one `rel`.
    struct Copy {
        unsigned run = 1;
        size_t size = 0;
        std::string hash, rel, original;
    };
    // Serves two lists: bytes put over an existing file (`news`) and files made where there were
    // none (`created`).
    struct New {
        unsigned run = 1;
        std::string hash, original;
    };
    std::vector<Folder> folders;
    std::vector<Copy> originals;
    std::vector<New> news;
    std::vector<New> created;
    std::map<std::string, unsigned> removed;  ///< path -> the last run that removed it
    std::vector<size_t> badLines;  ///< line numbers not understood
    unsigned lastRun = 0;
};

/// Parses a manifest whose header has been checked.
Manifest ParseManifest(const std::string& text) {
    Manifest m;
    unsigned run = 1;
    size_t start = 0, lineNo = 0;
    // Only lines ended by a newline are parsed. A last line cut short by an interrupted append is
    // passed over and not listed in `badLines`.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        if (++lineNo == 1) continue;
        // Fields are split first and unescaped afterwards, so a tab inside a path, written as %09,
        // cannot divide a field.
        const auto f = SplitTabs(text.substr(start, end - start));
        if (f.size() == 5 && f[0] == "original") {
            m.originals.push_back({run, static_cast<size_t>(std::strtoull(f[1].c_str(), nullptr, 10)), f[2],
                                   UnescapeManifestField(f[3]), UnescapeManifestField(f[4])});
            m.lastRun = std::max(m.lastRun, run);
        } else if (f.size() == 4 && f[0] == "new") {
            m.news.push_back({run, f[2], UnescapeManifestField(f[3])});
            m.lastRun = std::max(m.lastRun, run);
        } else if (f.size() == 4 && f[0] == "created") {
            m.created.push_back({run, f[2], UnescapeManifestField(f[3])});
            m.lastRun = std::max(m.lastRun, run);
        } else if (f.size() == 2 && f[0] == "removed") {
            m.removed[UnescapeManifestField(f[1])] = run;
        } else if (f.size() == 3 && f[0] == "run" && std::strtoul(f[1].c_str(), nullptr, 10) > 0) {
            // Records belong to this run until the next run line; those before any run line count
            // as run 1. A run number of 0 is rejected as a bad line, because RestoreBackup takes 0
            // to mean no particular run.
            run = static_cast<unsigned>(std::strtoul(f[1].c_str(), nullptr, 10));
            m.lastRun = std::max(m.lastRun, run);
        } else if (f.size() == 3 && f[0] == "folder") {
            m.folders.push_back({UnescapeManifestField(f[1]), UnescapeManifestField(f[2])});
        } else {
            // An unknown line does not stop the parse. Open passes over these, while RestoreBackup
            // reports each one and counts it as failed.
            m.badLines.push_back(lineNo);
        }
    }
    return m;
}

/// Whether `path` lies below `folder` (both absolute and normal).
bool IsBelow(const std::string& path, const std::string& folder) {
    // The character after the prefix decides: "/data/parts2/a" starts with "/data/parts", but the
    // next character is "2", so it is not below it. The test of folder.back() covers a folder that
    // ends in a separator itself, such as "/".
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           (IsPathSeparator(path[folder.size()]) || IsPathSeparator(folder.back()));
}

std::string UtcNow() {
    // The time is for people reading the manifest; ParseManifest does not use that field.
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &now);
#else
    gmtime_r(&now, &tm);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

}  // namespace

std::string Sha256Hex(std::span<const uint8_t> bytes) {
    std::array<uint32_t, 8> h = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    size_t i = 0;
    for (; i + 64 <= bytes.size(); i += 64) Sha256Block(h, bytes.data() + i);
    // Holds the bytes left after the full blocks (at most 63), the 0x80 marker, zeros and the
    // 8-byte length, which takes one block or two.
    uint8_t tail[128] = {};
    const size_t rest = bytes.size() - i;
    for (size_t k = 0; k < rest; ++k) tail[k] = bytes[i + k];
    tail[rest] = 0x80;
    // Marker and length need 9 bytes: a rest of 55 just fits in 64, and a rest of 56 needs a
    // second block.
    const size_t total = rest + 9 <= 64 ? 64 : 128;
    const uint64_t bits = static_cast<uint64_t>(bytes.size()) * 8;
    // The length is in bits and stored high byte first at the very end. For 3 bytes it is 24, so
    // the last byte is 24 and the seven before it are 0.
    for (int k = 0; k < 8; ++k) tail[total - 1 - k] = static_cast<uint8_t>(bits >> (8 * k));
    Sha256Block(h, tail);
    if (total == 128) Sha256Block(h, tail + 64);
    std::string hex;
    // Padding each word to eight digits keeps the text at 64 characters. Hashes are compared as
    // lowercase text, so a changed format would no longer match manifests already written.
    for (uint32_t v : h) hex += Format("%08x", v);
    return hex;
}

std::string EscapeManifestField(const std::string& text) {
    std::string out;
    for (char c : text) {
        // The percent sign is escaped too, or a file name that really contains "%09" would come
        // back with a tab. "50%" followed by a tab becomes "50%25%09".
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
        // Only the four codes EscapeManifestField writes are turned back; anything else, such as
        // "%41" or a lone "%" at the end, stays as it stands.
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

// The caller holds mutex_ and has the manifest open. True means the line has been flushed to disk
// as well as written, so a caller may act on the record being there.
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

// Must come before PlaceFor and the recording calls: it loads the places and names that earlier
// runs took, which keep new ones from clashing with them.
bool Backup::Open(const std::string& dir, std::string* error) {
    std::lock_guard lock(mutex_);
    dir_ = AbsolutePath(dir);
    const fs::path folder = PathFromUtf8(dir_);
    std::error_code ec;
    const fs::file_status st = fs::status(folder, ec);
    if (fs::exists(st) && !fs::is_directory(st)) {
        if (error) *error = "the backup folder '" + LogValue(dir) + "' is not a folder";
        return false;
    }
    const std::string manifest = dir_ + kPathSeparator + kBackupManifestName;
    // The link itself is examined, so a dangling link counts as present and goes on to the read
    // instead of passing for a new backup.
    if (fs::exists(fs::symlink_status(PathFromUtf8(manifest), ec))) {
        std::vector<uint8_t> old;
        std::string why;
        if (!ReadMeshFile(manifest, old, &why)) {
            if (error) *error = "cannot read '" + LogValue(manifest) + "': " + why;
            return false;
        }
        const std::string text(old.begin(), old.end());
        if (!IsManifestHeader(text)) {
            if (error) *error = "'" + LogValue(manifest) + "' is not a Kelvane backup manifest";
            return false;
        }
        const Manifest m = ParseManifest(text);
        // Marked as recorded because their folder lines are in the manifest already.
        for (const auto& f : m.folders) places_.push_back({f.folder, f.place, true});
        for (const auto& c : m.originals) {
            usedRel_[c.rel] = true;
            copies_[c.original][c.hash] = c.rel;
        }
        fresh_ = m.originals.empty() && m.folders.empty();
        // One past the highest number seen, so a manifest whose last run is 2 makes this run 3.
        run_ = m.lastRun + 1;
    }
    // Nothing is made before the first copy, but a folder that could never be made (a file
    // in its way; on POSIX systems, one this user may not write) is refused now, before any
    // file is touched.
    fs::path probe = folder;
    // Climbs to the nearest ancestor that exists: for "/a/b/c" with only "/a" there, it stops at
    // "/a". Comparing a path with its parent ends the climb at a root, which is its own parent.
    while (!fs::exists(probe, ec) && probe.has_parent_path() && probe.parent_path() != probe)
        probe = probe.parent_path();
    int err = fs::is_directory(probe, ec) ? 0 : ENOTDIR;
#ifndef _WIN32
    if (!err && ::access(probe.c_str(), W_OK | X_OK) != 0) err = errno;
#endif
    if (err) {
        if (error)
            *error = "cannot create the backup folder '" + LogValue(dir) + "': " + ErrorText(err) + " ('" +
                     LogValue(PathToUtf8(probe)) + "')";
        return false;
    }
    open_ = true;
    return true;
}

// Called with mutex_ held. Once the manifest is open, later calls return at once, so a run writes
// its run line a single time.
bool Backup::Start(std::string* error) {
    if (fd_ >= 0) return true;
    std::error_code ec;
    fs::create_directories(PathFromUtf8(dir_), ec);
    if (ec) {
        if (error) *error = "cannot create the backup folder '" + LogValue(dir_) + "': " + ec.message();
        return false;
    }
    const std::string manifest = dir_ + kPathSeparator + kBackupManifestName;
    // Looked up before the open, which may create the file; asked afterwards, a new manifest would
    // seem to exist and get no header.
    const bool existed = fs::exists(fs::symlink_status(PathFromUtf8(manifest), ec));
    fd_ = OpenForWriting(manifest, true, false);
    if (fd_ < 0) {
        if (error) *error = "cannot open '" + LogValue(manifest) + "': " + ErrorText(errno);
        return false;
    }
    if (!existed && !Append("kelvane-backup\t2", error)) return false;
    return Append(Format("run\t%u\t%s", run_, UtcNow().c_str()), error);
}

std::string Backup::PlaceFor(const std::string& folderIn, const std::string& name, bool top) {
    const std::string folder = AbsolutePath(folderIn);
    std::lock_guard lock(mutex_);
    // A folder known from this run or an earlier one keeps its place, so repeated runs lay out
    // their copies alike.
    for (const Place& p : places_)
        if (p.folder == folder) return p.place;
    // `place` ends in "/", so "parts/" does not collide with a copy named "parts2/a". Names used
    // are checked as well as places, since a copy at the backup's top may already lie below such a
    // folder.
    const auto taken = [&](const std::string& place) {
        for (const Place& p : places_)
            if (p.place == place) return true;
        for (const auto& [rel, used] : usedRel_)
            if (rel.rfind(place, 0) == 0) return true;
        return false;
    };
    std::string place;
    // In a fresh backup the first folder asked for with `top` gets the empty place, so its files
    // sit directly in the backup folder.
    if (!(top && fresh_ && places_.empty())) {
        std::string base = name.empty() ? PathToUtf8(PathFromUtf8(folder).filename()) : name;
        if (base.empty()) base = "folder";
        place = base + "/";
        // If "parts/" is taken, "parts (2)/" is tried next, then "parts (3)/".
        for (unsigned n = 2; taken(place); ++n) place = base + " (" + std::to_string(n) + ")/";
    }
    // Not yet recorded: Keep writes the folder line with the first file it keeps from there, so a
    // folder that gives no files leaves no trace.
    places_.push_back({folder, place, false});
    return place;
}

bool Backup::Keep(const std::string& originalPath, const std::string& relPath, std::span<const uint8_t> bytes,
                  std::string* error) {
    const std::string original = AbsolutePath(originalPath);
    if (!IsContainedRelative(relPath)) {
        if (error) *error = "cannot back up '" + relPath + "': not a path inside the folder";
        return false;
    }
    const std::string hash = Sha256Hex(bytes);
    std::string rel;
    {
        std::lock_guard lock(mutex_);
        if (!open_) {
            if (error) *error = "the backup folder is not open";
            return false;
        }
        // The first bytes kept for a path in a run stand. By a second call the file may already
        // hold the run's own output, which must not be recorded as an original.
        if (keptThisRun_.count(original)) return true;
        if (!Start(error)) return false;
        for (Place& p : places_) {
            if (p.recorded || !IsBelow(original, p.folder) || relPath.rfind(p.place, 0) != 0) continue;
            if (!Append("folder\t" + EscapeManifestField(p.place) + "\t" + EscapeManifestField(p.folder), error))
                return false;
            // Set only after the line is written, so a failed append is tried again by the next
            // Keep.
            p.recorded = true;
        }
        const auto& known = copies_[original];
        if (const auto same = known.find(hash); same != known.end()) {
            // These bytes are in the backup already (an earlier run kept them, or a restore
            // put them back since): this run's record points at that copy.
            if (!Append(Format("original\t%zu\t%s\t%s\t%s", bytes.size(), hash.c_str(),
                               EscapeManifestField(same->second).c_str(), EscapeManifestField(original).c_str()),
                        error))
                return false;
            keptThisRun_[original] = true;
            return true;
        }
        // A path an earlier copy holds is never written over: a later run's copy goes
        // below a folder of its own.
        rel = relPath;
        // If run 3 finds "a.obj" taken, it tries "kelvane-run-3/a.obj", then "kelvane-run-3
        // (2)/a.obj".
        for (unsigned n = 1; usedRel_.count(rel); ++n)
            rel = Format("kelvane-run-%u", run_) + (n > 1 ? Format(" (%u)", n) : std::string()) + "/" + relPath;
        // The name is reserved before the lock is dropped, so another thread cannot choose it
        // while this copy is being written.
        usedRel_[rel] = true;
    }
    const std::string target = dir_ + kPathSeparator + rel;
    std::error_code ec;
    fs::create_directories(PathFromUtf8(target).parent_path(), ec);
    std::string why;
    if (ec || !WriteFileAtomically(target, bytes, {}, &why)) {
        if (error) *error = "backup copy '" + LogValue(target) + "' could not be written: " + (ec ? ec.message() : why);
        return false;
    }
    // The record follows the finished copy. In the other order, a stop between the two would leave
    // a manifest line naming a copy that is not there.
    std::lock_guard lock(mutex_);
    if (!Append(Format("original\t%zu\t%s\t%s\t%s", bytes.size(), hash.c_str(), EscapeManifestField(rel).c_str(),
                       EscapeManifestField(original).c_str()),
                error))
        return false;
    copies_[original][hash] = rel;
    keptThisRun_[original] = true;
    return true;
}

bool Backup::Placing(const std::string& originalPath, std::span<const uint8_t> newBytes, std::string* error) {
    return Placing(originalPath, newBytes.size(), Sha256Hex(newBytes), error);
}

// Meant to be called before the new bytes go in. A stop in between then leaves just an unused
// hash, whereas a replacement with no record would look like a later change and RestoreBackup
// would refuse it without `force`.
bool Backup::Placing(const std::string& originalPath, size_t newSize, const std::string& newSha256,
                     std::string* error) {
    const std::string line =
        Format("new\t%zu\t%s\t%s", newSize, newSha256.c_str(), EscapeManifestField(AbsolutePath(originalPath)).c_str());
    std::lock_guard lock(mutex_);
    if (!open_ || !Start(error)) return false;
    return Append(line, error);
}

// Takes the hash of the new file so that RestoreBackup can tell whether it still holds what the
// run made before removing it.
bool Backup::Creating(const std::string& path, std::span<const uint8_t> bytes, std::string* error) {
    const std::string line = Format("created\t%zu\t%s\t%s", bytes.size(), Sha256Hex(bytes).c_str(),
                                    EscapeManifestField(AbsolutePath(path)).c_str());
    std::lock_guard lock(mutex_);
    if (!open_ || !Start(error)) return false;
    return Append(line, error);
}

// Lets RestoreBackup take the file's absence as the run's doing and put it back without `force`.
bool Backup::Removing(const std::string& originalPath, std::string* error) {
    const std::string line = "removed\t" + EscapeManifestField(AbsolutePath(originalPath));
    std::lock_guard lock(mutex_);
    if (!open_ || !Start(error)) return false;
    return Append(line, error);
}

RestoreSummary RestoreBackup(const std::string& dirIn, bool force, unsigned run, bool dryRun) {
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
    if (!IsManifestHeader(text)) {
        summary.manifestBad = true;
        summary.lines.push_back(logline::Error("'" + LogValue(manifest) + "' is not a Kelvane backup manifest."));
        return summary;
    }
    const Manifest m = ParseManifest(text);
    summary.runs = m.lastRun;
    for (size_t lineNo : m.badLines) {
        summary.lines.push_back(
            logline::Error(Format("Line %zu of the manifest is not understood; it is ignored.", lineNo)));
        ++summary.failed;
    }
    // A `run` of 0 passes here and means the whole backup.
    if (run > m.lastRun) {
        summary.manifestBad = true;
        summary.lines.push_back(logline::Error(
            Format("The backup records %u run%s; there is no run %u.", m.lastRun, m.lastRun == 1 ? "" : "s", run)));
        return summary;
    }

    // Of each file: the original to put back, and every set of bytes a run recorded for it
    // (its originals and its new bytes), which may be replaced without --force.
    struct File {
        // Points into `m.originals`, so the manifest must outlive this map and its list must not
        // change.
        const Manifest::Copy* pick = nullptr;
        std::map<std::string, bool> known;
    };
    // The map sorts by path; this list keeps the order in which the manifest first names each
    // file.
    std::vector<std::string> order;
    std::map<std::string, File> files;
    for (const auto& c : m.originals) {
        auto [it, added] = files.try_emplace(c.original);
        if (added) order.push_back(c.original);
        // With `run` 0 each later record replaces the pick, so the original kept last wins: for a
        // file kept in runs 1 and 3, that is run 3's.
        if (run == 0 || c.run == run) it->second.pick = &c;
        // Hashes of all runs are collected even when one run is asked for, so a file holding run
        // 3's output can go straight back to run 1's original.
        it->second.known[c.hash] = true;
    }
    for (const auto& n : m.news)
        if (const auto it = files.find(n.original); it != files.end()) it->second.known[n.hash] = true;

    for (const std::string& path : order) {
        const File& file = files.at(path);
        if (!file.pick) continue;  // not touched by the run asked for
        const Manifest::Copy& e = *file.pick;
        const std::string shown = "'" + LogValue(e.original) + "'";
        const std::string which = m.lastRun > 1 ? Format(" (the original run %u kept)", e.run) : std::string();
        std::vector<uint8_t> saved, current;
        // The path is checked before anything is read, as it comes from the manifest's text. Hash
        // and size must both match, so a damaged copy never replaces the current file.
        if (!IsContainedRelative(e.rel) || !ReadMeshFile(dir + kPathSeparator + e.rel, saved, &why) ||
            Sha256Hex(saved) != e.hash || saved.size() != e.size) {
            summary.lines.push_back(logline::Error(shown + ": the backup copy is missing or damaged; not restored."));
            ++summary.failed;
            continue;
        }
        const bool present = ReadMeshFile(e.original, current, &why);
        const std::string currentHash = present ? Sha256Hex(current) : std::string();
        if (present && currentHash == e.hash) {
            summary.lines.push_back(logline::Info(shown + " already holds the original" + which + "."));
            ++summary.alreadyOriginal;
            continue;
        }
        // A file the run removed on purpose (its new form is in place) is missing as left.
        const bool asLeft = present ? file.known.count(currentHash) > 0 : m.removed.count(e.original) > 0;
        // A present file must hold bytes some run recorded for it, and a missing one must have
        // been removed by a run; `force` overrides either.
        if (!asLeft && !force) {
            summary.lines.push_back(logline::Error(shown +
                                                   (present ? " changed since the run" : " is missing (" + why + ")") +
                                                   "; not restored (--force restores it anyway)."));
            ++summary.refused;
            continue;
        }
        // Placed after the checks, so a dry run reports the same refusals as a real one; its
        // `restored` count is of files that would be restored.
        if (dryRun) {
            summary.lines.push_back(logline::Info("Would restore " + shown + which + "."));
            ++summary.restored;
            continue;
        }
        // Written under the default rules, so a symbolic link now standing at the original path is
        // refused, not followed.
        if (!WriteFileAtomically(e.original, saved, {}, &why)) {
            summary.lines.push_back(logline::Error(shown + " could not be restored: " + why + "."));
            ++summary.failed;
            continue;
        }
        summary.lines.push_back(logline::Success("Restored " + shown + which + "."));
        ++summary.restored;
    }
    // The files a run made where there were none go again, newest first, while they hold
    // what that run made.
    for (auto c = m.created.rbegin(); c != m.created.rend(); ++c) {
        if (run != 0 && c->run != run) continue;
        if (files.count(c->original)) continue;  // a file with an original was restored above
        // Adding the path makes the test above skip older records of it, so the newest one within
        // the runs asked for decides.
        files[c->original];  // once per path
        const std::string shown = "'" + LogValue(c->original) + "'";
        std::vector<uint8_t> current;
        if (!ReadMeshFile(c->original, current, &why)) {
            summary.lines.push_back(logline::Info(shown + ", made by the run, is gone already."));
            ++summary.alreadyOriginal;
            continue;
        }
        if (Sha256Hex(current) != c->hash && !force) {
            summary.lines.push_back(
                logline::Error(shown + ", made by the run, changed since; not removed (--force removes it anyway)."));
            ++summary.refused;
            continue;
        }
        if (dryRun) {
            summary.lines.push_back(logline::Info("Would remove " + shown + ", which the run made."));
            ++summary.restored;
            continue;
        }
        if (!RemoveFile(c->original)) {
            summary.lines.push_back(logline::Error(shown + ", made by the run, could not be removed."));
            ++summary.failed;
            continue;
        }
        summary.lines.push_back(logline::Success("Removed " + shown + ", which the run made."));
        ++summary.restored;
    }
    return summary;
}

}  // namespace kelvane
