#include <gtest/gtest.h>

#include "geometry/PartitionPlan.h"

using namespace kelvane;

namespace {

/// A strip of `n` triangles (i, i+1, i+2) whose vertex v is bound to bone v alone.
struct StripMesh {
    uint32_t numVertices;
    std::vector<Triangle> triangles;
    std::vector<VertexInfluences> influences;
    explicit StripMesh(int n) : numVertices(static_cast<uint32_t>(n + 2)) {
        for (int i = 0; i < n; ++i)
            triangles.push_back({static_cast<uint16_t>(i), static_cast<uint16_t>(i + 1), static_cast<uint16_t>(i + 2)});
        influences.resize(numVertices);
        for (uint32_t v = 0; v < numVertices; ++v) influences[v] = {{v, 1.0f}};
    }
};

}  // namespace

TEST(PartitionPlan, SplitsAtTheBoneLimitKeepingEveryTriangle) {
    StripMesh mesh(30);  // 32 bones in one partition
    const auto r = RebuildPartitionPlan(mesh.numVertices, mesh.triangles, mesh.influences, {mesh.triangles}, 18);
    ASSERT_EQ(r.partitions.size(), 2u);
    EXPECT_EQ(r.splitsAfter, (std::vector<size_t>{0}));
    EXPECT_EQ(r.partitions[0].bones.size(), 18u);
    EXPECT_LE(r.partitions[1].bones.size(), 18u);
    EXPECT_EQ(r.partitions[0].triangles.size() + r.partitions[1].triangles.size(), 30u);
    EXPECT_EQ(r.partitions[0].triangles.front(), (Triangle{0, 1, 2}));
    EXPECT_EQ(r.partitions[1].triangles.front(), (Triangle{16, 17, 18}));

    // Without a limit everything stays in one partition.
    const auto all = RebuildPartitionPlan(mesh.numVertices, mesh.triangles, mesh.influences, {mesh.triangles}, 0);
    ASSERT_EQ(all.partitions.size(), 1u);
    EXPECT_EQ(all.partitions[0].bones.size(), 32u);
    EXPECT_EQ(all.partitions[0].vertexMap.size(), 32u);
}

TEST(PartitionPlan, InfluencesKeepTheFourHeaviestAndNormalise) {
    std::vector<std::vector<std::pair<uint32_t, float>>> perBone(7);
    // Vertex 0: six influences; vertex 1: 0.2 and 0.2; vertex 2: four summing to one; vertex 3: none.
    const float six[] = {0.05f, 0.3f, 0.1f, 0.3f, 0.2f, 0.05f};
    for (uint32_t b = 0; b < 6; ++b) perBone[b].push_back({0, six[b]});
    perBone[0].push_back({1, 0.2f});
    perBone[6].push_back({1, 0.2f});
    const float four[] = {0.4f, 0.3f, 0.2f, 0.1f};
    for (uint32_t b = 0; b < 4; ++b) perBone[b].push_back({2, four[b]});
    perBone[2].push_back({99, 1.0f});  // past the vertex count: skipped
    const auto infl = GatherInfluences(4, perBone);
    ASSERT_EQ(infl[0].size(), 4u);
    EXPECT_EQ(infl[0][0].bone, 1u);  // equal weights keep bone order
    EXPECT_EQ(infl[0][1].bone, 3u);
    EXPECT_EQ(infl[0][2].bone, 4u);
    EXPECT_EQ(infl[0][3].bone, 2u);
    EXPECT_TRUE(infl[3].empty());

    const std::vector<Triangle> tris = {{0, 1, 2}, {1, 3, 2}};
    const auto r = RebuildPartitionPlan(4, tris, infl, {tris}, 0);
    ASSERT_EQ(r.partitions.size(), 1u);
    const PartitionPlan& p = r.partitions[0];
    ASSERT_EQ(p.vertexMap, (std::vector<uint16_t>{0, 1, 2, 3}));
    EXPECT_FLOAT_EQ(p.weights[1][0], 0.5f);
    EXPECT_FLOAT_EQ(p.weights[1][1], 0.5f);
    EXPECT_FLOAT_EQ(p.weights[2][0], 0.4f);
    EXPECT_FLOAT_EQ(p.weights[2][3], 0.1f);
    EXPECT_EQ(p.weights[3], (std::array<float, 4>{0, 0, 0, 0}));
    EXPECT_EQ(p.boneIndices[3], (std::array<uint8_t, 4>{0, 0, 0, 0}));
    // Local bone indices point into the partition's ascending bone list.
    EXPECT_EQ(p.bones[p.boneIndices[1][1]], 6u);
}

