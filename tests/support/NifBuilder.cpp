/*
 * Builds whole NIF files in memory and moves single blocks to and from bytes. Blocks and strings
 * gather in the builder, and their positions there are the indices used in the file; Build then
 * lays out header, bodies and footer, and Load reads that result back into a document. WriteBlock
 * and ReadBlock work on one body without any file around it.
 */
#include "support/NifBuilder.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "nif/Factory.h"
#include "nif/Header.h"
#include "nif/Nodes.h"

namespace kelvane::test {

int32_t NifBuilder::Add(const std::string& type, std::vector<uint8_t> bytes) {
    blocks.push_back({type, std::move(bytes)});
    return static_cast<int32_t>(blocks.size() - 1);
}

// The block is written at once under the current `version`, so later changes to either do not
// alter the stored bytes.
int32_t NifBuilder::Add(NiObject& block) { return Add(std::string(block.BlockName()), WriteBlock(block, version)); }

// Equal texts share one entry: adding "a", "b" and "a" returns 0, 1 and 0.
int32_t NifBuilder::Str(const std::string& text) {
    for (size_t i = 0; i < strings.size(); ++i)
        if (strings[i] == text) return static_cast<int32_t>(i);
    strings.push_back(text);
    return static_cast<int32_t>(strings.size() - 1);
}

std::vector<uint8_t> NifBuilder::Build() const {
    NiHeader h;
    h.version = version;
    h.creator = creator;
    h.numBlocks = static_cast<uint32_t>(blocks.size());
    for (const auto& b : blocks) {
        // Blocks of one type share a type index, while the size below is stored for each block.
        h.blockTypeIndices.push_back(h.AddOrFindBlockType(b.type));
        h.blockSizes.push_back(static_cast<uint32_t>(b.bytes.size()));
    }
    h.strings = strings;
    h.numStrings = static_cast<uint32_t>(strings.size());
    for (const auto& s : strings) h.maxStringLen = std::max<uint32_t>(h.maxStringLen, static_cast<uint32_t>(s.size()));
    std::vector<uint8_t> out;
    // The stream takes a pointer to a version that is not const, and Build is const, so it gets a
    // copy.
    NiFileVersion v = version;
    NiOutStream s(out, &v);
    h.Put(s);
    for (const auto& b : blocks) s.Write(b.bytes.data(), b.bytes.size());
    // The footer: a count of one root, then its index, so the block added first is the root.
    s << uint32_t{1} << uint32_t{0};
    return out;
}

std::unique_ptr<NifDocument> NifBuilder::Load(bool terrain) const {
    auto doc = std::make_unique<NifDocument>();
    const auto bytes = Build();
    LoadOptions o;
    o.terrainFile = terrain;
    const int r = doc->Load(bytes, o);
    // A non-zero result becomes an exception, so a returned document has loaded.
    if (r != 0) throw std::runtime_error("built file did not load: result " + std::to_string(r));
    return doc;
}

std::vector<uint8_t> WriteBlock(NiObject& block, const NiFileVersion& v) {
    std::vector<uint8_t> out;
    NiFileVersion copy = v;
    NiOutStream s(out, &copy);
    block.Put(s);
    return out;
}

std::unique_ptr<NiObject> ReadBlock(const std::string& type, const std::vector<uint8_t>& bytes, const NiFileVersion& v,
                                    size_t* consumed, bool* failed) {
    auto factory = GetFactory(type);
    // Without a factory both outputs stay untouched, so their starting values decide what the
    // caller sees.
    if (!factory) return nullptr;
    NiFileVersion copy = v;
    NiInStream s(bytes.data(), bytes.size(), &copy);
    auto block = factory->Load(s);
    if (consumed) *consumed = s.Position();
    if (failed) *failed = s.Failed();
    return block;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    // Binary mode keeps Windows from translating line endings. A file that cannot be opened gives
    // an empty vector.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> NodeFile(uint32_t stream, const std::string& name) {
    NifBuilder b(stream);
    NiNode root;
    // The name index must be set before Add, which writes the body straight away.
    root.name.index = b.Str(name);
    b.Add(root);
    return b.Build();
}

}  // namespace kelvane::test
