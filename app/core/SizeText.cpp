// Sizes in words and back.
#include "core/SizeText.h"

#include <cstdio>

namespace kelvane {

// Divides by 1024 until the value drops below 1024 or TiB is reached, so 1536 gives "1.5 KiB" and
// 268435456 gives "256 MiB".
std::string SizeText(uint64_t bytes) {
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024) return std::to_string(bytes) + " bytes";
    double v = static_cast<double>(bytes) / 1024;
    int u = 0;
    while (v >= 1024 && u < 3) v /= 1024, ++u;
    char text[32];
    // A value with no fraction is printed without a decimal place.
    if (v == static_cast<double>(static_cast<uint64_t>(v)))
        std::snprintf(text, sizeof text, "%llu %s", static_cast<unsigned long long>(v), units[u]);
    else
        std::snprintf(text, sizeof text, "%.1f %s", v, units[u]);
    return text;
}

bool ParseSize(const std::string& text, uint64_t& bytes) {
    size_t i = 0;
    uint64_t n = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        // Tested before the multiplication, since an unsigned overflow would wrap silently: n * 10
        // + digit fits exactly when this is false.
        if (n > (UINT64_MAX - digit) / 10) return false;
        n = n * 10 + digit;
        ++i;
    }
    if (i == 0) return false;
    std::string unit;
    for (; i < text.size(); ++i)
        unit += static_cast<char>(text[i] >= 'A' && text[i] <= 'Z' ? text[i] - 'A' + 'a' : text[i]);
    int shift = 0;
    if (unit.empty() || unit == "b")
        shift = 0;
    else if (unit == "k" || unit == "kib" || unit == "kb")
        shift = 10;
    else if (unit == "m" || unit == "mib" || unit == "mb")
        shift = 20;
    else if (unit == "g" || unit == "gib" || unit == "gb")
        shift = 30;
    else if (unit == "t" || unit == "tib" || unit == "tb")
        shift = 40;
    else
        return false;
    // The shift must not push bits out of the top: for "T" the largest number taken is 16777215.
    // `bytes` is left untouched on a false return.
    if (n == 0 || n > (UINT64_MAX >> shift)) return false;
    bytes = n << shift;
    return true;
}

}  // namespace kelvane
