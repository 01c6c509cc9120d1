// Writes small seed files for the fuzz targets: for every registered block type, a file
// holding a root node and one default block of that type, in both Skyrim editions, plus a
// few files that reach the loader's other paths (unknown types, string table, no blocks).
// Usage: kelvane_fuzz_seeds OUTPUT_DIR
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

/// A root node whose only child is block 1.
NiNode RootNode(NifBuilder& b) {
    NiNode root;
    root.name.index = b.Str("Scene Root");
    root.childRefs.AddBlockRef(1);
    return root;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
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
