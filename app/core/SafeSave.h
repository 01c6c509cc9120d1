// Forwarding header: every part of saving safely, for code that included them all from here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/AtomicWrite.h"
#include "core/FileRead.h"
#include "core/GroupedSaves.h"
#include "core/RewriteInPlace.h"
#include "core/SizeText.h"

namespace kelvane {

/// The earlier name of ReadWholeFile, which reads files of any kind, not only meshes.
inline bool ReadMeshFile(const std::string& path, std::vector<uint8_t>& bytes, std::string* error = nullptr,
                         bool followLinks = false, uint64_t maxSize = kDefaultMaxFileSize) {
    return ReadWholeFile(path, bytes, error, followLinks, maxSize);
}

}  // namespace kelvane
