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

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& bytes, Links links) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (links == Links::Refuse ? O_NOFOLLOW : 0));
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0;
    try {
        if (ok) bytes.resize(static_cast<size_t>(st.st_size));
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    // One read normally fills the buffer; a short one (a file that shrank, or a signal)
    // goes on from where it stopped, and the end of the file ends the buffer.
    size_t got = 0;
    while (ok && got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    if (ok) bytes.resize(got);
    ::close(fd);
    return ok;
}

namespace {

struct Lister {
    const std::vector<std::string>& masks;
    bool recursive;
    std::vector<std::vector<std::string>> perMask;
    std::set<std::pair<dev_t, ino_t>> visited;

    void Walk(const std::string& dirPath) {
        const int fd = ::open(dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return;
        struct stat self {};
        if (::fstat(fd, &self) != 0 || !visited.emplace(self.st_dev, self.st_ino).second) {
            ::close(fd);
            return;
        }
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            return;
        }
        std::vector<std::string> dirs, files;
        while (const dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            struct stat st {};
            if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                if (recursive) dirs.push_back(name);
            } else if (S_ISREG(st.st_mode)) {
                files.push_back(name);
            }
            // Links, sockets, pipes and devices are not meshes; a pipe would even block a read.
        }
        ::closedir(dir);
        std::sort(dirs.begin(), dirs.end());
        std::sort(files.begin(), files.end());
        const std::string prefix = dirPath.back() == '/' ? dirPath : dirPath + "/";
        for (const auto& d : dirs) Walk(prefix + d);
        for (const auto& f : files) {
            for (size_t m = 0; m < masks.size(); ++m) {
                if (MatchesMask(f, masks[m])) {
                    perMask[m].push_back(prefix + f);
                    break;
                }
            }
        }
    }
};

}  // namespace

std::vector<std::string> ListFiles(const std::string& folder, const std::vector<std::string>& masks, bool recursive) {
    if (folder.empty()) return {};
    Lister lister{masks, recursive, std::vector<std::vector<std::string>>(masks.size()), {}};
    lister.Walk(folder);
    std::vector<std::string> all;
    for (auto& list : lister.perMask) all.insert(all.end(), list.begin(), list.end());
    return all;
}

}  // namespace kelvane
