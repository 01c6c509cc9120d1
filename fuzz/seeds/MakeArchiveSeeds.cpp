// Writes small archives for the archive fuzz target's seeds into the folder given: both
// written versions, compressed and plain, with and without embedded names, an empty
// archive and one with an empty entry.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "archive/Writer.h"

using namespace kelvane::archive;

// Builds small archives in memory from one fixed table of files and writes each to the folder
// given as the sole argument. Three nested loops cross two versions, three flag values and three
// entry counts, so a full run makes 18. Each combination is planned, packed into a fresh sink and
// then saved. A refused plan or pack ends the run with 1, leaving the archives already written in
// place.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kelvane_archive_seeds FOLDER\n");
        return 2;
    }
    const std::vector<std::pair<std::string, std::string>> files = {
        {"meshes\\clutter\\bowl.nif", std::string(300, 'n') + "Gamebryo File Format"},
        {"meshes\\clutter\\cup.nif", "Gamebryo File Format, Version 20.2.0.7"},
        {"textures\\clutter\\bowl.dds", "DDS |" + std::string(120, '\x7f')},
        {"sound\\fx\\beep.wav", "RIFF\x24\x00\x00\x00WAVEfmt "},
        {"interface\\readme.txt", "read me"},
        {"empty.txt", ""}};
    int made = 0;
    for (const uint32_t version : {kVersion104, kVersion105})
        for (const uint32_t flags : {0x3u, 0x7u, 0x107u}) {
            // Each count takes a prefix of the table, so its order matters: 1 packs just the first
            // mesh, and the empty entry, being last, appears only at the full count.
            for (const size_t count : {size_t{0}, size_t{1}, files.size()}) {
                std::vector<PackItem> items;
                for (size_t i = 0; i < count; ++i)
                    items.push_back({files[i].first, files[i].first.find(".wav") == std::string::npos, 0});
                PackPlan plan;
                std::string why;
                if (!PlanArchive(items, {version, flags, 0x10b, 1, 0}, plan, why)) return 1;
                MemorySink sink;
                std::vector<PackedEntry> written;
                // The index serves for the table as well, because items holds the table's first
                // entries in the same order.
                const auto give = [&](size_t i, std::vector<uint8_t>& out, std::string&) {
                    out.assign(files[i].second.begin(), files[i].second.end());
                    return true;
                };
                if (!WriteArchive(plan, give, sink, written, why)) return 1;
                // The three loop values keep names distinct; flags print in decimal, so 0x107
                // shows as 263.
                const std::string name = std::string(argv[1]) + "/made-" + std::to_string(version) + "-" +
                                         std::to_string(flags) + "-" + std::to_string(count) + ".bsa";
                std::ofstream(name, std::ios::binary)
                    .write(reinterpret_cast<const char*>(sink.bytes.data()),
                           static_cast<std::streamsize>(sink.bytes.size()));
                ++made;
            }
        }
    std::printf("%d archive seeds\n", made);
    return 0;
}
