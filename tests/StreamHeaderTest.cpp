#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nif/Header.h"
#include "nif/Io.h"
#include "nif/Skin.h"
#include "nif/Stream.h"
#include "support/NifBuilder.h"

using namespace kelvane;
using kelvane::test::Bytes;

namespace {

std::vector<uint8_t> Written(const std::function<void(NiOutStream&)>& fn, NiFileVersion v = SkyrimVersion(83)) {
    std::vector<uint8_t> out;
    NiOutStream s(out, &v);
    fn(s);
    return out;
}

}  // namespace

TEST(FileVersion, VersionTextIsTheWholeFirstLine) {
    NiFileVersion v;
    v.SetFileVersion(0x14020007);
    EXPECT_EQ(v.versionText, "Gamebryo File Format, Version 20.2.0.7");
    v.SetFileVersion(0x03000000);
    EXPECT_EQ(v.versionText, "NetImmerse File Format, Version 3.0");
    v.ndsVersion = 1;
    v.SetFileVersion(0x0A000100);
    EXPECT_EQ(v.versionText, "NDSNIF....@....@...., Version 10.0.1.0");
}

// In 20.2.0.7 files the creator and export strings are there from user version 11 on: a
// header of user version 10 has none, and each form reads back as it was written.
TEST(Header, ExportStringsOnlyFromUserVersion11) {
    for (const uint32_t user : {10u, 11u, 12u}) {
        SCOPED_TRACE(user);
        NiHeader h;
        h.version = SkyrimVersion(83);
        h.version.userVersion = user;
        h.creator = "someone";
        h.exportText1 = "first";
        std::vector<uint8_t> out;
        NiOutStream os(out, &h.version);
        h.Put(os);
        NiHeader r;
        NiInStream in(out.data(), out.size(), &r.version);
        r.Get(in);
        ASSERT_TRUE(r.valid);
        EXPECT_EQ(in.Position(), out.size());
        EXPECT_EQ(r.version.userVersion, user);
        EXPECT_EQ(r.creator, user >= 11 ? "someone" : "");
        EXPECT_EQ(r.exportText1, user >= 11 ? "first" : "");
    }
}

TEST(Strings, WrittenForms) {
    EXPECT_EQ(Written([](NiOutStream& s) { s.WriteString("abc", 1, true); }),
              (std::vector<uint8_t>{4, 'a', 'b', 'c', 0}));
    EXPECT_EQ(Written([](NiOutStream& s) { s.WriteString("abc", 4, false); }),
              (std::vector<uint8_t>{3, 0, 0, 0, 'a', 'b', 'c'}));
    EXPECT_EQ(Written([](NiOutStream& s) { s.WriteString("", 1, true); }), (std::vector<uint8_t>{1, 0}));
    std::vector<uint8_t> out;
    NiFileVersion v = SkyrimVersion(83);
    NiOutStream s(out, &v);
    s << uint32_t{7};
    s.WriteString("abc", 1, true);
    EXPECT_EQ(s.Position(), 9u);
}

// A text longer than its length field holds fails the output (the bytes written still
// agree with their length); 255 characters, as a read gives them from a short string that
// had no room for its terminator, go back exactly as they came.
TEST(Strings, ShortStringTooLongFailsTheOutputAndOneAsReadGoesBack) {
    const std::string longText(300, 'x');
    bool failed = false;
    const auto bytes = Written([&](NiOutStream& s) {
        s.WriteString(longText, 1, true);
        failed = s.Failed();
    });
    EXPECT_TRUE(failed);
    ASSERT_EQ(bytes.size(), 256u);
    EXPECT_EQ(bytes[0], 255);
    EXPECT_EQ(bytes.back(), 0);

    std::vector<uint8_t> unterminated{255};
    unterminated.resize(256, 'y');
    NiFileVersion v = SkyrimVersion(83);
    NiInStream in(unterminated.data(), unterminated.size(), &v);
    const std::string read = in.ReadString(1);
    ASSERT_EQ(read.size(), 255u);
    const auto back = Written([&](NiOutStream& s) {
        s.WriteString(read, 1, true);
        failed = s.Failed();
    });
    EXPECT_FALSE(failed);
    EXPECT_EQ(back, unterminated);
}

