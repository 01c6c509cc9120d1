#include <gtest/gtest.h>

#include "nif/Document.h"
#include "nif/Shaders.h"
#include "support/NifBuilder.h"

using namespace kelvane;
using kelvane::test::Bytes;
using kelvane::test::NifBuilder;

TEST(TexturePaths, NormalForm) {
    struct Case {
        const char* in;
        bool terrain;
        const char* out;
    };
    const Case cases[] = {
        {"textures\\a.dds", false, "textures\\a.dds"},
        {"\\\\textures\\\\a.dds", false, "textures\\a.dds"},
        {"Armor\\a.dds", false, "textures\\Armor\\a.dds"},
        {"D:\\Mods\\textures\\b\\c.dds", false, "textures\\b\\c.dds"},
        {"", false, ""},
        {"", true, ""},
        {"textures\\a.dds", true, "Data\\textures\\a.dds"},
        {"Data\\textures\\a.dds", true, "Data\\textures\\a.dds"},
        // A textures folder inside the mod's own folder stays.
        {"textures\\MyMod\\textures\\a.dds", false, "textures\\MyMod\\textures\\a.dds"},
        {"Textures\\MyMod\\Textures\\a.dds", false, "Textures\\MyMod\\Textures\\a.dds"},
        {"Data\\textures\\MyMod\\textures\\a.dds", true, "Data\\textures\\MyMod\\textures\\a.dds"},
        // Case of the leading folder is kept; forward slashes become one backslash.
        {"Textures\\a.dds", false, "Textures\\a.dds"},
        {"C:/Games//Skyrim/Data/TEXTURES/armor/b.dds", false, "textures\\armor\\b.dds"},
        {"\\a.dds", false, "textures\\a.dds"},
        {"data\\meshes\\x.dds", true, "Data\\textures\\data\\meshes\\x.dds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(NormalizeTexturePath(c.in, c.terrain), c.out);
        // Normalising twice changes nothing more (shapes may share a texture set).
        EXPECT_EQ(NormalizeTexturePath(c.out, c.terrain), c.out);
    }
}
