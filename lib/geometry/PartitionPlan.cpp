#include "geometry/PartitionPlan.h"

#include <algorithm>
#include <deque>
#include <unordered_map>

namespace kelvane {
namespace {

uint64_t Key(const Triangle& t) {
    return static_cast<uint64_t>(t.p1) | (static_cast<uint64_t>(t.p2) << 16) | (static_cast<uint64_t>(t.p3) << 32);
}

/// First triangle number of each turned triangle, by hash.
class HashedLookup {
public:
    explicit HashedLookup(std::span<const Triangle> turned) {
        index_.reserve(turned.size() * 2);
        for (size_t t = 0; t < turned.size(); ++t) index_.try_emplace(Key(turned[t]), static_cast<int64_t>(t));
    }
    int64_t Find(const Triangle& tri) const {
        auto it = index_.find(Key(tri));
        return it == index_.end() ? -1 : it->second;
    }

private:
    std::unordered_map<uint64_t, int64_t> index_;
};

/// First triangle number of each turned triangle, by scanning.
class LinearLookup {
public:
    explicit LinearLookup(std::span<const Triangle> turned) : turned_(turned) {}
    int64_t Find(const Triangle& tri) const {
        for (size_t t = 0; t < turned_.size(); ++t)
            if (turned_[t] == tri) return static_cast<int64_t>(t);
        return -1;
    }

private:
    std::span<const Triangle> turned_;
};

template <class Lookup>
PartitionRebuild Rebuild(uint32_t numVertices, std::span<const Triangle> shapeTriangles,
                         std::span<const std::vector<Influence>> influences,
                         std::vector<std::vector<Triangle>> partitions, size_t boneLimit) {
    const uint32_t V = numVertices;
    std::vector<Triangle> turned(shapeTriangles.begin(), shapeTriangles.end());
    for (Triangle& t : turned) t = t.Turned();
    const Lookup lookup(turned);
    auto inRange = [&](const Triangle& t) { return t.p1 < V && t.p2 < V && t.p3 < V; };

    // Vertex to the triangles that use it, in triangle order (twice for a repeated corner).
    std::vector<uint32_t> firstUse(static_cast<size_t>(V) + 1, 0);
    for (const Triangle& t : turned)
        for (uint16_t c : {t.p1, t.p2, t.p3})
            if (c < V) ++firstUse[c + 1];
    for (size_t v = 0; v < V; ++v) firstUse[v + 1] += firstUse[v];
    std::vector<uint32_t> uses(firstUse[V]);
    {
        std::vector<uint32_t> fill(firstUse.begin(), firstUse.end() - 1);
        for (size_t t = 0; t < turned.size(); ++t)
            for (uint16_t c : {turned[t].p1, turned[t].p2, turned[t].p3})
                if (c < V) uses[fill[c]++] = static_cast<uint32_t>(t);
    }

    uint32_t numBones = 0;
    for (const auto& list : influences)
        for (const Influence& in : list) numBones = std::max(numBones, in.bone + 1);
    auto influencesOf = [&](uint16_t v) -> std::span<const Influence> {
        return v < influences.size() ? std::span<const Influence>(influences[v]) : std::span<const Influence>();
    };

    PartitionRebuild out;
    std::vector<int64_t> assigned(turned.size(), -1);
    std::vector<uint32_t> queuedStamp(V, 0);
    std::vector<uint32_t> boneStamp(numBones, 0);
    std::vector<uint32_t> newStamp(numBones, 0);
    uint32_t newGen = 0;
    std::deque<uint16_t> queue;

    for (size_t p = 0; p < partitions.size(); ++p) {
        const uint32_t gen = static_cast<uint32_t>(p + 1);
        size_t boneCount = 0;
        std::vector<uint32_t> taken;
        // Bones of t's corners not yet in p's set (each counted once).
        auto countNew = [&](const Triangle& t) {
            ++newGen;
            size_t n = 0;
            for (uint16_t c : {t.p1, t.p2, t.p3})
                for (const Influence& in : influencesOf(c))
                    if (boneStamp[in.bone] != gen && newStamp[in.bone] != newGen) {
                        newStamp[in.bone] = newGen;
                        ++n;
                    }
            return n;
        };
        auto take = [&](size_t t) {
            const Triangle& tri = turned[t];
            for (uint16_t c : {tri.p1, tri.p2, tri.p3}) {
                if (queuedStamp[c] != gen) {
                    queuedStamp[c] = gen;
                    queue.push_back(c);
                }
                for (const Influence& in : influencesOf(c))
                    if (boneStamp[in.bone] != gen) {
                        boneStamp[in.bone] = gen;
                        ++boneCount;
                    }
            }
            assigned[t] = static_cast<int64_t>(p);
            taken.push_back(static_cast<uint32_t>(t));
        };
        auto fits = [&](const Triangle& t) { return boneLimit == 0 || boneCount + countNew(t) <= boneLimit; };

        const std::vector<Triangle>& seeds = partitions[p];
        for (size_t j = 0; j < seeds.size(); ++j) {
            const int64_t t = lookup.Find(seeds[j].Turned());
            if (t < 0 || assigned[static_cast<size_t>(t)] >= 0) continue;
            const Triangle& tri = turned[static_cast<size_t>(t)];
            if (!fits(tri)) {
                // The rest of this partition's list, from the triangle that did not fit,
                // seeds a new partition right after it.
                std::vector<Triangle> rest(seeds.begin() + static_cast<std::ptrdiff_t>(j), seeds.end());
                partitions.insert(partitions.begin() + static_cast<std::ptrdiff_t>(p) + 1, std::move(rest));
                out.splitsAfter.push_back(p);
                break;
            }
            if (!inRange(tri)) continue;
            take(static_cast<size_t>(t));
            while (!queue.empty()) {
                const uint16_t v = queue.front();
                queue.pop_front();
                for (uint32_t k = firstUse[v]; k < firstUse[v + 1]; ++k) {
                    const uint32_t u = uses[k];
                    if (assigned[u] >= 0 || !inRange(turned[u]) || !fits(turned[u])) continue;
                    take(u);
                }
            }
        }

        // The record: local numbering in triangle order, bones ascending, weights normalised.
        PartitionPlan plan;
        std::sort(taken.begin(), taken.end());  // shape triangle order
        std::unordered_map<uint16_t, uint16_t> localOf;
        localOf.reserve(taken.size() * 2);
        for (const uint32_t t : taken) {
            for (uint16_t c : {turned[t].p1, turned[t].p2, turned[t].p3})
                if (localOf.try_emplace(c, static_cast<uint16_t>(plan.vertexMap.size())).second)
                    plan.vertexMap.push_back(c);
            plan.triangles.push_back(turned[t]);
        }
        std::vector<int32_t> boneLocal(numBones, -1);
        for (uint32_t b = 0; b < numBones; ++b)
            if (boneStamp[b] == gen) {
                boneLocal[b] = static_cast<int32_t>(plan.bones.size());
                plan.bones.push_back(static_cast<uint16_t>(b));
            }
        plan.boneIndices.resize(plan.vertexMap.size());
        plan.weights.resize(plan.vertexMap.size());
        for (size_t i = 0; i < plan.vertexMap.size(); ++i) {
            std::array<uint8_t, 4> idx{};
            std::array<float, 4> w{};
            const auto infl = influencesOf(plan.vertexMap[i]);
            for (size_t k = 0; k < infl.size() && k < 4; ++k) {
                idx[k] = static_cast<uint8_t>(std::max(boneLocal[infl[k].bone], 0));
                w[k] = infl[k].weight;
            }
            const float sum = w[0] + w[1] + w[2] + w[3];
            if (sum != 0.0f)
                for (float& x : w) x /= sum;
            plan.boneIndices[i] = idx;
            plan.weights[i] = w;
        }
        out.partitions.push_back(std::move(plan));
    }
    return out;
}

}  // namespace

std::vector<std::vector<Influence>> GatherInfluences(
    uint32_t numVertices, std::span<const std::vector<std::pair<uint32_t, float>>> weightsPerBone) {
    std::vector<std::vector<Influence>> out(numVertices);
    for (size_t b = 0; b < weightsPerBone.size(); ++b)
        for (const auto& [vertex, weight] : weightsPerBone[b])
            if (vertex < numVertices) out[vertex].push_back({static_cast<uint32_t>(b), weight});
    for (auto& list : out) {
        std::stable_sort(list.begin(), list.end(), [](const Influence& a, const Influence& b) { return a.weight > b.weight; });
        if (list.size() > 4) list.resize(4);
    }
    return out;
}

PartitionRebuild RebuildPartitionPlan(uint32_t numVertices, std::span<const Triangle> shapeTriangles,
                                      std::span<const std::vector<Influence>> influences,
                                      std::vector<std::vector<Triangle>> seedTriangles, size_t boneLimit) {
    return Rebuild<HashedLookup>(numVertices, shapeTriangles, influences, std::move(seedTriangles), boneLimit);
}

PartitionRebuild RebuildPartitionPlanLinear(uint32_t numVertices, std::span<const Triangle> shapeTriangles,
                                            std::span<const std::vector<Influence>> influences,
                                            std::vector<std::vector<Triangle>> seedTriangles, size_t boneLimit) {
    return Rebuild<LinearLookup>(numVertices, shapeTriangles, influences, std::move(seedTriangles), boneLimit);
}

}  // namespace kelvane