TEST(Strings, ReadStopsAtZeroAndChecksLength) {
    NiFileVersion v = SkyrimVersion(83);
    const std::vector<uint8_t> embedded = {5, 'a', 'b', 0, 'c', 0};
    NiInStream s(embedded.data(), embedded.size(), &v);
    EXPECT_EQ(s.ReadString(1), "ab");
    EXPECT_FALSE(s.Failed());
    EXPECT_EQ(s.Remaining(), 0u);

    // A length past the end fails instead of reading beyond the input.
    const std::vector<uint8_t> cut = {10, 0, 0, 0, 'a'};
    NiInStream c(cut.data(), cut.size(), &v);
    EXPECT_EQ(c.ReadString(4), "");
    EXPECT_TRUE(c.Failed());

    // Longer than 1024 bytes is read whole.
    Bytes big;
    big.Sized(std::string(5000, 'q'));
    NiInStream b(big.data.data(), big.data.size(), &v);
    EXPECT_EQ(b.ReadString(4).size(), 5000u);
}

TEST(Streams, ReadPastEndZeroFillsAndStaysFailed) {
    NiFileVersion v = SkyrimVersion(83);
    const std::vector<uint8_t> three = {1, 2, 3};
    NiInStream s(three.data(), three.size(), &v);
    uint32_t x = 0xFFFFFFFF;
    s >> x;
    EXPECT_EQ(x, 0u);
    EXPECT_TRUE(s.Failed());
    uint8_t y = 9;
    s >> y;  // once failed, every read fails
    EXPECT_EQ(y, 0);
}

TEST(Streams, ArrayCountBeyondBytesLeftAllocatesNothing) {
    NiFileVersion v = SkyrimVersion(83);
    const std::vector<uint8_t> bytes = {0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3, 4};
    NiInStream s(bytes.data(), bytes.size(), &v);
    NiReader io(s);
    std::vector<Vector3> big;
    io.Counted<uint32_t>(big);
    EXPECT_TRUE(big.empty());
    EXPECT_TRUE(s.Failed());
}

// The same writes through a counting stream, an appending one and a presized one (with
// too little room, so it grows in the middle of a run): the counted size is the written
// one, and both buffers hold the same bytes.
TEST(Streams, CountingAppendingAndPresizedOutputsAgree) {
    NiFileVersion v = SkyrimVersion(83);
    const std::vector<Vector3> points(40, Vector3{1, 2, 3});
    const auto writes = [&](NiOutStream& s) {
        NiWriter io(s);
        s << uint8_t{7} << uint32_t{0xAABBCCDD};
        s.WriteString("abc", 1, true);
        std::vector<Vector3> copy = points;
        io.template Counted<uint16_t>(copy);
        std::vector<SkinWeight> weights(5, SkinWeight{3, 0.5f});
        io.template Counted<uint16_t>(weights);  // fixed records: filled in place
        s.WriteZeros(3);
        if (uint8_t* p = s.Extend(2)) p[0] = p[1] = 9;
    };
    NiOutStream count(&v);
    writes(count);
    std::vector<uint8_t> appended;
    NiOutStream a(appended, &v);
    writes(a);
    EXPECT_EQ(count.Position(), appended.size());
    EXPECT_EQ(a.Position(), appended.size());
    EXPECT_EQ(appended.size(), 1u + 4 + 5 + 2 + 40 * 12 + 2 + 5 * 6 + 3 + 2);
    EXPECT_EQ(appended.back(), 9);

    for (const size_t room : {size_t{0}, size_t{10}, appended.size()}) {
        SCOPED_TRACE(room);
        std::vector<uint8_t> presized{0xEE};  // written after what the buffer held
        NiOutStream p(presized, &v);
        p.Presize(room);
        writes(p);
        EXPECT_EQ(p.Position(), 1 + appended.size());
        p.Trim();
        ASSERT_EQ(presized.size(), 1 + appended.size());
        EXPECT_EQ(std::vector<uint8_t>(presized.begin() + 1, presized.end()), appended);
    }
}