TEST(PartitionPlan, SkipsWhatItCannotPlace) {
    StripMesh mesh(4);
    std::vector<Triangle> tris = mesh.triangles;
    tris.push_back({0, 1, 200});  // a corner past the vertex count
    std::vector<std::vector<Triangle>> seeds = {{{9, 9, 9}, {200, 1, 0}, {2, 0, 1}}};  // unknown, bad, then a real one
    const auto r = RebuildPartitionPlan(mesh.numVertices, tris, mesh.influences, seeds, 0);
    ASSERT_EQ(r.partitions.size(), 1u);
    EXPECT_EQ(r.partitions[0].triangles.size(), 4u);
    for (const Triangle& t : r.partitions[0].triangles) EXPECT_LT(t.p3, mesh.numVertices);
    // No partitions in, none out.
    EXPECT_TRUE(RebuildPartitionPlan(mesh.numVertices, tris, mesh.influences, {}, 18).partitions.empty());
}

TEST(PartitionPlan, HashedLookupAgreesWithLinearSearch) {
    // A grid with bones in bands, partitions seeded in a scrambled order.
    const int w = 40, h = 30;
    std::vector<Triangle> tris;
    for (int y = 0; y + 1 < h; ++y)
        for (int x = 0; x + 1 < w; ++x) {
            const auto a = static_cast<uint16_t>(y * w + x), b = static_cast<uint16_t>(a + 1),
                       c = static_cast<uint16_t>(a + w), d = static_cast<uint16_t>(a + w + 1);
            tris.push_back({a, c, b});
            tris.push_back({b, c, d});
        }
    std::vector<VertexInfluences> infl(w * h);
    for (int v = 0; v < w * h; ++v)
        infl[v] = {{static_cast<uint32_t>((v % w) / 3), 0.7f}, {static_cast<uint32_t>(20 + (v / w) / 4), 0.3f}};
    std::vector<std::vector<Triangle>> seeds(3);
    for (size_t i = 0; i < tris.size(); ++i) seeds[(i * 7) % 3].push_back(tris[tris.size() - 1 - i]);
    // Triangles the shape holds twice, each copy listed by a partition.
    for (size_t i = 0; i < 5; ++i) {
        tris.push_back(tris[i * 50]);
        seeds[2].push_back(tris[i * 50]);
    }
    const auto a = RebuildPartitionPlan(w * h, tris, infl, seeds, 12);
    const auto b = RebuildPartitionPlanLinear(w * h, tris, infl, seeds, 12);
    ASSERT_EQ(a.partitions.size(), b.partitions.size());
    EXPECT_GT(a.partitions.size(), 3u);
    EXPECT_EQ(a.splitsAfter, b.splitsAfter);
    size_t total = 0;
    for (size_t p = 0; p < a.partitions.size(); ++p) {
        EXPECT_EQ(a.partitions[p].triangles, b.partitions[p].triangles);
        EXPECT_EQ(a.partitions[p].bones, b.partitions[p].bones);
        EXPECT_LE(a.partitions[p].bones.size(), 12u);
        total += a.partitions[p].triangles.size();
    }
    EXPECT_EQ(total, tris.size());
}

