// Sizes in words and back: "256 MiB" for a size, a size for "256M".
#pragma once

#include <cstdint>
#include <string>

namespace kelvane {

/// "256 MiB", "1.5 GiB", "700 KiB", "12 bytes".
std::string SizeText(uint64_t bytes);
/// Reads "268435456", "256M", "256MiB", "1G", "64k" (binary units, case ignored); false
/// for anything else or zero.
bool ParseSize(const std::string& text, uint64_t& bytes);

}  // namespace kelvane
