/*
 * Turns blocks into rows of bytes and checks that reading those bytes and writing the result gives
 * the same bytes again. WrittenRow makes a row through WriteBlock, and ExpectRereads passes such a
 * row straight to ExpectRoundTrip, which goes back through ReadBlock. ExpectCutBodiesFail and
 * ReadFails use the same reader for input that should be refused. The reference helpers let the
 * block collect pointers to its fields, then return copies of the values.
 */
#include "support/BlockRows.h"

#include <cstdio>
#include <utility>

#include "support/NifBuilder.h"

namespace kelvane::test {

namespace {

/// The whole body in hex: gtest shortens long byte vectors, and a shifted field shows
/// best in the full dump.
std::string Hex(const std::vector<uint8_t>& bytes) {
    // Two hex digits, a space and the terminator fill the four characters exactly: byte 0x0a
    // becomes "0a ".
    std::string s;
    char buf[4];
    for (uint8_t c : bytes) {
        std::snprintf(buf, sizeof buf, "%02x ", c);
        s += buf;
    }
    return s;
}

std::vector<int32_t> Values(const std::vector<int32_t*>& refs) {
    std::vector<int32_t> out;
    out.reserve(refs.size());
    for (const int32_t* r : refs) out.push_back(*r);
    return out;
}

}  // namespace

NiFileVersion TestVersion(uint32_t user, uint32_t stream, uint32_t file) {
    NiFileVersion v = SkyrimVersion(stream);
    v.userVersion = user;
    v.fileVersion = file;
    return v;
}

BlockRow WrittenRow(const std::string& label, NiObject& block, const NiFileVersion& v) {
    return {label, std::string(block.BlockName()), v, WriteBlock(block, v)};
}

std::string Describe(const BlockRow& row) {
    std::string s = row.label.empty() ? "" : row.label + " ";
    return s + "(" + row.type + ", stream " + std::to_string(row.version.Stream()) + ")";
}

// The ASSERT leaves this function when no block comes back, so `*read` then keeps what the caller
// had in it. The EXPECT checks let the run go on, so a block whose bytes differ is still handed
// over.
void ExpectRoundTrip(const BlockRow& row, std::unique_ptr<NiObject>* read) {
    size_t consumed = 0;
    bool failed = true;
    auto block = ReadBlock(row.type, row.bytes, row.version, &consumed, &failed);
    ASSERT_NE(block, nullptr) << "not registered";
    EXPECT_EQ(block->BlockName(), row.type);
    EXPECT_FALSE(failed);
    EXPECT_EQ(consumed, row.bytes.size());
    const auto written = WriteBlock(*block, row.version);
    EXPECT_EQ(written, row.bytes) << "written " << Hex(written);
    EXPECT_EQ(WriteBlock(*block->Clone(), row.version), row.bytes) << "clone";
    // The move comes last because the checks above still use the block.
    if (read) *read = std::move(block);
}

void ExpectRereads(NiObject& block, const NiFileVersion& v, const std::string& label) {
    const BlockRow row = WrittenRow(label, block, v);
    SCOPED_TRACE(Describe(row));
    ExpectRoundTrip(row);
}

void ExpectCutBodiesFail(const std::vector<BlockRow>& rows) {
    for (const BlockRow& row : rows) {
        SCOPED_TRACE(Describe(row));
        // A body of three bytes is tried at lengths 0, 1 and 2, never at its full length. An empty
        // body has no cuts and passes.
        for (size_t n = 0; n < row.bytes.size(); ++n) {
            const std::vector<uint8_t> cut(row.bytes.begin(), row.bytes.begin() + static_cast<ptrdiff_t>(n));
            size_t consumed = 0;
            // Starting at false matters: ReadBlock leaves the flag alone for a type without a
            // factory, so such a row is caught by the ASSERT.
            bool failed = false;
            ReadBlock(row.type, cut, row.version, &consumed, &failed);
            ASSERT_TRUE(failed) << "cut at " << n;
            ASSERT_LE(consumed, n) << "cut at " << n;
        }
    }
}

// A type without a factory gives false here, since ReadBlock returns before it sets the flag.
bool ReadFails(const std::string& type, const std::vector<uint8_t>& bytes, const NiFileVersion& v) {
    bool failed = false;
    ReadBlock(type, bytes, v, nullptr, &failed);
    return failed;
}

std::vector<int32_t> OwningRefs(NiObject& block, const NiFileVersion& v) {
    std::vector<int32_t*> refs;
    block.CollectChildRefs(v, refs);
    return Values(refs);
}

std::vector<int32_t> PointerRefs(NiObject& block, const NiFileVersion& v) {
    std::vector<int32_t*> refs;
    block.CollectPointerRefs(v, refs);
    return Values(refs);
}

std::vector<std::string> StringTexts(NiObject& block, const NiFileVersion& v) {
    std::vector<NiStringIndex*> refs;
    block.CollectStringRefs(v, refs);
    std::vector<std::string> out;
    for (const NiStringIndex* r : refs) out.push_back(r->text);
    return out;
}

}  // namespace kelvane::test
