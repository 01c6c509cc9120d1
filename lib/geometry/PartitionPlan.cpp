#include "geometry/PartitionPlan.h"

#include "geometry/PerThread.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace kelvane {
namespace {

uint64_t Key(const Triangle& t) {
    return static_cast<uint64_t>(t.p1) | (static_cast<uint64_t>(t.p2) << 16) | (static_cast<uint64_t>(t.p3) << 32);
}

/// Triangle numbers of each turned triangle by hash: the first with a value, and for each
/// triangle the next one equal to it (-1 when none), so repeats can be told apart. One
/// open-addressing table sized once for the shape (linear probing, no node allocation),
/// each slot holding its key beside the triangle numbers so a probe reads one slot and
/// nothing else; its storage is kept per thread for the next shape.
class HashedLookup {
public:
    explicit HashedLookup(std::span<const Triangle> turned) : t_(Tables()) {
        size_t cap = 16;
        while (cap < turned.size() * 2) cap *= 2;
        mask_ = cap - 1;
        t_.slots.assign(cap, Slot{});
        t_.next.assign(turned.size(), -1);
        for (size_t t = 0; t < turned.size(); ++t) {
            // A big shape's table is far larger than the caches: the slot a few triangles
            // on is fetched while this one is placed.
            if (t + kAhead < turned.size()) Prefetch(turned[t + kAhead]);
            const uint64_t key = Key(turned[t]);
            Slot& slot = At(key);
            if (slot.first < 0) {
                slot = {key, static_cast<int32_t>(t), static_cast<int32_t>(t)};
                continue;
            }
            // A repeat: chain it after the last equal one.
            t_.next[static_cast<size_t>(slot.last)] = static_cast<int32_t>(t);
            slot.last = static_cast<int32_t>(t);
        }
    }
    int64_t Find(const Triangle& tri) const { return At(Key(tri)).first; }
    int64_t Next(int64_t t) const { return t_.next[static_cast<size_t>(t)]; }
    /// Starts fetching the slot `tri` hashes to, for a Find soon after.
    void Prefetch(const Triangle& tri) const { __builtin_prefetch(&t_.slots[Home(Key(tri))]); }
    /// How far ahead a run of lookups prefetches.
    static constexpr size_t kAhead = 16;

private:
    struct Slot {
        uint64_t key = 0;
        int32_t first = -1, last = -1;  ///< -1: empty
    };
    struct Storage {
        std::vector<Slot> slots;
        std::vector<int32_t> next;
    };
    static Storage& Tables() {
        return PerThread<Storage>([] { return Storage{}; });
    }
    /// The slot holding `key`, or the empty slot where it would go.
    size_t Home(uint64_t key) const { return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask_; }
    Slot& At(uint64_t key) const {
        size_t i = Home(key);
        while (t_.slots[i].first >= 0 && t_.slots[i].key != key) i = (i + 1) & mask_;
        return t_.slots[i];
    }
    Storage& t_;
    size_t mask_ = 0;
};

/// The same answers by scanning.
class LinearLookup {
public:
    explicit LinearLookup(std::span<const Triangle> turned) : turned_(turned) {}
    void Prefetch(const Triangle&) const {}
    static constexpr size_t kAhead = 0;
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
    /// Triangles to seed from, in the source's order: a range of the seed order (a part
    /// split off takes the rest of its source's range).
    uint32_t listBegin = 0, listEnd = 0;
    std::vector<uint32_t> bones;  ///< bones its triangles use, unordered
};

/// The working arrays of one rebuild, kept per thread so the next shape (and the next
/// file) reuses their storage.
struct Scratch {
    std::vector<Triangle> turned;
    std::vector<uint32_t> firstUse, uses, fill, seedOrder;
    /// Per triangle, side by side (the growth reads both for every neighbour): the
    /// partition that lists it, and the one it is assigned to (-1 none yet).
    struct TriangleState {
        int32_t owner;
        int32_t assigned;
    };
    std::vector<TriangleState> state;
    /// One bit per triangle, set once it is assigned: the growth tests it for every
    /// neighbour, most of them taken already, and a big shape's bits stay in the cache
    /// where its states do not.
    std::vector<uint64_t> taken;
    std::vector<uint32_t> queuedStamp, boneStamp, newStamp;
    std::vector<uint16_t> queue;
    std::vector<int32_t> boneLocal, localOf;
    std::vector<uint32_t> partFirst, byPart;
};

Scratch& ThreadScratch() {
    return PerThread<Scratch>([] { return Scratch{}; });
}

/// Each weight divided by `sum`: one packed division (the same IEEE quotient per lane as
/// four single ones).
inline void DivideAll(std::array<float, 4>& w, float sum) {
#if defined(__SSE__)
    _mm_storeu_ps(w.data(), _mm_div_ps(_mm_loadu_ps(w.data()), _mm_set1_ps(sum)));
#else
    for (float& x : w) x /= sum;
#endif
}

/// Marks a triangle with a corner not below the vertex count: no partition owns it.
constexpr int32_t kOutOfRange = -2;

/// The rebuild. `kShortcuts` takes the short ways that give the same answer: a partition
/// triangle is looked for first where it most often is (at the first triangle no
/// partition has claimed yet, as when the partitions list the shape's triangles in order),
/// and the table is built only for one found elsewhere; a stored partition whose
/// triangles together use no more bones than the limit takes all of them without the
/// breadth-first growth (which would take each one, the limit never stopping it), and the
/// vertex-to-triangle lists are made only when a growth or a triangle no partition lists
/// needs them. Without them, the plain form: the reference the short ways must agree with.
template <class Lookup, bool kShortcuts>
PartitionRebuild Rebuild(uint32_t numVertices, std::span<const Triangle> shapeTriangles,
                         std::span<const VertexInfluences> influences,
                         const std::vector<std::vector<Triangle>>& seedTriangles, size_t boneLimit,
                         std::span<const std::vector<uint16_t>> seedBones) {
    if (seedTriangles.empty()) return {};  // a block without partitions stays so
    // Triangle numbers are held in 32 bits: 2^31 triangles would be 12 GB of file.
    Scratch& w = ThreadScratch();
    const uint32_t V = numVertices;
    std::vector<Triangle>& turned = w.turned;
    turned.assign(shapeTriangles.begin(), shapeTriangles.end());
    for (Triangle& t : turned) t = t.Turned();
    const size_t T = turned.size();
    auto inRange = [&](const Triangle& t) { return t.p1 < V && t.p2 < V && t.p3 < V; };

    // Vertex to the triangles that use it, in triangle order (twice for a repeated corner).
    std::vector<uint32_t>& firstUse = w.firstUse;
    std::vector<uint32_t>& uses = w.uses;
    bool haveUses = false;
    auto needUses = [&] {
        if (haveUses) return;
        haveUses = true;
        firstUse.assign(static_cast<size_t>(V) + 1, 0);
        for (const Triangle& t : turned)
            for (uint16_t c : {t.p1, t.p2, t.p3})
                if (c < V) ++firstUse[c + 1];
        for (size_t v = 0; v < V; ++v) firstUse[v + 1] += firstUse[v];
        uses.resize(firstUse[V]);
        std::vector<uint32_t>& fill = w.fill;
        fill.assign(firstUse.begin(), firstUse.end() - 1);
        for (size_t t = 0; t < T; ++t)
            for (uint16_t c : {turned[t].p1, turned[t].p2, turned[t].p3})
                if (c < V) uses[fill[c]++] = static_cast<uint32_t>(t);
    };
    if constexpr (!kShortcuts) needUses();

    uint32_t numBones = 0;
    for (const auto& list : influences)
        for (const Influence& in : list) numBones = std::max(numBones, in.bone + 1);
    for (const auto& list : seedBones)
        for (const uint16_t b : list) numBones = std::max<uint32_t>(numBones, b + 1u);
    static const VertexInfluences kNone;
    auto influencesOf = [&](uint16_t v) -> const VertexInfluences& {
        return v < influences.size() ? influences[v] : kNone;
    };

    // Each triangle belongs to the first partition listing it; a listed triangle the shape
    // holds more than once takes the next equal one not yet claimed.
    auto& state = w.state;
    state.resize(T);
    for (size_t t = 0; t < T; ++t) state[t] = {inRange(turned[t]) ? -1 : kOutOfRange, -1};
    std::vector<uint64_t>& taken = w.taken;
    taken.assign((T + 63) / 64, 0);
    auto isTaken = [&](size_t t) { return (taken[t >> 6] >> (t & 63)) & 1u; };
    auto assign = [&](size_t t, size_t p) {
        state[t].assigned = static_cast<int32_t>(p);
        taken[t >> 6] |= uint64_t{1} << (t & 63);
    };
    std::vector<uint32_t>& seedOrder = w.seedOrder;
    seedOrder.clear();
    std::vector<Growing> parts(seedTriangles.size());
    size_t unlisted = T;  // triangles no partition lists, the out-of-range ones among them
    {
        std::optional<Lookup> lookup;
        if constexpr (!kShortcuts) lookup.emplace(turned);
        // Every triangle below `unclaimed` has an owner (or is out of range). An equal one
        // found there is the first of its value without one, as the table would answer.
        size_t unclaimed = 0;
        for (size_t s = 0; s < seedTriangles.size(); ++s) {
            parts[s].source = static_cast<int64_t>(s);
            parts[s].kept = true;
            parts[s].listBegin = static_cast<uint32_t>(seedOrder.size());
            const std::vector<Triangle>& list = seedTriangles[s];
            for (size_t i = 0; i < list.size(); ++i) {
                const Triangle key = list[i].Turned();
                if (lookup && i + Lookup::kAhead < list.size()) lookup->Prefetch(list[i + Lookup::kAhead].Turned());
                int64_t t = -1;
                if constexpr (kShortcuts) {
                    while (unclaimed < T && state[unclaimed].owner != -1) ++unclaimed;
                    if (unclaimed < T && turned[unclaimed] == key) t = static_cast<int64_t>(unclaimed);
                }
                if (t < 0) {
                    if (!lookup) lookup.emplace(turned);
                    t = lookup->Find(key);
                    while (t >= 0 && state[static_cast<size_t>(t)].owner != -1) t = lookup->Next(t);
                    if (t < 0) continue;
                }
                state[static_cast<size_t>(t)].owner = static_cast<int32_t>(s);
                seedOrder.push_back(static_cast<uint32_t>(t));
                --unlisted;
            }
            parts[s].listEnd = static_cast<uint32_t>(seedOrder.size());
        }
    }
    for (size_t t = 0; t < T && unlisted > 0; ++t) unlisted -= state[t].owner == kOutOfRange;

    PartitionRebuild out;
    std::vector<uint32_t>& queuedStamp = w.queuedStamp;
    std::vector<uint32_t>& boneStamp = w.boneStamp;
    std::vector<uint32_t>& newStamp = w.newStamp;
    queuedStamp.assign(V, 0);
    boneStamp.assign(numBones, 0);
    newStamp.assign(numBones, 0);
    uint32_t gen = 0, newGen = 0;
    // First in, first out: a flat list read from `head`, emptied whenever it runs dry.
    std::vector<uint16_t>& queue = w.queue;
    queue.clear();
    size_t head = 0;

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
    // A triangle brings at most twelve bones, so far from the limit nothing is counted.
    auto fits = [&](const Triangle& t) {
        const size_t have = parts[open].bones.size();
        return boneLimit == 0 || have == 0 || have + 3 * VertexInfluences::kMax <= boneLimit ||
               have + countNew(t) <= boneLimit;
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
        assign(t, open);
    };
    // Breadth-first over the triangles `mine` owns (-1: those no partition listed), within
    // the limit. Triangles out of range carry an owner no partition has.
    auto grow = [&](int32_t mine) {
        needUses();
        while (head < queue.size()) {
            // The use lists of a big shape's vertices lie far apart: the one of the vertex a
            // few places on in the queue is fetched while this one is walked.
            if (head + 4 < queue.size()) __builtin_prefetch(&uses[firstUse[queue[head + 4]]]);
            const uint16_t v = queue[head++];
            for (uint32_t k = firstUse[v]; k < firstUse[v + 1]; ++k) {
                const uint32_t u = uses[k];
                if (isTaken(u) || state[u].owner != mine || !fits(turned[u])) continue;
                take(u);
            }
        }
        queue.clear();
        head = 0;
    };

    for (size_t p = 0; p < parts.size(); ++p) {
        openPartition(p);
        const int32_t mine = static_cast<int32_t>(parts[p].source);
        if (kShortcuts && parts[p].kept) {
            // None of a stored partition's triangles is taken before it opens. Their bones
            // together: within the limit, every one fits, so the growth would take them all.
            Growing& g = parts[p];
            const size_t most = boneLimit == 0 ? SIZE_MAX : boneLimit;
            for (uint32_t j = g.listBegin; j < g.listEnd && g.bones.size() <= most; ++j) {
                const Triangle& tri = turned[seedOrder[j]];
                for (uint16_t c : {tri.p1, tri.p2, tri.p3})
                    for (const Influence& in : influencesOf(c))
                        if (boneStamp[in.bone] != gen) {
                            boneStamp[in.bone] = gen;
                            g.bones.push_back(in.bone);
                        }
            }
            if (g.bones.size() <= most) {
                for (uint32_t j = g.listBegin; j < g.listEnd; ++j) assign(seedOrder[j], p);
                continue;
            }
            g.bones.clear();
            openPartition(p);
        }
        for (uint32_t j = parts[p].listBegin; j < parts[p].listEnd; ++j) {
            const uint32_t t = seedOrder[j];
            if (isTaken(t)) continue;
            if (!fits(turned[t])) {
                // The rest of this partition's list, from the triangle that did not fit,
                // seeds a new partition right after it, of the same source.
                Growing rest;
                rest.source = mine;
                rest.listBegin = j;
                rest.listEnd = parts[p].listEnd;
                parts.insert(parts.begin() + static_cast<std::ptrdiff_t>(p) + 1, std::move(rest));
                out.splitsAfter.push_back(p);
                break;
            }
            take(t);
            grow(mine);
        }
    }

    // Triangles no partition listed: next to a neighbour's partition that can take them,
    // else in a new one. Either way the triangles around them that no partition listed
    // follow breadth-first.
    if (unlisted > 0) needUses();
    for (size_t t = 0; t < T && unlisted > 0; ++t) {
        if (state[t].assigned >= 0 || state[t].owner != -1) continue;
        int64_t target = -1, near = -1, tried = -1;
        for (uint16_t c : {turned[t].p1, turned[t].p2, turned[t].p3}) {
            for (uint32_t k = firstUse[c]; k < firstUse[c + 1] && target < 0; ++k) {
                const int64_t q = state[uses[k]].assigned;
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

    // Each partition's triangles in shape triangle order: one counting pass over all.
    const size_t P = parts.size();
    std::vector<uint32_t>& partFirst = w.partFirst;
    std::vector<uint32_t>& byPart = w.byPart;
    partFirst.assign(P + 1, 0);
    for (size_t t = 0; t < T; ++t)
        if (state[t].assigned >= 0) ++partFirst[static_cast<size_t>(state[t].assigned) + 1];
    for (size_t p = 0; p < P; ++p) partFirst[p + 1] += partFirst[p];
    byPart.resize(partFirst[P]);
    {
        std::vector<uint32_t>& fill = w.fill;
        fill.assign(partFirst.begin(), partFirst.end() - 1);
        for (size_t t = 0; t < T; ++t)
            if (state[t].assigned >= 0)
                byPart[fill[static_cast<size_t>(state[t].assigned)]++] = static_cast<uint32_t>(t);
    }

    // The records: local numbering in triangle order, bones ascending (or the source's
    // list), weights normalised.
    std::vector<int32_t>& boneLocal = w.boneLocal;
    std::vector<int32_t>& localOf = w.localOf;  // shape vertex to the partition's, reset after each
    boneLocal.assign(numBones, -1);
    localOf.assign(V, -1);
    out.partitions.resize(P);
    for (size_t p = 0; p < P; ++p) {
        Growing& g = parts[p];
        PartitionPlan& plan = out.partitions[p];
        plan.source = g.source;
        plan.kept = g.kept;
        const uint32_t n = partFirst[p + 1] - partFirst[p];
        plan.triangles.resize(n);
        plan.vertexMap.reserve(std::min<size_t>(static_cast<size_t>(n) * 3, V));
        for (uint32_t i = 0; i < n; ++i) {
            const Triangle& tri = turned[byPart[partFirst[p] + i]];
            for (uint16_t c : {tri.p1, tri.p2, tri.p3})
                if (localOf[c] < 0) {
                    localOf[c] = static_cast<int32_t>(plan.vertexMap.size());
                    plan.vertexMap.push_back(c);
                }
            plan.triangles[i] = tri;
        }
        for (const uint16_t c : plan.vertexMap) localOf[c] = -1;
        std::sort(g.bones.begin(), g.bones.end());
        bool keepStored = false;
        if (g.kept && static_cast<size_t>(g.source) < seedBones.size()) {
            const auto& stored = seedBones[static_cast<size_t>(g.source)];
            if (!stored.empty() && (boneLimit == 0 || stored.size() <= boneLimit)) {
                // Every bone the triangles use is in the stored list: marked, then looked up.
                for (const uint16_t b : stored) boneLocal[b] = 0;
                keepStored = std::all_of(g.bones.begin(), g.bones.end(), [&](uint32_t b) { return boneLocal[b] == 0; });
                for (const uint16_t b : stored) boneLocal[b] = -1;
            }
            if (keepStored) plan.bones = stored;
        }
        if (!keepStored) plan.bones.assign(g.bones.begin(), g.bones.end());
        for (size_t i = plan.bones.size(); i-- > 0;) boneLocal[plan.bones[i]] = static_cast<int32_t>(i);  // first wins
        plan.boneIndices.resize(plan.vertexMap.size());
        plan.weights.resize(plan.vertexMap.size());
        for (size_t i = 0; i < plan.vertexMap.size(); ++i) {
            std::array<uint8_t, 4> idx{};
            std::array<float, 4> wt{};
            const VertexInfluences& infl = influencesOf(plan.vertexMap[i]);
            for (size_t k = 0; k < infl.size(); ++k) {
                idx[k] = static_cast<uint8_t>(std::max(boneLocal[infl[k].bone], 0));
                wt[k] = infl[k].weight;
            }
            const float sum = wt[0] + wt[1] + wt[2] + wt[3];
            if (sum != 0.0f && sum != 1.0f) DivideAll(wt, sum);  // x / 1 is x: no division needed
            plan.boneIndices[i] = idx;
            plan.weights[i] = wt;
        }
        for (const uint16_t b : plan.bones) boneLocal[b] = -1;
    }
    return out;
}

}  // namespace

void GatherInfluences(uint32_t numVertices, std::span<const BoneWeight> weights, std::vector<VertexInfluences>& out) {
    // One pass in the order given (bone order), each vertex keeping its heaviest four.
    out.assign(numVertices, VertexInfluences{});
    for (const BoneWeight& w : weights)
        if (w.vertex < numVertices) out[w.vertex].KeepHeaviest({w.bone, w.weight});
}

std::vector<VertexInfluences> GatherInfluences(
    uint32_t numVertices, std::span<const std::vector<std::pair<uint32_t, float>>> weightsPerBone) {
    std::vector<BoneWeight> flat;
    for (size_t b = 0; b < weightsPerBone.size(); ++b)
        for (const auto& [vertex, weight] : weightsPerBone[b])
            flat.push_back({vertex, static_cast<uint32_t>(b), weight});
    std::vector<VertexInfluences> out;
    GatherInfluences(numVertices, flat, out);
    return out;
}

PartitionRebuild RebuildPartitionPlan(uint32_t numVertices, std::span<const Triangle> shapeTriangles,
                                      std::span<const VertexInfluences> influences,
                                      const std::vector<std::vector<Triangle>>& seedTriangles, size_t boneLimit,
                                      std::span<const std::vector<uint16_t>> seedBones) {
    return Rebuild<HashedLookup, true>(numVertices, shapeTriangles, influences, seedTriangles, boneLimit, seedBones);
}

PartitionRebuild RebuildPartitionPlanLinear(uint32_t numVertices, std::span<const Triangle> shapeTriangles,
                                            std::span<const VertexInfluences> influences,
                                            const std::vector<std::vector<Triangle>>& seedTriangles, size_t boneLimit,
                                            std::span<const std::vector<uint16_t>> seedBones) {
    return Rebuild<LinearLookup, false>(numVertices, shapeTriangles, influences, seedTriangles, boneLimit, seedBones);
}

}  // namespace kelvane
