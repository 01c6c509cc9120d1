// Writes the bundled sample meshes: old-edition (stream 83) files built from typed blocks.
//   kelvane-make-samples OUTPUT_FOLDER
#include <cstdio>
#include <fstream>
#include <string>

#include "support/Scenes.h"

using kelvane::test::MakeOldEditionScene;
using kelvane::test::SceneOptions;

// Builds each sample in memory, then writes it under its own name into the given folder. Exit
// codes: 0 when all are written, 1 at the first file that can't be written, 2 for a wrong argument
// count.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    struct Sample {
        const char* name;
        SceneOptions options;
    } samples[] = {
        {"static_box.nif", {.staticBox = true, .strips = false, .skinned = false}},
        {"strips_parallax.nif", {.staticBox = false, .strips = true, .skinned = false}},
        {"skinned_body.nif", {.staticBox = false, .strips = false, .skinned = true, .bones = 25, .gridSize = 12}},
        {"scene.nif", {}},
    };
    for (const Sample& s : samples) {
        auto doc = MakeOldEditionScene(s.options);
        std::vector<uint8_t> bytes;
        doc->SaveToMemory(bytes);
        const std::string path = folder + "/" + s.name;
        // Binary mode keeps newline bytes from being translated on Windows. The stream doesn't
        // create folders, so the output folder must exist.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // A failed open also leaves the stream failed, so this test covers it as well.
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s (%zu bytes)\n", path.c_str(), bytes.size());
    }
    return 0;
}
