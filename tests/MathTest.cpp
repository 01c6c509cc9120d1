/*
 * Pins the numeric helpers for half floats, packed unit values, triangle turning, enclosing
 * spheres and tangent frames to known results. The conversions are tested in two layers: a few
 * hand-worked cases fix the rule, then sweeps hold the single and four-at-once converters to the
 * portable ones, or to a plain reference written in the test. Sphere and frame results that are
 * subject to rounding are checked by properties such as containment and right angles, within small
 * tolerances. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "geometry/Math.h"
#include "geometry/Miniball.h"
#include "geometry/TangentSpace.h"
#include "nif/Packing.h"

using namespace kelvane;

TEST(HalfFloat, WidensExactly) {
    // A half has one sign bit, five exponent bits with a bias of 15 and ten fraction bits. 0x3C00
    // holds exponent 15 and fraction 0, so it is 2^0 = 1; 0xC000 holds the sign and exponent 16,
    // so it is -2.
    EXPECT_EQ(HalfToFloat(0x3C00), 1.0f);
    EXPECT_EQ(HalfToFloat(0xC000), -2.0f);
    EXPECT_EQ(HalfToFloat(0x7C00), std::numeric_limits<float>::infinity());
    EXPECT_EQ(HalfToFloat(0x0001), std::ldexp(1.0f, -24));
    // Minus zero compares equal to zero and a NaN compares unequal even to itself, so these two
    // need signbit and isnan instead of EXPECT_EQ.
    EXPECT_TRUE(std::signbit(HalfToFloat(0x8000)));
    EXPECT_TRUE(std::isnan(HalfToFloat(0x7E00)));
}

TEST(HalfFloat, ProcessorWideningGivesTheRulesBits) {
    // The counter is wider than a half so that it can reach 0x10000 and end the loop; a uint16_t
    // would wrap to 0 after 65535.
    for (uint32_t h = 0; h < 0x10000; ++h) {
        const float a = HalfToFloat(static_cast<uint16_t>(h)), b = HalfToFloatPortable(static_cast<uint16_t>(h));
        // The bits are compared, not the floats: NaNs would fail a float comparison even when
        // identical, and a lost sign on zero would pass it.
        uint32_t x = 0, y = 0;
        std::memcpy(&x, &a, 4);
        std::memcpy(&y, &b, 4);
        ASSERT_EQ(x, y) << h;
    }
}

TEST(HalfFloat, NarrowsWithRoundingAwayFromZero) {
    // 65520 lies midway between 65504, the largest finite half, and 65536, so the tie goes up to
    // infinity. 1 + 2^-11 lies midway between 0x3C00 and 0x3C01, where ties-to-even would pick
    // 0x3C00. 2^-26 is a quarter of the smallest subnormal and drops to zero.
    struct Case {
        float in;
        uint16_t out;
    } cases[] = {
        {1.0f, 0x3C00},
        {65520.0f, 0x7C00},  // rounds up to infinity
        {65504.0f, 0x7BFF},
        {std::ldexp(1.0f, -25), 0x0001},  // half of the smallest subnormal rounds up
        {-0.0f, 0x8000},
        {1.0f + std::ldexp(1.0f, -11), 0x3C01},  // tie away from zero
        {std::ldexp(1.0f, -26), 0x0000},
        {-2.0f, 0xC000},
        {std::numeric_limits<float>::infinity(), 0x7C00},
        {1e10f, 0x7C00},
    };
    for (const Case& c : cases) EXPECT_EQ(FloatToHalf(c.in), c.out) << c.in;
    // Every half survives the round trip through float.
    for (uint32_t h = 0; h < 0x10000; ++h) {
        if ((h & 0x7C00) == 0x7C00 && (h & 0x3FF)) continue;  // NaNs keep only their payload class
        ASSERT_EQ(FloatToHalf(HalfToFloat(static_cast<uint16_t>(h))), h) << h;
    }
}

TEST(HalfFloat, ProcessorNarrowingGivesTheRulesBits) {
    // Around every half (the exact values, and the floats just beside them, which round),
    // and a spread of every other float: NaNs, subnormals, out of range.
    const auto same = [](float f) { ASSERT_EQ(FloatToHalf(f), FloatToHalfPortable(f)) << std::hexfloat << f; };
    for (uint32_t h = 0; h < 0x10000; ++h) {
        const float f = HalfToFloatPortable(static_cast<uint16_t>(h));
        same(f);
        // At the ends nextafter still gives useful input: from infinity towards minus infinity it
        // steps to the largest finite float, and from zero to the smallest float subnormal.
        same(std::nextafter(f, std::numeric_limits<float>::infinity()));
        same(std::nextafter(f, -std::numeric_limits<float>::infinity()));
    }
    // The stride is odd, so the low bits change along with sign and exponent. The counter has 64
    // bits because a 32-bit one could never exceed 0xFFFFFFFF and the loop would not end.
    for (uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 65521) {
        float f;
        const uint32_t b = static_cast<uint32_t>(bits);
        std::memcpy(&f, &b, 4);
        same(f);
    }
}

TEST(HalfFloat, FourAtOnceGiveTheSameBitsAsOneByOne) {
    // Groups mixing exact values, values that round, NaNs with payloads, infinities and
    // subnormals: each group as a whole, and each value in every position of a group.
    const float nanPayload = [] {
        // The exponent is all ones and the quiet bit is clear, which makes a signalling NaN. Of
        // its two fraction bits, the upper one lies within the ten a half can keep and the lowest
        // does not.
        const uint32_t b = 0x7FA00001u;
        float f;
        std::memcpy(&f, &b, 4);
        return f;
    }();
    const std::vector<float> values = {0.0f,
                                       -0.0f,
                                       1.0f,
                                       -2.5f,
                                       65504.0f,
                                       65520.0f,
                                       1e-8f,
                                       std::ldexp(1.0f, -24),
                                       1.0f + std::ldexp(1.0f, -11),
                                       0.1f,
                                       nanPayload,
                                       std::numeric_limits<float>::infinity(),
                                       -1e10f};
    std::vector<uint16_t> halves = {0x0000, 0x8000, 0x3C00, 0x0001, 0x03FF, 0x7BFF,
                                    0x7C00, 0xFC00, 0x7C01, 0x7E00, 0xFE55};
    for (size_t a = 0; a < values.size(); ++a)
        for (size_t b = 0; b < values.size(); ++b) {
            const float in[4] = {values[a], values[b], 0.5f, values[(a + b) % values.size()]};
            uint8_t out[8];
            FloatsToHalves4(in, out);
            for (int i = 0; i < 4; ++i) {
                uint16_t h;
                // Each half takes two bytes, so result i starts at byte 2 * i. Copying it out
                // avoids reading a uint16_t through a byte pointer.
                std::memcpy(&h, out + 2 * i, 2);
                ASSERT_EQ(h, FloatToHalfPortable(in[i])) << a << " " << b << " " << i;
            }
        }
    for (size_t a = 0; a < halves.size(); ++a)
        for (size_t b = 0; b < halves.size(); ++b) {
            const uint16_t in[4] = {halves[a], 0x3555, halves[b], halves[(a * 3 + b) % halves.size()]};
            uint8_t bytes[8];
            std::memcpy(bytes, in, 8);
            float out[4];
            HalvesToFloats4(bytes, out);
            for (int i = 0; i < 4; ++i) {
                const float want = HalfToFloatPortable(in[i]);
                // A bytewise comparison also covers the NaN halves, payload and sign included.
                ASSERT_EQ(std::memcmp(&out[i], &want, 4), 0) << a << " " << b << " " << i;
            }
        }
}

TEST(PackedUnit, ConvertsAndClamps) {
    EXPECT_EQ(UnitToByte(-1.0f), 0);
    // Zero maps to (0 + 1) * 0.5 * 255 = 127.5, a tie that rounds away from zero to 128. The way
    // back is therefore not exact: 128 / 255 * 2 - 1 is about 0.0039.
    EXPECT_EQ(UnitToByte(0.0f), 128);
    EXPECT_EQ(UnitToByte(1.0f), 255);
    EXPECT_NEAR(ByteToUnit(128), 0.00392f, 1e-5f);
    // Out of range clamps instead of wrapping: a normal of 1.003 must not become -1.
    EXPECT_EQ(UnitToByte(1.003f), 255);
    EXPECT_EQ(UnitToByte(-7.0f), 0);
    EXPECT_EQ(UnitToByte(std::numeric_limits<float>::infinity()), 255);
    EXPECT_EQ(UnitToByte(std::numeric_limits<float>::quiet_NaN()), 128);
}

TEST(PackedUnit, RoundsHalfAwayLikeTheMathsLibrary) {
    // A sweep over every float in and around -1..1 (a stride of 61 bit patterns, and
    // the patterns next to each byte boundary), against std::round.
    auto reference = [](float v) {
        // NaN has to be handled before the clamp, because fmax returns the other operand for a
        // NaN. It would become -1 and then byte 0 instead of 128.
        if (std::isnan(v)) return uint8_t{128};
        v = std::fmin(std::fmax(v, -1.0f), 1.0f);
        return static_cast<uint8_t>(std::round((static_cast<double>(v) + 1.0) * 0.5 * 255.0));
    };
    for (uint64_t b = 0; b <= 0xFFFFFFFFull; b += 61) {
        const uint32_t u = static_cast<uint32_t>(b);
        float v = 0.0f;
        std::memcpy(&v, &u, 4);
        // A NaN is not greater than 2, so NaN patterns stay in the sweep and only numbers far
        // outside the range are skipped.
        if (std::fabs(v) > 2.0f) continue;
        ASSERT_EQ(UnitToByte(v), reference(v)) << u;
    }
    for (int k = 0; k <= 255; ++k) {
        // Solves (v + 1) * 127.5 = k + 0.5 for v, the place where the byte changes from k to k +
        // 1. For k = 127 that is exactly 0; for k = 255 it is about 1.004, where the clamp
        // applies.
        const float edge = static_cast<float>((k + 0.5) / 127.5 - 1.0);
        float v = edge;
        // Steps eight floats down so that the next loop covers eight below the edge, the edge
        // itself and seven above it.
        for (int step = 0; step < 8; ++step) v = std::nextafter(v, -2.0f);
        for (int step = 0; step < 16; ++step, v = std::nextafter(v, 2.0f)) ASSERT_EQ(UnitToByte(v), reference(v)) << v;
    }
}

TEST(HalfFloat, ProcessorNarrowingAgreesAroundEveryTie) {
    auto same = [](uint32_t bits) {
        float f;
        std::memcpy(&f, &bits, 4);
        return FloatToHalf(f) == FloatToHalfPortable(f);
    };
    // A spread over every exponent and sign, and around every tie of the normal range
    // (where the processor's ties-to-even and the rule's ties-away part).
    for (uint64_t bits = 0; bits < 0x100000000ull; bits += 4093) ASSERT_TRUE(same(static_cast<uint32_t>(bits))) << bits;
    // Exponents 100 to 145 stand for 2^-27 to 2^18, so the halves' subnormals and overflow are
    // covered besides their normal range, 113 to 142. The low 13 bits are those a normal half
    // drops: 0x1000 is the tie, with its neighbours on both sides. Exponent 127 with top 0 and low
    // 0x1000 is 1 + 2^-11.
    for (uint32_t sign : {0u, 0x80000000u})
        for (uint32_t exp = 100; exp < 146; ++exp)
            for (uint32_t top = 0; top < 1024; ++top)
                for (uint32_t low : {0x0FFFu, 0x1000u, 0x1001u, 0x0000u, 0x1FFFu}) {
                    const uint32_t bits = sign | (exp << 23) | (top << 13) | low;
                    ASSERT_TRUE(same(bits)) << bits;
                }
}

TEST(Triangle, TurnsSmallestFirstKeepingWinding) {
    // The extra parentheses keep the preprocessor from splitting the braced lists at their commas.
    EXPECT_EQ((Triangle{2, 0, 1}.Turned()), (Triangle{0, 1, 2}));
    EXPECT_EQ((Triangle{1, 2, 0}.Turned()), (Triangle{0, 1, 2}));
    // Turning only rotates. Sorting this one to 0, 1, 2 would flip the face.
    EXPECT_EQ((Triangle{0, 2, 1}.Turned()), (Triangle{0, 2, 1}));
    EXPECT_EQ((Triangle{3, 1, 1}.Turned()), (Triangle{1, 3, 1}));  // ties: c wins over b
    // Every order of three values with repeats, against the rule as written.
    for (uint16_t a = 0; a < 3; ++a)
        for (uint16_t b = 0; b < 3; ++b)
            for (uint16_t c = 0; c < 3; ++c) {
                const Triangle t{a, b, c};
                // The strict comparisons settle ties: {1, 1, 2} stays as it is because b is not
                // below a, while {3, 1, 1} fails b < c and turns to start with c.
                const Triangle want = b < a && b < c ? Triangle{b, c, a} : c < a ? Triangle{c, a, b} : t;
                EXPECT_EQ(t.Turned(), want) << a << b << c;
            }
}

TEST(EnclosingSphere, SmallSets) {
    EXPECT_EQ(BoundingSphereFromPoints({}), BoundingSphere{});
    const std::vector<Vector3> one = {{1, 2, 3}};
    EXPECT_EQ(BoundingSphereFromPoints(one), (BoundingSphere{{1, 2, 3}, 0.0f}));
    const std::vector<Vector3> two = {{0, 0, 0}, {2, 0, 0}};
    const BoundingSphere s2 = BoundingSphereFromPoints(two);
    EXPECT_FLOAT_EQ(s2.center.x, 1.0f);
    EXPECT_FLOAT_EQ(s2.radius, 1.0f);
    std::vector<Vector3> cube;
    // The three low bits of i pick the corner, so 5 gives (1, 0, 1). The sphere's radius is half
    // the cube's diagonal, sqrt(3) / 2 = sqrt(0.75).
    for (int i = 0; i < 8; ++i) cube.push_back({float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1)});
    const BoundingSphere s = BoundingSphereFromPoints(cube);
    EXPECT_NEAR(s.center.x, 0.5f, 1e-6f);
    EXPECT_NEAR(s.center.y, 0.5f, 1e-6f);
    EXPECT_NEAR(s.center.z, 0.5f, 1e-6f);
    EXPECT_NEAR(s.radius, std::sqrt(0.75f), 1e-6f);
}

TEST(EnclosingSphere, ContainsEveryPointAndIgnoresNonFinite) {
    std::vector<Vector3> pts;
    uint32_t seed = 12345;
    auto rnd = [&] {
        seed = seed * 1664525u + 1013904223u;
        // The upper 24 bits of the seed fit a float exactly. Dividing by 2^24 gives 0 up to but
        // not including 1, then scaled to -100..100. The fixed seed makes every run use the same
        // points.
        return static_cast<float>(seed >> 8) / static_cast<float>(1 << 24) * 200.0f - 100.0f;
    };
    for (int i = 0; i < 5000; ++i) pts.push_back({rnd(), rnd() * 0.5f, rnd() * 0.1f});
    pts.push_back({std::numeric_limits<float>::quiet_NaN(), 0, 0});
    const BoundingSphere s = BoundingSphereFromPoints(pts);
    ASSERT_TRUE(std::isfinite(s.radius));
    for (const Vector3& p : pts) {
        // The slack is part relative and part absolute, to allow for rounding in both the sphere
        // and the distance. This checks that the sphere contains the points, not that it is the
        // smallest.
        if (p.IsFinite()) { EXPECT_LE((p - s.center).Length(), s.radius * (1 + 1e-5f) + 1e-4f); }
    }
}

TEST(TangentFrames, OrthogonalToNormalsAndFallbackWithoutUVDirection) {
    const std::vector<Vector3> pos = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}};
    const std::vector<Vector3> nrm = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    const std::vector<Vector2> uv = {{0, 0}, {1, 0}, {0, 1}, {0, 0}};
    // Index 9 has no vertex among the four, so that triangle must be passed over without spoiling
    // the frames of vertices 0 and 1.
    const std::vector<Triangle> tris = {{0, 1, 2}, {0, 1, 9}};  // the second is out of range
    std::vector<Vector3> t, b;
    CalcTangentFrames(pos, nrm, uv, tris, t, b);
    ASSERT_EQ(t.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(t[i].Dot(nrm[i]), 0.0f, 1e-6f);
        EXPECT_NEAR(b[i].Dot(nrm[i]), 0.0f, 1e-6f);
        EXPECT_NEAR(t[i].Length(), 1.0f, 1e-5f);
    }
    // Vertex 3 belongs to no triangle: T = (n.y, n.z, n.x), B = n x T.
    EXPECT_EQ(t[3], (Vector3{0, 1, 0}));
    // With n = (0, 0, 1) the fallback gives T = (0, 1, 0) and B = (-1, 0, 0).
    EXPECT_EQ(b[3], (Vector3{0, 0, 1}.Cross({0, 1, 0})));
}
