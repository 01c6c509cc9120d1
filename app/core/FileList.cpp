#include "core/FileList.h"

#include <algorithm>
#include <new>
#include <set>
#include <utility>

#include "core/Platform.h"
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

namespace {

struct Lister {
    const std::vector<std::string>& masks;
    bool recursive;
    std::vector<std::vector<ListedFile>> perMask;
    std::set<std::pair<uint64_t, uint64_t>> visited;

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
        FolderListing listing = ReadFolder(dirPath, &visited);
        switch (listing.outcome) {
            case FolderListing::Outcome::NotOpened:
                Failed(dirPath, "the folder cannot be listed: " + ErrorText(listing.error));
                return;
            case FolderListing::Outcome::NotExamined:
                Failed(dirPath, "the folder cannot be examined: " + ErrorText(listing.error));
                return;
            case FolderListing::Outcome::SeenBefore: return;
            case FolderListing::Outcome::Listed: break;
        }
        struct Entry {
            std::string name;
            FolderEntry st;
            bool link;
            bool linkToFolder;
            bool readOnly;
            std::string failure;
        };
        std::vector<Entry> entries;
        const int listError = listing.endError;
        for (FolderEntry& e : listing.entries) {
            // The name is held once, by the entry (braced members are made left to right).
            Entry entry{std::move(e.name), std::move(e), false, false, false, {}};
            const std::string& name = entry.name;
            if (entry.st.error) {
                // Listed but not examinable (a folder without search permission): answered
                // when it could be something the run asks for.
                if (MaskOf(name) < 0 && !(recursive && entry.st.maybeFolder)) continue;
                entry.failure = "cannot be examined: " + ErrorText(entry.st.error);
                entry.st.kind = FileKind::Regular;
            } else if (entry.st.kind == FileKind::Link) {
                entry.link = true;
                entry.linkToFolder = entry.st.linkToFolder;
            } else if (entry.st.kind == FileKind::Regular) {
                entry.readOnly = entry.st.readOnly;
            } else if (entry.st.kind != FileKind::Folder) {
                // Sockets, pipes and devices are not meshes (a pipe would even block a read);
                // one named like a mesh is answered without being opened.
                if (MaskOf(name) < 0) continue;
                entry.failure = "not a regular file (" + FileKindText(entry.st.kind) + ")";
                entry.st.kind = FileKind::Regular;
            }
            entries.push_back(std::move(entry));
        }
        // Given back before the sub-folders are walked: a big folder's listing is held once.
        std::vector<FolderEntry>().swap(listing.entries);
        const std::string prefix = IsPathSeparator(dirPath.back()) ? dirPath : dirPath + kPathSeparator;
        if (listError) Failed(dirPath, "the folder could not be listed to its end: " + ErrorText(listError));
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
        for (const auto& d : entries) {
            if (d.st.kind == FileKind::Folder) {
                if (recursive) Walk(prefix + d.name);
            } else if (d.linkToFolder && recursive && !masks.empty()) {
                perMask[0].push_back({prefix + d.name, "a symbolic link to a folder; links are not followed", 1, false, {}, 0});
            }
        }
        for (const auto& f : entries) {
            if (f.st.kind == FileKind::Folder || f.linkToFolder) continue;
            const int m = MaskOf(f.name);
            if (!f.failure.empty()) {
                perMask[m < 0 ? 0 : m].push_back({prefix + f.name, {}, 1, false, f.failure, 0});
                continue;
            }
            if (m < 0) continue;
            if (f.link)
                perMask[m].push_back({prefix + f.name, "a symbolic link; links are not followed", 1, false, {}, 0});
            else
                perMask[m].push_back({prefix + f.name, {}, f.st.links, f.readOnly, {}, f.st.size});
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
