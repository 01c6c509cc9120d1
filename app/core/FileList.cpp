#include "core/FileList.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <set>
#include <utility>

#include "core/SafeSave.h"

namespace kelvane {

std::string AsciiLower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool MatchesMask(const std::string& name, const std::string& mask) {
    const std::string n = AsciiLower(name), m = AsciiLower(mask);
    // Greedy wildcard match with one back-track point.
    size_t i = 0, j = 0, star = std::string::npos, mark = 0;
    while (i < n.size()) {
        if (j < m.size() && (m[j] == '?' || m[j] == n[i])) {
            ++i;
            ++j;
        } else if (j < m.size() && m[j] == '*') {
            star = j++;
            mark = i;
        } else if (star != std::string::npos) {
            j = star + 1;
            i = ++mark;
        } else {
            return false;
        }
    }
    while (j < m.size() && m[j] == '*') ++j;
    return j == m.size();
}

std::string FileNameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string LowerExtensionOf(const std::string& path) {
    const std::string name = FileNameOf(path);
    const size_t dot = name.find_last_of('.');
    // A leading dot starts a hidden name, not an extension.
    if (dot == std::string::npos || dot == 0) return {};
    return AsciiLower(name.substr(dot + 1));
}

namespace {

struct Lister {
    const std::vector<std::string>& masks;
    bool recursive;
    std::vector<std::vector<ListedFile>> perMask;
    std::set<std::pair<dev_t, ino_t>> visited;

    int MaskOf(const std::string& name) const {
        for (size_t m = 0; m < masks.size(); ++m)
            if (MatchesMask(name, masks[m])) return static_cast<int>(m);
        return -1;
    }

    /// What could not be handled goes with the first mask, where it stands in the walk.
    void Failed(const std::string& path, const std::string& why) {
        if (!masks.empty()) perMask[0].push_back({path, {}, 1, false, why, 0});
    }

    void Walk(const std::string& dirPath) {
        const int fd = ::open(dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            Failed(dirPath, "the folder cannot be listed: " + ErrorText(errno));
            return;
        }
        struct stat self {};
        if (::fstat(fd, &self) != 0) {
            Failed(dirPath, "the folder cannot be examined: " + ErrorText(errno));
            ::close(fd);
            return;
        }
        if (!visited.emplace(self.st_dev, self.st_ino).second) {
            ::close(fd);
            return;
        }
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            Failed(dirPath, "the folder cannot be listed: " + ErrorText(errno));
            ::close(fd);
            return;
        }
        struct Entry {
            std::string name;
            // What the listing uses of the entry's status, not the whole record: a folder of
            // tens of thousands of meshes is held here at once.
            struct {
                mode_t st_mode;
                nlink_t st_nlink;
                off_t st_size;
            } st;
            bool link;
            bool linkToFolder;
            bool readOnly;
            std::string failure;
        };
        std::vector<Entry> entries;
        int listError = 0;
        for (;;) {
            errno = 0;
            const dirent* e = ::readdir(dir);
            if (!e) {
                listError = errno;
                break;
            }
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            Entry entry{name, {}, false, false, false, {}};
            struct stat st {};
            const int statResult = ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW);
            entry.st = {st.st_mode, st.st_nlink, st.st_size};
            if (statResult != 0) {
                // Listed but not examinable (a folder without search permission, an entry
                // gone meanwhile): answered when it could be something the run asks for.
                const int err = errno;
                if (err == ENOENT) continue;
                const bool maybeFolder = e->d_type == DT_DIR || e->d_type == DT_UNKNOWN;
                if (MaskOf(name) < 0 && !(recursive && maybeFolder)) continue;
                entry.failure = "cannot be examined: " + ErrorText(err);
                entry.st.st_mode = S_IFREG;
            } else if (S_ISLNK(entry.st.st_mode)) {
                entry.link = true;
                struct stat target {};
                entry.linkToFolder = ::fstatat(fd, e->d_name, &target, 0) == 0 && S_ISDIR(target.st_mode);
            } else if (S_ISREG(entry.st.st_mode)) {
                // The mode bits count even for a user the system would let write anyway.
                entry.readOnly = (entry.st.st_mode & 0222) == 0 || ::faccessat(fd, e->d_name, W_OK, AT_EACCESS) != 0;
            } else if (!S_ISDIR(entry.st.st_mode)) {
                // Sockets, pipes and devices are not meshes (a pipe would even block a read);
                // one named like a mesh is answered without being opened.
                if (MaskOf(name) < 0) continue;
                entry.failure = "not a regular file (" + FileKindText(entry.st.st_mode) + ")";
                entry.st.st_mode = S_IFREG;
            }
            entries.push_back(std::move(entry));
        }
        ::closedir(dir);
        const std::string prefix = dirPath.back() == '/' ? dirPath : dirPath + "/";
        if (listError) Failed(dirPath, "the folder could not be listed to its end: " + ErrorText(listError));
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
        for (const auto& d : entries) {
            if (S_ISDIR(d.st.st_mode)) {
                if (recursive) Walk(prefix + d.name);
            } else if (d.linkToFolder && recursive && !masks.empty()) {
                perMask[0].push_back({prefix + d.name, "a symbolic link to a folder; links are not followed", 1, false, {}, 0});
            }
        }
        for (const auto& f : entries) {
            if (S_ISDIR(f.st.st_mode) || f.linkToFolder) continue;
            const int m = MaskOf(f.name);
            if (!f.failure.empty()) {
                perMask[m < 0 ? 0 : m].push_back({prefix + f.name, {}, 1, false, f.failure, 0});
                continue;
            }
            if (m < 0) continue;
            if (f.link)
                perMask[m].push_back({prefix + f.name, "a symbolic link; links are not followed", 1, false, {}, 0});
            else
                perMask[m].push_back({prefix + f.name, {}, static_cast<unsigned>(f.st.st_nlink), f.readOnly, {},
                                      static_cast<uint64_t>(f.st.st_size)});
        }
    }
};

}  // namespace

std::vector<ListedFile> ListFilesWithPolicies(const std::string& folder, const std::vector<std::string>& masks,
                                              bool recursive) {
    if (folder.empty()) return {};
    Lister lister{masks, recursive, std::vector<std::vector<ListedFile>>(masks.size()), {}};
    lister.Walk(folder);
    // One list in use (the usual case) is the answer as it is; several are joined into
    // one of the exact size, without the doubling copies of appending.
    size_t total = 0, inUse = 0;
    for (const auto& list : lister.perMask) total += list.size(), inUse += list.empty() ? 0 : 1;
    if (inUse == 1)
        for (auto& list : lister.perMask)
            if (!list.empty()) return std::move(list);
    std::vector<ListedFile> all;
    all.reserve(total);
    for (auto& list : lister.perMask)
        for (auto& f : list) all.push_back(std::move(f));
    return all;
}

std::vector<std::string> ListFiles(const std::string& folder, const std::vector<std::string>& masks, bool recursive) {
    std::vector<std::string> paths;
    for (auto& f : ListFilesWithPolicies(folder, masks, recursive))
        if (f.skipReason.empty() && f.failure.empty()) paths.push_back(std::move(f.path));
    return paths;
}

}  // namespace kelvane