TEST(PartitionPlan, PartitionsGrowOnlyOverTheirOwnTriangles) {
    // One connected strip in two partitions (body parts, say): without a limit, and with
    // one both fit in, neither takes the other's triangles.
    StripMesh mesh(20);
    const std::vector<Triangle> a(mesh.triangles.begin(), mesh.triangles.begin() + 8);
    const std::vector<Triangle> b(mesh.triangles.begin() + 8, mesh.triangles.end());
    for (const size_t limit : {size_t{0}, size_t{80}}) {
        const auto r = RebuildPartitionPlan(mesh.numVertices, mesh.triangles, mesh.influences, {b, a}, limit);
        ASSERT_EQ(r.partitions.size(), 2u);
        EXPECT_EQ(r.partitions[0].triangles, b);
        EXPECT_EQ(r.partitions[1].triangles, a);
        for (size_t p = 0; p < 2; ++p) {
            EXPECT_EQ(r.partitions[p].source, static_cast<int64_t>(p));
            EXPECT_TRUE(r.partitions[p].kept);
        }
        EXPECT_TRUE(r.splitsAfter.empty());
    }
    // Split at the limit, the part split off names its source and is not the kept one.
    const auto r = RebuildPartitionPlan(mesh.numVertices, mesh.triangles, mesh.influences, {a, b}, 10);
    ASSERT_EQ(r.partitions.size(), 3u);
    EXPECT_EQ(r.splitsAfter, (std::vector<size_t>{1}));
    EXPECT_EQ(r.partitions[0].triangles, a);
    EXPECT_EQ(r.partitions[1].source, 1);
    EXPECT_TRUE(r.partitions[1].kept);
    EXPECT_EQ(r.partitions[2].source, 1);
    EXPECT_FALSE(r.partitions[2].kept);
    EXPECT_EQ(r.partitions[1].triangles.size() + r.partitions[2].triangles.size(), b.size());
}

TEST(PartitionPlan, TrianglesNoPartitionListsArePlaced) {
    // Strip triangles 0-9 and 12-21 are listed (12 bones each); 10-11 (next to both) and
    // a far-off triangle over vertices of its own are not.
    StripMesh mesh(22);
    std::vector<Triangle> tris = mesh.triangles;
    const uint32_t numVertices = mesh.numVertices + 3;
    tris.push_back({24, 25, 26});
    auto influences = mesh.influences;
    for (uint32_t v = 24; v < 27; ++v) influences.push_back({{v, 1.0f}});
    const std::vector<Triangle> a(tris.begin(), tris.begin() + 10), b(tris.begin() + 12, tris.begin() + 22);

    // Room in the neighbour's partition: the first neighbour's takes them.
    auto r = RebuildPartitionPlan(numVertices, tris, influences, {a, b}, 0);
    ASSERT_EQ(r.partitions.size(), 3u);
    EXPECT_EQ(r.partitions[0].triangles.size(), 12u);
    EXPECT_EQ(r.partitions[1].triangles, b);
    EXPECT_EQ(r.partitions[2].triangles, (std::vector<Triangle>{{24, 25, 26}}));
    EXPECT_EQ(r.partitions[2].source, -1);
    EXPECT_FALSE(r.partitions[2].kept);

    // Both neighbours full at a limit of 12: a new partition, of the first neighbour's
    // source.
    r = RebuildPartitionPlan(numVertices, tris, influences, {a, b}, 12);
    size_t total = 0;
    for (const auto& p : r.partitions) {
        EXPECT_LE(p.bones.size(), 12u);
        total += p.triangles.size();
    }
    EXPECT_EQ(total, tris.size());
    ASSERT_EQ(r.partitions.size(), 4u);
    EXPECT_EQ(r.partitions[0].triangles, a);
    EXPECT_EQ(r.partitions[1].triangles, b);
    EXPECT_EQ(r.partitions[2].triangles, (std::vector<Triangle>{tris[10], tris[11]}));
    EXPECT_EQ(r.partitions[2].source, 0);
}

TEST(PartitionPlan, StoredBoneListsAreKeptWhereTheyHold) {
    StripMesh mesh(4);  // bones 0-5
    const std::vector<std::vector<uint16_t>> padded = {{5, 4, 3, 2, 1, 0, 0, 0}};
    auto r = RebuildPartitionPlan(mesh.numVertices, mesh.triangles, mesh.influences, {mesh.triangles}, 80, padded);
    ASSERT_EQ(r.partitions.size(), 1u);
    EXPECT_EQ(r.partitions[0].bones, padded[0]);
    for (size_t i = 0; i < r.partitions[0].vertexMap.size(); ++i)  // local indices into the stored order
        EXPECT_EQ(r.partitions[0].bones[r.partitions[0].boneIndices[i][0]], r.partitions[0].vertexMap[i]);

    // A list missing a bone the triangles use, or longer than the limit, is rebuilt.
    for (const auto& [stored, limit] :
         {std::pair{std::vector<uint16_t>{0, 1, 2, 3, 4}, size_t{80}}, std::pair{padded[0], size_t{7}}}) {
        const std::vector<std::vector<uint16_t>> seedBones = {stored};
        r = RebuildPartitionPlan(mesh.numVertices, mesh.triangles, mesh.influences, {mesh.triangles}, limit, seedBones);
        ASSERT_EQ(r.partitions.size(), 1u);
        EXPECT_EQ(r.partitions[0].bones, (std::vector<uint16_t>{0, 1, 2, 3, 4, 5}));
    }
}

