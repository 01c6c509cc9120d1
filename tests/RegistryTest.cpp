// The factory knows every block class the family headers declare, each under its own type name.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "nif/Factory.h"
#include "nif/Stream.h"
#include "support/NifBuilder.h"

using namespace kelvane;

namespace {

/// The concrete block classes the family headers declare (`NI_BLOCK(Class, "Name")`), read
/// from the source text: a list made apart from the registration lists, so a class that is
/// declared but not registered (or registered twice under another name) is found. A class
/// whose comment just above says "Not registered itself" is a base that only shares its form.
struct Declared {
    std::set<std::string> registered, notRegistered;
    std::set<std::string> headers;  ///< the headers that declare any
};

Declared DeclaredBlocks() {
    Declared d;
    const std::filesystem::path dir = std::filesystem::path(KELVANE_SOURCE_DIR) / "lib" / "nif";
    const std::regex block(R"re(NI_BLOCK\(\s*(\w+)\s*,\s*"([^"]+)"\s*\))re");
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".h") continue;
        std::ifstream in(entry.path());
        std::string line, comment;  // the doc comment above the class in hand
        while (std::getline(in, line)) {
            const size_t text = line.find_first_not_of(' ');
            const bool isComment = text != std::string::npos && line.compare(text, 2, "//") == 0;
            std::smatch m;
            if (!isComment && std::regex_search(line, m, block)) {
                (comment.find("Not registered itself") != std::string::npos ? d.notRegistered : d.registered)
                    .insert(m[2].str());
                d.headers.insert(entry.path().filename().string());
                comment.clear();
            } else if (isComment) {
                comment += line;
            } else if (line.rfind("class ", 0) != 0 && line.rfind("struct ", 0) != 0) {
                comment.clear();
            }
        }
    }
    return d;
}

std::string Joined(const std::set<std::string>& names) {
    std::string list;
    for (const auto& n : names) list += n + " ";
    return list;
}

}  // namespace

// The registration lists (one per family, in the family's .cpp) are the one list of block
// types: every declared class is in one, under its own name, and nothing else is.
TEST(Registry, EveryDeclaredBlockClassIsRegisteredUnderItsName) {
    const Declared declared = DeclaredBlocks();
    for (const char* family : {"Nodes.h", "Geometry.h", "Shapes.h", "Skin.h", "Shaders.h", "ExtraData.h", "Animation.h",
                               "Collision.h", "Particles.h"})
        EXPECT_TRUE(declared.headers.count(family)) << family << " declares no block class: the scan is broken";
    std::set<std::string> registered, missing, extra;
    for (const auto& [name, factory] : Factories().Entries()) {
        registered.insert(name);
        EXPECT_EQ(factory->Create()->BlockName(), name);
        if (!declared.registered.count(name)) extra.insert(name);
    }
    for (const auto& name : declared.registered)
        if (!registered.count(name)) missing.insert(name);
    EXPECT_TRUE(missing.empty()) << "declared but not registered: " << Joined(missing);
    EXPECT_TRUE(extra.empty()) << "registered but not declared as a block: " << Joined(extra);
    for (const auto& name : declared.notRegistered) EXPECT_EQ(GetFactory(name), nullptr) << name;
    EXPECT_FALSE(declared.notRegistered.empty());
}

// A new type is read and written by its one field description: a new block of every
// registered type, written in either edition, reads back whole and writes the same bytes.
TEST(Registry, EveryTypesNewBlockRoundTripsInBothEditions) {
    for (const uint32_t stream : {83u, 100u}) {
        const NiFileVersion v = SkyrimVersion(stream);
        for (const auto& [name, factory] : Factories().Entries()) {
            SCOPED_TRACE(name + " stream " + std::to_string(stream));
            const auto block = factory->Create();
            const std::vector<uint8_t> bytes = test::WriteBlock(*block, v);
            size_t consumed = 0;
            bool failed = true;
            const auto back = test::ReadBlock(name, bytes, v, &consumed, &failed);
            ASSERT_NE(back, nullptr);
            EXPECT_FALSE(failed);
            EXPECT_EQ(consumed, bytes.size());
            EXPECT_EQ(test::WriteBlock(*back, v), bytes);
        }
    }
}

TEST(Registry, ExactNamesOnly) {
    EXPECT_NE(GetFactory("BSSkin::Instance"), nullptr);
    EXPECT_EQ(GetFactory("BSSkinInstance"), nullptr);
    EXPECT_EQ(GetFactory("ninode"), nullptr);
    EXPECT_EQ(&Factories(), &Factories());
}
