// What the window's controls hold for one run. Nothing here persists between starts.
#pragma once

#include <cstdint>
#include <string>

namespace kelvane {

/// The program's own version, as it appears in the window title and the logs.
inline constexpr const char* kKelvaneVersion = "3.0.7";

enum class TargetGame : int32_t {
    SSE = 0,  ///< the Special Edition (stream 100)
    LE = 1,   ///< the old edition (stream 83)
};

/// Filled from the main window when "Optimize" is pressed; the initial values are the
/// window's defaults.
struct OptimizerOptions {
    std::string folder;  ///< UTF-8
    bool subDirs = true;
    bool smoothNormals = false;
    int32_t smoothAngle = 60;  ///< degrees
    bool smoothSeamNormals = true;
    bool headParts = false;
    bool removeParallax = true;
    bool cleanSkinning = true;
    bool calcBounds = true;
    bool writeLog = true;
    TargetGame targetGame = TargetGame::SSE;
};

}  // namespace kelvane
