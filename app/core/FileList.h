// Listing the files a run works on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelvane {

/// Every regular file under `folder` whose name matches one of `masks` ("*.nif" style:
/// '*' and '?' wildcards, compared without regard to ASCII case), hidden files included.
/// The result holds the files of the first mask, then those of the second, and so on;
/// within a mask, a folder's sub-folders come before its own files and names are sorted
/// byte-wise, so the order does not depend on the file system.
///
/// Symbolic links are never followed (neither to files nor to folders), so a link cannot
/// lead the run out of `folder`, and a folder met twice (a bind-mount loop) is entered
/// once. An empty `folder` lists nothing.
std::vector<std::string> ListFiles(const std::string& folder, const std::vector<std::string>& masks, bool recursive);

/// One entry of a listing that also shows what it leaves out and why.
struct ListedFile {
    std::string path;
    /// Not empty for an entry that is listed but must not be worked on: a symbolic link
    /// whose name matches a mask, or (when recursive) a link to a folder.
    std::string skipReason;
    unsigned hardLinks = 1;  ///< names the file has; a rename over one of them splits it from the others
    bool readOnly = false;  ///< no write permission bit, or this user may not write it
    /// Not empty for what the walk met and could not handle: a folder it could not list (the
    /// entry's path is the folder's), an entry it could not examine, a special file (pipe,
    /// device, socket) whose name matches a mask. Nothing was read from it.
    std::string failure;
    uint64_t size = 0;  ///< bytes, as listed
};

/// The listing of ListFiles in the same order, with the links it does not follow shown
/// as skipped entries where they stand, and what it could not list or examine as failed
/// entries where it stands (a folder's entry before that folder's files).
/// With `threads` above 1 a recursive listing lists the sub-folders on that many threads
/// at once (at most kListingThreads); the answer is the same. `temporaries`, when given,
/// gets the paths of the save temporaries an interrupted run left in the folders walked
/// (regular files named as such, whatever the masks), sorted.
std::vector<ListedFile> ListFilesWithPolicies(const std::string& folder, const std::vector<std::string>& masks,
                                              bool recursive, unsigned threads = 1,
                                              std::vector<std::string>* temporaries = nullptr);
/// The most threads a listing uses.
inline constexpr unsigned kListingThreads = 8;

/// Wildcard match of `name` against `mask`, ASCII case ignored.
bool MatchesMask(const std::string& name, const std::string& mask);

/// The file name with its extension, without its folder.
std::string FileNameOf(const std::string& path);
/// The extension after the last '.' of the file name, in ASCII lower case ("" for none).
std::string LowerExtensionOf(const std::string& path);
std::string AsciiLower(std::string s);

}  // namespace kelvane
