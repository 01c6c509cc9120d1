#include "core/FileList.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "core/Platform.h"
#include "core/SafeSave.h"

namespace kelvane {

namespace {

void LowerInPlace(std::string& s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

}  // namespace

std::string AsciiLower(std::string s) {
    LowerInPlace(s);
    return s;
}

namespace {

/// MatchesMask of a name and a mask both already in lower case.
bool MatchesLowered(std::string_view n, std::string_view m) {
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

}  // namespace

bool MatchesMask(const std::string& name, const std::string& mask) {
    return MatchesLowered(AsciiLower(name), AsciiLower(mask));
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

/// A folder's path as the start of its entries' paths.
std::string FolderPrefix(const std::string& dirPath) {
    return IsPathSeparator(dirPath.back()) ? dirPath : dirPath + kPathSeparator;
}

std::string ChildPath(const std::string& dirPath, const std::string& name) { return FolderPrefix(dirPath) + name; }

/// The folders under a root listed side by side on several threads, ahead of the walk,
/// which then takes each folder's listing from here instead of listing it itself: the
/// walk's order, its rules and everything it answers stay its own, only the waiting for
/// the system is shared out. A folder met again under another name (a bind mount) is
/// listed here once and not gone into again, so a loop ends; the walk lists what it finds
/// missing itself.
class PreListing {
public:
    PreListing(const std::string& root, unsigned threads) {
        // The root first, on this thread: helpers only when it has sub-folders to share out.
        Add(root, ReadFolder(root));
        std::vector<std::thread> helpers;
        try {
            for (unsigned t = 1; t < threads && t < pending_.size(); ++t) helpers.emplace_back([this] { Serve(); });
        } catch (const std::system_error&) {
            // Fewer threads: the same listings, fewer at a time.
        }
        Serve();
        for (auto& h : helpers) h.join();
    }

    /// The listing of `path` made ahead, moved out; false when there is none.
    bool Take(const std::string& path, FolderListing& out) {
        const auto it = done_.find(path);
        if (it == done_.end()) return false;
        out = std::move(it->second);
        done_.erase(it);
        return true;
    }

private:
    void Serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return !pending_.empty() || busy_ == 0; });
            if (pending_.empty()) break;
            std::string path = std::move(pending_.back());
            pending_.pop_back();
            ++busy_;
            lock.unlock();
            FolderListing listing = ReadFolder(path);
            lock.lock();
            --busy_;
            Add(std::move(path), std::move(listing));
            changed_.notify_all();
        }
        changed_.notify_all();
    }

    /// Keeps a folder's listing and queues its sub-folders, the first time it is met.
    void Add(std::string path, FolderListing listing) {
        if (listing.outcome == FolderListing::Outcome::Listed && seen_.insert(listing.identity).second)
            for (const FolderEntry& e : listing.entries)
                if (!e.error && e.kind == FileKind::Folder) pending_.push_back(ChildPath(path, e.name));
        done_.emplace(std::move(path), std::move(listing));
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> pending_;  ///< folders to list
    size_t busy_ = 0;  ///< folders being listed
    std::set<std::pair<uint64_t, uint64_t>> seen_;
    std::unordered_map<std::string, FolderListing> done_;
};

struct Lister {
    const std::vector<std::string>& masks;
    bool recursive;
    std::vector<std::vector<ListedFile>> perMask;
    std::set<std::pair<uint64_t, uint64_t>> visited;
    PreListing* ahead = nullptr;
    std::vector<std::string>* temporaries = nullptr;
    std::vector<std::string> lowerMasks;
    std::string lowerName;

    /// The folder's listing, as ReadFolder with `visited` gives it.
    FolderListing ListFolder(const std::string& dirPath) {
        FolderListing listing;
        if (!ahead || !ahead->Take(dirPath, listing)) return ReadFolder(dirPath, &visited);
        if (listing.outcome == FolderListing::Outcome::Listed && !visited.insert(listing.identity).second) {
            listing.entries.clear();
            listing.outcome = FolderListing::Outcome::SeenBefore;
        }
        return listing;
    }

    int MaskOf(const std::string& name) {
        lowerName.assign(name);  // one buffer for every name of the walk
        LowerInPlace(lowerName);
        for (size_t m = 0; m < lowerMasks.size(); ++m)
            if (MatchesLowered(lowerName, lowerMasks[m])) return static_cast<int>(m);
        return -1;
    }

    /// What could not be handled goes with the first mask, where it stands in the walk.
    void Failed(const std::string& path, const std::string& why) {
        if (!masks.empty()) perMask[0].push_back({path, {}, 1, false, why, 0});
    }

    void Walk(const std::string& dirPath) {
        FolderListing listing = ListFolder(dirPath);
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
                if (temporaries && IsSaveTemporaryName(name)) temporaries->push_back(ChildPath(dirPath, name));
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
        const std::string prefix = FolderPrefix(dirPath);
        if (listError) Failed(dirPath, "the folder could not be listed to its end: " + ErrorText(listError));
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
        for (const auto& d : entries) {
            if (d.st.kind == FileKind::Folder) {
                if (recursive) Walk(prefix + d.name);
            } else if (d.linkToFolder && recursive && !masks.empty()) {
                perMask[0].push_back(
                    {prefix + d.name, "a symbolic link to a folder; links are not followed", 1, false, {}, 0});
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
                                              bool recursive, unsigned threads, std::vector<std::string>* temporaries) {
    if (folder.empty()) return {};
    Lister lister{masks, recursive, std::vector<std::vector<ListedFile>>(masks.size()), {}, nullptr, temporaries,
                  {},    {}};
    for (const auto& mask : masks) lister.lowerMasks.push_back(AsciiLower(mask));
    std::optional<PreListing> ahead;
    if (recursive && threads > 1) lister.ahead = &ahead.emplace(folder, std::min(threads, kListingThreads));
    lister.Walk(folder);
    if (temporaries) std::sort(temporaries->begin(), temporaries->end());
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