TEST(PartitionPlan, ShortWaysAgreeWithThePlainRebuild) {
    // Random meshes over a small vertex range (so repeats and shared corners are common),
    // with partitions that list the triangles in order, in pieces, scrambled, with
    // triangles the shape lacks, with some triangles listed by none and corners out of
    // range: the rebuild's short ways must give exactly what the plain form gives.
    uint32_t seed = 12345;
    auto next = [&](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    auto same = [](const PartitionRebuild& a, const PartitionRebuild& b) {
        if (a.partitions.size() != b.partitions.size() || a.splitsAfter != b.splitsAfter) return false;
        for (size_t p = 0; p < a.partitions.size(); ++p) {
            const PartitionPlan &x = a.partitions[p], &y = b.partitions[p];
            if (x.source != y.source || x.kept != y.kept || x.vertexMap != y.vertexMap || x.triangles != y.triangles ||
                x.bones != y.bones || x.boneIndices != y.boneIndices || x.weights != y.weights)
                return false;
        }
        return true;
    };
    size_t withSplits = 0, withUnlisted = 0;
    for (int trial = 0; trial < 400; ++trial) {
        const uint32_t V = 8 + next(60);
        const size_t T = 1 + next(120);
        std::vector<Triangle> tris(T);
        for (Triangle& t : tris) {
            t = {static_cast<uint16_t>(next(V)), static_cast<uint16_t>(next(V)), static_cast<uint16_t>(next(V))};
            if (next(40) == 0) t.p2 = static_cast<uint16_t>(V + next(3));  // out of range
        }
        for (size_t i = 0; i + 1 < T; ++i)
            if (next(10) == 0) tris[i + 1] = tris[i];  // repeats
        std::vector<VertexInfluences> infl(V - next(3));  // the last vertices may have none
        for (auto& list : infl)
            for (uint32_t k = next(5); k > 0; --k)
                list.push_back({next(30), 0.1f + 0.1f * static_cast<float>(next(8))});
        const size_t numParts = 1 + next(4);
        std::vector<std::vector<Triangle>> seeds(numParts);
        const int order = trial % 4;  // 0: in order; 1: in order, pieces left out; 2: scrambled; 3: rotated corners
        for (size_t i = 0; i < T; ++i) {
            const size_t part = order == 2 ? next(static_cast<uint32_t>(numParts)) : i * numParts / T;
            if (order == 1 && next(8) == 0) continue;
            Triangle t = tris[i];
            if (order == 3) t = {t.p2, t.p3, t.p1};
            seeds[part].push_back(t);
        }
        if (order == 2)
            for (auto& list : seeds)
                for (size_t i = list.size(); i > 1; --i) std::swap(list[i - 1], list[next(static_cast<uint32_t>(i))]);
        if (next(3) == 0) seeds[0].push_back({static_cast<uint16_t>(V - 1), 0, 1});  // maybe not in the shape
        std::vector<std::vector<uint16_t>> seedBones;
        if (next(2) == 0)
            for (size_t p = 0; p < numParts; ++p) {
                seedBones.emplace_back();
                for (uint32_t b = 0; b < 30; ++b)
                    if (next(3) != 0) seedBones.back().push_back(static_cast<uint16_t>(b));
            }
        for (const size_t limit : {size_t{0}, size_t{6}, size_t{14}, size_t{80}}) {
            const auto fast = RebuildPartitionPlan(V, tris, infl, seeds, limit, seedBones);
            const auto plain = RebuildPartitionPlanLinear(V, tris, infl, seeds, limit, seedBones);
            ASSERT_TRUE(same(fast, plain)) << "trial " << trial << ", limit " << limit;
            withSplits += !fast.splitsAfter.empty();
            size_t placed = 0;
            for (const auto& p : fast.partitions) placed += p.triangles.size();
            withUnlisted += fast.partitions.size() > numParts + fast.splitsAfter.size() || placed < T;
        }
    }
    // The cases reached both the growth and the placing of triangles no partition lists.
    EXPECT_GT(withSplits, 100u);
    EXPECT_GT(withUnlisted, 100u);
}
