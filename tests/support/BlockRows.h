// Round-trip tables for block tests: a row is a block body as it stands in a file, and
// the checks below hold for every row of every family.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nif/Object.h"
#include "nif/Stream.h"

namespace kelvane::test {

/// A Skyrim version with the user, stream and file version given.
NiFileVersion TestVersion(uint32_t user, uint32_t stream, uint32_t file = 0x14020007);

/// One block body: its type name, the version it is laid out for and its bytes.
struct BlockRow {
    std::string label;
    std::string type;
    NiFileVersion version;
    std::vector<uint8_t> bytes;
};

/// The row holding `block` as it writes under `v`.
BlockRow WrittenRow(const std::string& label, NiObject& block, const NiFileVersion& v);

/// "label (type, stream N)", for traces.
std::string Describe(const BlockRow& row);

/// Reads `row` through the factory and checks the read: the block has the row's type,
/// takes exactly the row's bytes without failing, and it and its clone write the same
/// bytes back. `read`, when given, receives the block (null when there is none).
void ExpectRoundTrip(const BlockRow& row, std::unique_ptr<NiObject>* read = nullptr);

/// ExpectRoundTrip for every row, then `check(row, block)` with the block read, for a
/// family's own checks. Stops at the first row that cannot be read.
template <class Row, class Check>
void ExpectRoundTrips(const std::vector<Row>& rows, Check check) {
    for (const Row& row : rows) {
        SCOPED_TRACE(Describe(row));
        std::unique_ptr<NiObject> block;
        ExpectRoundTrip(row, &block);
        if (!block) return;
        check(row, *block);
    }
}

template <class Row>
void ExpectRoundTrips(const std::vector<Row>& rows) {
    ExpectRoundTrips(rows, [](const Row&, NiObject&) {});
}

/// Writes `block` under `v` and expects that body to round-trip (see ExpectRoundTrip).
void ExpectRereads(NiObject& block, const NiFileVersion& v, const std::string& label = {});

/// Every body cut short of its full length fails the read, and the read never reports
/// more bytes taken than the cut holds. Stops at the first cut that reads.
void ExpectCutBodiesFail(const std::vector<BlockRow>& rows);

/// Whether reading `bytes` as `type` under `v` fails.
bool ReadFails(const std::string& type, const std::vector<uint8_t>& bytes, const NiFileVersion& v);

/// The values of the block's owning references under `v`, in field order.
std::vector<int32_t> OwningRefs(NiObject& block, const NiFileVersion& v);
/// The values of the block's non-owning references under `v`, in field order.
std::vector<int32_t> PointerRefs(NiObject& block, const NiFileVersion& v);
/// The texts of the block's string references under `v`, in field order.
std::vector<std::string> StringTexts(NiObject& block, const NiFileVersion& v);

}  // namespace kelvane::test
