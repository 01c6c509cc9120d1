// Writes small seed files for the fuzz targets: for every registered block type, a file
// holding a root node and one default block of that type, in both Skyrim editions, plus a
// few files that reach the loader's other paths (unknown types, string table, no blocks).
// With DICTIONARY, also writes there the fuzzer's dictionary entries for the registered
// type names, plain and with the uint32 length in front as the header's type table stores
// them (fuzz/make-seeds.sh puts them after the hand-written entries of fuzz/nif.dict).
// Usage: kelvane_fuzz_seeds OUTPUT_DIR [DICTIONARY]
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "nif/Factory.h"
#include "nif/Nodes.h"
#include "support/NifBuilder.h"

using namespace kelvane;
using kelvane::test::Bytes;
using kelvane::test::NifBuilder;

namespace {

bool WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::string FileName(std::string type) {
    std::replace(type.begin(), type.end(), ':', '_');
    return type;
}

/// libFuzzer's dictionary form of the type names: each plain, then each with its length.
bool WriteDictionary(const std::filesystem::path& path, const std::vector<std::string>& types) {
    std::ofstream out(path, std::ios::trunc);
    out << "# Block type names the factory knows (written by kelvane_fuzz_seeds), as they stand in\n"
           "# the header's type table: plain, and with the uint32 length in front as the table stores them.\n";
    for (const std::string& type : types) out << '"' << type << "\"\n";
    for (const std::string& type : types) {
        char length[32];
        std::snprintf(length, sizeof length, "\\x%02x\\x%02x\\x%02x\\x%02x", static_cast<unsigned>(type.size() & 0xFF),
                      static_cast<unsigned>((type.size() >> 8) & 0xFF),
                      static_cast<unsigned>((type.size() >> 16) & 0xFF), static_cast<unsigned>(type.size() >> 24));
        out << '"' << length << type << "\"\n";
    }
    return static_cast<bool>(out);
}

/// A root node whose only child is block 1.
NiNode RootNode(NifBuilder& b) {
    NiNode root;
    root.name.index = b.Str("Scene Root");
    root.childRefs.AddBlockRef(1);
    return root;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR [DICTIONARY]\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        std::fprintf(stderr, "%s: %s\n", dir.c_str(), ec.message().c_str());
        return 1;
    }

    // Sorted, so the seed set is the same from run to run.
    std::vector<std::string> types;
    for (const auto& [name, factory] : Factories().Entries()) types.push_back(name);
    std::sort(types.begin(), types.end());
    if (argc == 3 && !WriteDictionary(argv[2], types)) {
        std::fprintf(stderr, "%s: cannot be written\n", argv[2]);
        return 1;
    }

    int written = 0;
    auto write = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
        if (!WriteFile(dir / name, bytes)) {
            std::fprintf(stderr, "%s: cannot be written\n", (dir / name).c_str());
            return false;
        }
        ++written;
        return true;
    };

    for (const uint32_t stream : {83u, 100u}) {
        const std::string suffix = "-" + std::to_string(stream) + ".nif";
        for (const std::string& type : types) {
            NifBuilder b(stream);
            NiNode root = RootNode(b);
            b.Add(root);
            auto block = GetFactory(type)->Create();
            if (auto* named = dynamic_cast<NiObjectNET*>(block.get())) named->name.index = b.Str(type);
            b.Add(*block);
            if (!write("builder-" + FileName(type) + suffix, b.Build())) return 1;
        }

        NifBuilder empty(stream);
        if (!write("builder-no-blocks" + suffix, empty.Build())) return 1;

        // A type the factory does not know keeps its bytes, and the string table as it is.
        NifBuilder unknown(stream);
        NiNode root = RootNode(unknown);
        unknown.Add(root);
        unknown.Add("KelvaneUnknownBlock", Bytes().I32(unknown.Str("kept")).U32(7).F32(1.5f));
        unknown.Str("unused entry");
        if (!write("builder-unknown" + suffix, unknown.Build())) return 1;
    }
    std::printf("%d seed files in %s\n", written, dir.c_str());
    return 0;
}
