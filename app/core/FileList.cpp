#include "core/FileList.h"

#include <algorithm>
#include <set>
#include <utility>

#include "core/Platform.h"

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
    const size_t slash = LastPathSeparator(path);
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
    return ReadWholeFile(path, bytes, nullptr, links == Links::Follow);
}

namespace {

struct Lister {
    const std::vector<std::string>& masks;
    bool recursive;
    std::vector<std::vector<std::string>> perMask;
    std::set<std::pair<uint64_t, uint64_t>> visited;

    void Walk(const std::string& dirPath) {
        std::vector<std::string> dirs, files;
        if (!ReadFolder(dirPath, dirs, files, visited)) return;
        if (!recursive) dirs.clear();
        std::sort(dirs.begin(), dirs.end());
        std::sort(files.begin(), files.end());
        for (const auto& d : dirs) Walk(JoinPath(dirPath, d));
        for (const auto& f : files) {
            for (size_t m = 0; m < masks.size(); ++m) {
                if (MatchesMask(f, masks[m])) {
                    perMask[m].push_back(JoinPath(dirPath, f));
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
