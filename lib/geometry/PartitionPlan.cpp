#include "geometry/PartitionPlan.h"

#include <algorithm>

namespace kelvane {
namespace {

uint64_t Key(const Triangle& t) {
    return static_cast<uint64_t>(t.p1) | (static_cast<uint64_t>(t.p2) << 16) | (static_cast<uint64_t>(t.p3) << 32);
}

/// Triangle numbers of each turned triangle by hash: the first with a value, and for each
/// triangle the next one equal to it (-1 when none), so repeats can be told apart. One
/// open-addressing table sized once for the shape (linear probing, no node allocation).
class HashedLookup {
public:
    explicit HashedLookup(std::span<const Triangle> turned) : turned_(turned), next_(turned.size(), -1) {
        size_t cap = 16;
        while (cap < turned.size() * 2) cap *= 2;
        mask_ = cap - 1;
        first_.assign(cap, -1);
        last_.assign(cap, -1);
        for (size_t t = 0; t < turned.size(); ++t) {
            const size_t slot = Slot(turned[t]);
            if (first_[slot] < 0) {
                first_[slot] = last_[slot] = static_cast<int64_t>(t);
                continue;
            }
            // A repeat: chain it after the last equal one.
            next_[static_cast<size_t>(last_[slot])] = static_cast<int64_t>(t);
            last_[slot] = static_cast<int64_t>(t);
        }
    }
    int64_t Find(const Triangle& tri) const { return first_[Slot(tri)]; }
    int64_t Next(int64_t t) const { return next_[static_cast<size_t>(t)]; }

private:
    /// The slot holding `tri`'s key, or the empty slot where it would go.
    size_t Slot(const Triangle& tri) const {
        const uint64_t key = Key(tri);
        uint64_t h = key * 0x9E3779B97F4A7C15ull;
        size_t slot = static_cast<size_t>(h >> 32) & mask_;
        while (first_[slot] >= 0 && Key(turned_[static_cast<size_t>(first_[slot])]) != key) slot = (slot + 1) & mask_;
        return slot;
    }
    std::span<const Triangle> turned_;
    size_t mask_ = 0;
    std::vector<int64_t> first_, last_, next_;
};

/// The same answers by scanning.
class LinearLookup {
public:
    explicit LinearLookup(std::span<const Triangle> turned) : turned_(turned) {}
    int64_t Find(const Triangle& tri) const { return From(tri, 0); }
    int64_t Next(int64_t t) const { return From(turned_[static_cast<size_t>(t)], static_cast<size_t>(t) + 1); }

private:
    int64_t From(const Triangle& tri, size_t first) const {
        for (size_t t = first; t < turned_.size(); ++t)
            if (turned_[t] == tri) return static_cast<int64_t>(t);
        return -1;
    }
    std::span<const Triangle> turned_;
};

/// One partition while it is built: where its triangles come from and what it holds.
struct Growing {
    int64_t source = -1;
    bool kept = false;
    std::vector<uint32_t> list;   ///< triangles to seed from, in the source's order
    std::vector<uint32_t> taken;  ///< triangles assigned to it
    std::vector<uint32_t> bones;  ///< bones its triangles use, unordered
};

template <class Lookup>
PartitionRebuild Rebuild(uint32_t numVertices, std::span<const Triangle> shapeTriangles,
                         std::span<const std::vector<Influence>> influences,
                         const std::vector<std::vector<Triangle>>& seedTriangles, size_t boneLimit,
                         std::span<const std::vector<uint16_t>> seedBones) {
    if (seedTriangles.empty()) return {};  // a block without partitions stays so
    const uint32_t V = numVertices;
    std::vector<Triangle> turned(shapeTriangles.begin(), shapeTriangles.end());
    for (Triangle& t : turned) t = t.Turned();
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
    for (const auto& list : seedBones)
        for (const uint16_t b : list) numBones = std::max<uint32_t>(numBones, b + 1u);
    auto influencesOf = [&](uint16_t v) -> std::span<const Influence> {
        return v < influences.size() ? std::span<const Influence>(influences[v]) : std::span<const Influence>();
    };

    // Each triangle belongs to the first partition listing it; a listed triangle the shape
    // holds more than once takes the next equal one not yet claimed.
    std::vector<int64_t> owner(turned.size(), -1);
    std::vector<Growing> parts(seedTriangles.size());
    {
        const Lookup lookup(turned);
        for (size_t s = 0; s < seedTriangles.size(); ++s) {
            parts[s].source = static_cast<int64_t>(s);
            parts[s].kept = true;
            parts[s].list.reserve(seedTriangles[s].size());
            for (const Triangle& seed : seedTriangles[s]) {
                int64_t t = lookup.Find(seed.Turned());
                while (t >= 0 && owner[static_cast<size_t>(t)] >= 0) t = lookup.Next(t);
                if (t < 0 || !inRange(turned[static_cast<size_t>(t)])) continue;
                owner[static_cast<size_t>(t)] = static_cast<int64_t>(s);
                parts[s].list.push_back(static_cast<uint32_t>(t));
            }
        }
    }

    PartitionRebuild out;
    std::vector<int64_t> assigned(turned.size(), -1);
    std::vector<uint32_t> queuedStamp(V, 0);
    std::vector<uint32_t> boneStamp(numBones, 0);
    std::vector<uint32_t> newStamp(numBones, 0);
    uint32_t gen = 0, newGen = 0;
    // First in, first out: a flat list read from `head`, emptied whenever it runs dry.
    std::vector<uint16_t> queue;
    size_t head = 0;
    queue.reserve(V);

    // The open partition: its bones carry the stamp `gen`, its queued vertices too.
    size_t open = 0;
    auto openPartition = [&](size_t p) {
        open = p;
        ++gen;
        for (const uint32_t b : parts[p].bones) boneStamp[b] = gen;
    };
    // Bones of t's corners not yet in the open partition's set (each counted once).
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
    // An empty partition takes any triangle, so a limit below one triangle's bones cannot
    // split forever.
    auto fits = [&](const Triangle& t) {
        const size_t have = parts[open].bones.size();
        return boneLimit == 0 || have == 0 || have + countNew(t) <= boneLimit;
    };
    auto take = [&](size_t t) {
        Growing& g = parts[open];
        const Triangle& tri = turned[t];
        for (uint16_t c : {tri.p1, tri.p2, tri.p3}) {
            if (queuedStamp[c] != gen) {
                queuedStamp[c] = gen;
                queue.push_back(c);
            }
            for (const Influence& in : influencesOf(c))
                if (boneStamp[in.bone] != gen) {
                    boneStamp[in.bone] = gen;
                    g.bones.push_back(in.bone);
                }
        }
        assigned[t] = static_cast<int64_t>(open);
        g.taken.push_back(static_cast<uint32_t>(t));
    };
    // Breadth-first over the triangles `mine` accepts, within the limit.
    auto grow = [&](int64_t mine) {
        while (head < queue.size()) {
            const uint16_t v = queue[head++];
            for (uint32_t k = firstUse[v]; k < firstUse[v + 1]; ++k) {
                const uint32_t u = uses[k];
                if (assigned[u] >= 0 || owner[u] != mine || !inRange(turned[u]) || !fits(turned[u])) continue;
                take(u);
            }
        }
        queue.clear();
        head = 0;
    };

    for (size_t p = 0; p < parts.size(); ++p) {
        openPartition(p);
        const int64_t mine = parts[p].source;
        for (size_t j = 0; j < parts[p].list.size(); ++j) {
            const uint32_t t = parts[p].list[j];
            if (assigned[t] >= 0) continue;
            if (!fits(turned[t])) {
                // The rest of this partition's list, from the triangle that did not fit,
                // seeds a new partition right after it, of the same source.
                Growing rest;
                rest.source = mine;
                rest.list.assign(parts[p].list.begin() + static_cast<std::ptrdiff_t>(j), parts[p].list.end());
                parts.insert(parts.begin() + static_cast<std::ptrdiff_t>(p) + 1, std::move(rest));
                out.splitsAfter.push_back(p);
                break;
            }
            take(t);
            grow(mine);
        }
        parts[p].list = {};
    }

    // Triangles no partition listed: next to a neighbour's partition that can take them,
    // else in a new one. Either way the triangles around them that no partition listed
    // follow breadth-first.
    for (size_t t = 0; t < turned.size(); ++t) {
        if (assigned[t] >= 0 || owner[t] >= 0 || !inRange(turned[t])) continue;
        int64_t target = -1, near = -1, tried = -1;
        for (uint16_t c : {turned[t].p1, turned[t].p2, turned[t].p3}) {
            for (uint32_t k = firstUse[c]; k < firstUse[c + 1] && target < 0; ++k) {
                const int64_t q = assigned[uses[k]];
                if (q < 0 || q == tried) continue;
                if (near < 0) near = q;
                tried = q;
                openPartition(static_cast<size_t>(q));
                if (fits(turned[t])) target = q;
            }
            if (target >= 0) break;
        }
        if (target < 0) {
            Growing fresh;
            fresh.source = near >= 0 ? parts[static_cast<size_t>(near)].source : -1;
            parts.push_back(std::move(fresh));
            target = static_cast<int64_t>(parts.size() - 1);
        }
        openPartition(static_cast<size_t>(target));
        take(t);
        grow(-1);
    }

    // The records: local numbering in triangle order, bones ascending (or the source's
    // list), weights normalised.
    std::vector<int32_t> boneLocal(numBones, -1);
    std::vector<int32_t> localOf(V, -1);  // shape vertex to the partition's, reset after each
    for (Growing& g : parts) {
        PartitionPlan plan;
        plan.source = g.source;
        plan.kept = g.kept;
        std::sort(g.taken.begin(), g.taken.end());  // shape triangle order
        plan.triangles.reserve(g.taken.size());
        for (const uint32_t t : g.taken) {
            for (uint16_t c : {turned[t].p1, turned[t].p2, turned[t].p3})
                if (localOf[c] < 0) {
                    localOf[c] = static_cast<int32_t>(plan.vertexMap.size());
                    plan.vertexMap.push_back(c);
                }
            plan.triangles.push_back(turned[t]);
        }
        for (const uint16_t c : plan.vertexMap) localOf[c] = -1;
        std::sort(g.bones.begin(), g.bones.end());
        bool keepStored = false;
        if (g.kept && static_cast<size_t>(g.source) < seedBones.size()) {
            const auto& stored = seedBones[static_cast<size_t>(g.source)];
            keepStored = !stored.empty() && (boneLimit == 0 || stored.size() <= boneLimit) &&
                         std::all_of(g.bones.begin(), g.bones.end(), [&](uint32_t b) {
                             return std::find(stored.begin(), stored.end(), b) != stored.end();
                         });
            if (keepStored) plan.bones = stored;
        }
        if (!keepStored)
            for (const uint32_t b : g.bones) plan.bones.push_back(static_cast<uint16_t>(b));
        for (size_t i = plan.bones.size(); i-- > 0;) boneLocal[plan.bones[i]] = static_cast<int32_t>(i);  // first wins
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
        for (const uint16_t b : plan.bones) boneLocal[b] = -1;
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
                                      std::vector<std::vector<Triangle>> seedTriangles, size_t boneLimit,
                                      std::span<const std::vector<uint16_t>> seedBones) {
    return Rebuild<HashedLookup>(numVertices, shapeTriangles, influences, seedTriangles, boneLimit, seedBones);
}

PartitionRebuild RebuildPartitionPlanLinear(uint32_t numVertices, std::span<const Triangle> shapeTriangles,
                                            std::span<const std::vector<Influence>> influences,
                                            std::vector<std::vector<Triangle>> seedTriangles, size_t boneLimit,
                                            std::span<const std::vector<uint16_t>> seedBones) {
    return Rebuild<LinearLookup>(numVertices, shapeTriangles, influences, seedTriangles, boneLimit, seedBones);
}

}  // namespace kelvane