// Raw arrays are read at any alignment of the input, and a fixed record array straight
// from its bytes: the values are the same whichever way they are copied.
TEST(Streams, ArraysReadTheSameAtEveryAlignment) {
    NiFileVersion v = SkyrimVersion(83);
    Bytes body;
    for (int i = 0; i < 5; ++i) body.F32(1.5f * i).F32(-2.0f * i).F32(0.25f * i);
    for (size_t pad = 0; pad < 4; ++pad) {
        SCOPED_TRACE(pad);
        std::vector<uint8_t> bytes(pad, 0xCC);
        bytes.insert(bytes.end(), body.data.begin(), body.data.end());
        NiInStream s(bytes.data(), bytes.size(), &v);
        s.Skip(pad);
        NiReader io(s);
        std::vector<Vector3> got;
        io.Array(5u, got);
        ASSERT_FALSE(s.Failed());
        ASSERT_EQ(got.size(), 5u);
        EXPECT_EQ(got[4], (Vector3{6.0f, -8.0f, 1.0f}));
        EXPECT_EQ(s.Remaining(), 0u);
    }
}

TEST(RefArrays, WriteDropsEmptyEntriesAndBoundsChecks) {
    BlockRefArray<NiObject> a;
    a.SetIndices({3, -1, 5});
    NiFileVersion v = SkyrimVersion(83);
    std::vector<uint8_t> out;
    NiOutStream s(out, &v);
    NiWriter io(s);
    io(a);
    EXPECT_EQ(out, (std::vector<uint8_t>{2, 0, 0, 0, 3, 0, 0, 0, 5, 0, 0, 0}));
    EXPECT_EQ(a.GetIndices(), (std::vector<int32_t>{3, 5}));
    EXPECT_EQ(a.GetBlockRef(2), -1);
    for (const int64_t outside : {int64_t{-1}, int64_t{2}, int64_t{7}}) {
        a.RemoveBlockRef(outside);
        a.SetBlockRef(outside, 1);
    }
    EXPECT_EQ(a.GetIndices(), (std::vector<int32_t>{3, 5}));

    BlockRefShortArray<NiObject> sa;
    sa.SetIndices({4});
    out.clear();
    io(sa);
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 0, 4, 0, 0, 0}));
}

TEST(Header, SpecialEditionHeaderRoundTrips) {
    test::NifBuilder b(100);
    b.Str("Scene Root");
    b.Add("NiUnknownThing", {1, 2, 3});
    const auto bytes = b.Build();
    NiHeader h;
    NiFileVersion& v = h.version;
    NiInStream in(bytes.data(), bytes.size(), &v);
    h.Get(in);
    ASSERT_TRUE(h.valid);
    EXPECT_EQ(h.version.streamVersion, 100u);
    EXPECT_EQ(h.creator, "kelvane tests");
    std::vector<uint8_t> out;
    NiOutStream os(out, &h.version);
    h.Put(os);
    EXPECT_EQ(out, std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(in.Position())));
}

TEST(Header, FourthExportStringFromStream130) {
    for (uint32_t stream : {83u, 130u}) {
        test::NifBuilder b(stream);
        NiHeader h;
        h.version = b.version;
        h.exportText3 = "third";
        std::vector<uint8_t> out;
        NiOutStream os(out, &h.version);
        h.Put(os);
        NiHeader r;
        NiInStream in(out.data(), out.size(), &r.version);
        r.Get(in);
        ASSERT_TRUE(r.valid);
        EXPECT_EQ(r.exportText3, stream >= 130 ? "third" : "");
    }
}

TEST(Header, TableOperations) {
    NiHeader h;
    h.SetExportText(std::string(30, 'a'));
    EXPECT_EQ(h.exportText1.size(), 30u);
    EXPECT_TRUE(h.exportText2.empty() && h.exportText3.empty());
    h.SetExportText(std::string(600, 'b'));  // pieces fit a short string with its terminator
    EXPECT_EQ(h.exportText1.size(), 254u);
    EXPECT_EQ(h.exportText2.size(), 254u);
    EXPECT_EQ(h.exportText3.size(), 92u);

    EXPECT_EQ(h.AddOrFindString("", false), -1);
    EXPECT_EQ(h.numStrings, 0u);
    EXPECT_EQ(h.AddOrFindString("", true), 0);
    EXPECT_EQ(h.AddOrFindString("x", false), 1);
    EXPECT_EQ(h.AddOrFindString("x", false), 1);
    EXPECT_EQ(h.GetString(5), "");
    EXPECT_EQ(h.GetBlockTypeName(-1), "");
    EXPECT_EQ(h.AddOrFindBlockType("NiNode"), 0);
    EXPECT_EQ(h.AddOrFindBlockType("NiNode"), 0);
    EXPECT_EQ(h.AddOrFindBlockType("ninode"), 1);
}
