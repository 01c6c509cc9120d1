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

/// Wildcard match of `name` against `mask`, ASCII case ignored.
bool MatchesMask(const std::string& name, const std::string& mask);

/// The file name with its extension, without its folder.
std::string FileNameOf(const std::string& path);
/// The extension after the last '.' of the file name, in ASCII lower case ("" for none).
std::string LowerExtensionOf(const std::string& path);
std::string AsciiLower(std::string s);

/// Whether a file read may go through a symbolic link: a path the user named may, one a
/// folder walk found may not (the walk never follows links, and the read must not either).
enum class Links { Follow, Refuse };

/// Reads the whole regular file at `path` into `bytes`: one read into a buffer of the size
/// the file has when opened. False when it cannot be opened, is not a regular file, cannot
/// be read, or memory runs out.
bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& bytes, Links links);

}  // namespace kelvane
