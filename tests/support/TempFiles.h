// Folders and files on disk for tests that run the batch, the scan or the command line.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "support/NifBuilder.h"

namespace kelvane::test {

/// `path` with the system's folder separators ('\\' on Windows), as listings give them.
inline std::string Native(std::string path) {
#ifdef _WIN32
    for (char& c : path)
        if (c == '/') c = '\\';
#endif
    return path;
}

/// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "kelvane-test")
        : TempDir(prefix, std::filesystem::temp_directory_path()) {}
    /// The same under `parent` (empty when it cannot be made there).
    TempDir(const std::string& prefix, const std::filesystem::path& parent) {
        // A new folder of a random name: create_directory answers false for one that exists.
        std::random_device seed;
        std::error_code ec;
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            const auto p = parent / (prefix + "-" + std::to_string(seed()));
            if (std::filesystem::create_directory(p, ec)) path_ = p.string();
            if (ec) break;
        }
    }
    /// Whether the folder was made.
    bool Made() const { return !path_.empty(); }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& str() const { return path_; }
    /// `rel` (written with '/') inside the folder, with the system's separators.
    std::string operator/(const std::string& rel) const { return Native(path_ + "/" + rel); }

private:
    std::string path_;
};

/// Writes `bytes` to `path`, creating its folders.
inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

/// The text of a file, without the byte-order mark a log starts with on Windows (its own
/// tests look at the mark).
inline std::string ReadText(const std::string& path) {
    const auto bytes = ReadFileBytes(path);
    std::string text(bytes.begin(), bytes.end());
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    return text;
}

}  // namespace kelvane::test
