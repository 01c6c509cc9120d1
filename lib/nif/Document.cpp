#include "nif/Document.h"

#include <algorithm>
#include <string>
#include <istream>
#include <iterator>
#include <ostream>

#include "nif/Factory.h"

namespace kelvane {

NifDocument::NifDocument() { header.blocks = &blockList; }

void NifDocument::Reset() {
    loaded = false;
    hasUnknownBlocks = false;
    terrainFile = false;
    blockList.clear();
    header.Clear();
    header.blocks = &blockList;
    loadedBlockOffsets.clear();
    trailingBytes = 0;
    loadError.clear();
}

const char* LoadResultText(LoadResult result) {
    switch (result) {
        case kLoadOk: return "loaded";
        case kLoadNotNif: return "not a NIF file";
        case kLoadUnsupported: return "unsupported version";
        case kLoadDamaged: return "damaged file";
    }
    return "failed";
}

LoadResult NifDocument::Load(std::istream& in, const LoadOptions& options) {
    Reset();
    if (!in) return kLoadNotNif;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return kLoadNotNif;
    return Load(bytes, options);
}

LoadResult NifDocument::Load(std::span<const uint8_t> bytes, const LoadOptions& options) {
    Reset();
    // Fresh header state: a reused document must not keep the last file's version. The
    // storage of its tables is kept (emptied), so a document that loads file after file
    // does not allocate them anew each time.
    {
        NiHeader fresh;
        const auto keepStorage = [](auto& from, auto& to) {
            from.clear();
            to.swap(from);
        };
        keepStorage(header.blockTypes, fresh.blockTypes);
        keepStorage(header.blockTypeIndices, fresh.blockTypeIndices);
        keepStorage(header.blockSizes, fresh.blockSizes);
        keepStorage(header.strings, fresh.strings);
        header = std::move(fresh);
    }
    header.blocks = &blockList;
    terrainFile = options.terrainFile;
    NiInStream s(bytes.data(), bytes.size(), &header.version);
    header.Get(s);
    // The reason is put in words before Reset forgets the header it names.
    auto fail = [&](LoadResult result, std::string why) {
        Reset();
        loadError = std::move(why);
        return result;
    };
    const auto cutShort = [&] { return "cut short at byte " + std::to_string(bytes.size()); };
    const NiFileVersion& v = header.version;
    if (!header.hasMagic) return fail(kLoadNotNif, "not a NIF file (no known first line)");
    if (!IsLoadableVersion(v)) {
        const uint32_t f = v.fileVersion;
        return fail(kLoadUnsupported, "unsupported version " + std::to_string(f >> 24) + "." +
                                          std::to_string((f >> 16) & 0xFF) + "." + std::to_string((f >> 8) & 0xFF) +
                                          "." + std::to_string(f & 0xFF) + " (user version " +
                                          std::to_string(v.userVersion) + ")");
    }
    if (s.Failed()) return fail(kLoadDamaged, cutShort() + " (in the header)");
    if (!header.valid) return fail(kLoadDamaged, "damaged header");
    if (header.blockTypeIndices.size() != header.numBlocks || header.blockSizes.size() != header.numBlocks)
        return fail(kLoadDamaged, "damaged header (block tables disagree with the block count)");

    // One factory lookup per type, not per block (the registry outlives every document).
    const NiFactoryRegistry& factories = Factories();
    std::vector<const NiFactory*> typeFactories(header.blockTypes.size());
    for (size_t t = 0; t < typeFactories.size(); ++t) typeFactories[t] = factories.Find(header.blockTypes[t]).get();
    blockList.resize(header.numBlocks);
    loadedBlockOffsets.resize(header.numBlocks);
    for (uint32_t i = 0; i < header.numBlocks; ++i) {
        const uint16_t type = header.blockTypeIndices[i];
        if (type >= header.numBlockTypes || type >= typeFactories.size())
            return fail(kLoadDamaged, "block " + std::to_string(i) + " has an unknown type index");
        const uint32_t size = header.blockSizes[i];
        loadedBlockOffsets[i] = s.Position();
        NiInStream blockBytes = s.Sub(size);
        if (s.Failed())
            return fail(kLoadDamaged, cutShort() + " (block " + std::to_string(i) + " needs " + std::to_string(size) +
                                          " bytes from byte " + std::to_string(loadedBlockOffsets[i]) + ")");
        const std::string& typeName = header.blockTypes[type];
        std::unique_ptr<NiObject> block;
        if (const NiFactory* factory = typeFactories[type]) {
            block = factory->Load(blockBytes);
        } else {
            hasUnknownBlocks = true;
            block = std::make_unique<NiUnknown>(size);
            block->Get(blockBytes);
        }
        // A typed block must read exactly the bytes the size table gives it.
        if (blockBytes.Failed() || blockBytes.Position() != size)
            return fail(kLoadDamaged, "block " + std::to_string(i) + " (" + typeName + ") at byte " +
                                          std::to_string(loadedBlockOffsets[i]) + " does not match its size of " +
                                          std::to_string(size) + " bytes");
        blockList[i] = std::move(block);
    }

    uint32_t numRoots = 0;
    s >> numRoots;
    if (!s.CanHold(numRoots, 4) || !s.Skip(numRoots * 4ull)) return fail(kLoadDamaged, cutShort() + " (in the footer)");
    trailingBytes = s.Remaining();

    header.blocks = &blockList;
    if (const LoadResult result = PostLoad(options.asRead); result != kLoadOk)
        return fail(result, "the blocks' references disagree");
    loaded = true;
    return kLoadOk;
}

SaveResult NifDocument::Save(std::ostream& out, const SaveOptions& options) {
    if (!out) return kSaveFailed;
    std::vector<uint8_t> bytes;
    if (SaveToMemory(bytes, options) != kSaveOk) return kSaveFailed;
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    return out ? kSaveOk : kSaveFailed;
}

SaveResult NifDocument::SaveToMemory(std::vector<uint8_t>& bytes, const SaveOptions& options,
                                     std::vector<size_t>* blockOffsets) {
    bytes.clear();
    saveError.clear();
    header.blocks = &blockList;
    PreSave(options.faithful);
    NiHeader::KeptTable keptTable;
    if (options.faithful) {
        keptTable = header.KeepStringTable();
        if (hasUnknownBlocks) keptTable.unused = 0, keptTable.orderKept = false;  // a normal save keeps it too
    } else {
        if (options.pruneOnSave) PruneOnSave();
        if (options.sortOnSave && !hasUnknownBlocks) SortBlocks();
    }
    if (options.notes) {
        *options.notes = {};
        options.notes->unusedStrings = keptTable.unused;
        options.notes->stringOrderKept = keptTable.orderKept;
        options.notes->maxStringLenKept = keptTable.maxLenKept;
    }

    header.numBlocks = NumBlocks();
    header.blockTypeIndices.resize(header.numBlocks, 0);
    header.blockSizes.resize(header.numBlocks, 0);
    header.blockSizeTablePos = 0;
    // Nothing is cut to fit: a value its field cannot hold fails the save, named.
    const auto failed = [&](const NiOutStream& out, int64_t block) {
        saveError = block < 0
                        ? "the header: " + out.Failure()
                        : "block " + std::to_string(block) + " (" +
                              std::string(blockList[static_cast<size_t>(block)]->BlockName()) + "): " + out.Failure();
        bytes.clear();
        return kSaveFailed;
    };
    size_t fileSize = 8;  // the footer: one root, block 0
    {
        // The writers run once over a stream that only counts, for the file's exact size:
        // a buffer reserved from the sizes read would grow (and be copied) whenever the
        // blocks got larger, as a conversion to the Special Edition makes them. A write
        // leaves nothing that a second one would write differently (every count it sets
        // is the length it writes), so the real write below gives the same bytes. A value
        // that does not fit fails here, before the write (which may have cut the list
        // holding it to keep its bytes consistent).
        NiOutStream count(&header.version);
        count.keepEmptyRefs = options.faithful;
        header.Put(count);
        if (count.Failed()) return failed(count, -1);
        for (size_t i = 0; i < blockList.size(); ++i) {
            blockList[i]->Put(count);
            if (count.Failed()) return failed(count, static_cast<int64_t>(i));
        }
        fileSize += count.Position();
    }
    NiOutStream s(bytes, &header.version);
    s.Presize(fileSize);
    s.keepEmptyRefs = options.faithful;
    header.Put(s);
    if (s.Failed()) return failed(s, -1);
    std::vector<uint32_t> sizes(blockList.size());
    if (blockOffsets) blockOffsets->assign(blockList.size(), 0);
    for (size_t i = 0; i < blockList.size(); ++i) {
        const size_t start = s.Position();
        if (blockOffsets) (*blockOffsets)[i] = start;
        s.emptyRefsKept = 0;
        blockList[i]->Put(s);
        if (s.Failed()) return failed(s, static_cast<int64_t>(i));
        sizes[i] = static_cast<uint32_t>(s.Position() - start);
        if (options.notes && s.emptyRefsKept) {
            options.notes->emptyRefs += s.emptyRefsKept;
            options.notes->blocksWithEmptyRefs.push_back(static_cast<uint32_t>(i));
        }
    }
    s << uint32_t{1} << uint32_t{0};
    s.Trim();
    if (options.notes) options.notes->blockSizeTableAt = header.blockSizeTablePos;
    if (header.blockSizeTablePos != 0) {
        s.Patch(header.blockSizeTablePos, sizes.data(), sizes.size() * 4);
        header.blockSizeTablePos = 0;
    }
    return kSaveOk;
}

int32_t NifDocument::IndexOf(const NiObject* block) const {
    for (size_t i = 0; i < blockList.size(); ++i)
        if (blockList[i].get() == block) return static_cast<int32_t>(i);
    return -1;
}

void NifDocument::ForEachReference(const std::function<void(int32_t&)>& fn) {
    std::vector<int32_t*> refs;
    RefVisitor vis;
    vis.children = &refs;
    vis.pointers = &refs;
    for (auto& b : blockList) {
        refs.clear();
        b->CollectRefs(header.version, vis);
        for (int32_t* r : refs) fn(*r);
    }
}

int32_t NifDocument::AddBlock(std::unique_ptr<NiObject> block) {
    header.blockTypeIndices.push_back(header.AddOrFindBlockType(block->BlockName()));
    header.blockSizes.push_back(0);
    blockList.push_back(std::move(block));
    header.numBlocks = NumBlocks();
    return static_cast<int32_t>(header.numBlocks - 1);
}

void NifDocument::DropTypeIfUnused(int32_t index) {
    const uint16_t type = header.blockTypeIndices[static_cast<size_t>(index)];
    for (size_t i = 0; i < header.blockTypeIndices.size(); ++i)
        if (static_cast<int32_t>(i) != index && header.blockTypeIndices[i] == type) return;
    if (type >= header.blockTypes.size()) return;
    header.blockTypes.erase(header.blockTypes.begin() + type);
    header.numBlockTypes = static_cast<uint16_t>(header.blockTypes.size());
    for (uint16_t& t : header.blockTypeIndices)
        if (t > type) --t;
}

int32_t NifDocument::ReplaceBlock(int32_t index, std::unique_ptr<NiObject> block) {
    if (index < 0 || static_cast<uint32_t>(index) >= NumBlocks() || !block) return -1;
    DropTypeIfUnused(index);
    header.blockTypeIndices[static_cast<size_t>(index)] = header.AddOrFindBlockType(block->BlockName());
    header.blockSizes[static_cast<size_t>(index)] = 0;
    blockList[static_cast<size_t>(index)] = std::move(block);
    return index;
}

void NifDocument::DeleteBlock(int32_t index) {
    if (index < 0 || static_cast<uint32_t>(index) >= NumBlocks()) return;
    DropTypeIfUnused(index);
    blockList.erase(blockList.begin() + index);
    header.blockTypeIndices.erase(header.blockTypeIndices.begin() + index);
    header.blockSizes.erase(header.blockSizes.begin() + index);
    header.numBlocks = NumBlocks();
    ForEachReference([index](int32_t& r) {
        if (r == index) {
            r = -1;
        } else if (r > index) {
            --r;
        }
    });
}

void NifDocument::DeleteBlocksOfType(const std::string& typeName) {
    const auto it = std::find(header.blockTypes.begin(), header.blockTypes.end(), typeName);
    if (it == header.blockTypes.end()) return;
    const auto type = static_cast<uint16_t>(it - header.blockTypes.begin());
    std::vector<int32_t> found;
    for (size_t i = 0; i < header.blockTypeIndices.size(); ++i)
        if (header.blockTypeIndices[i] == type) found.push_back(static_cast<int32_t>(i));
    for (auto i = found.rbegin(); i != found.rend(); ++i)
        if (!IsBlockReferenced(*i)) DeleteBlock(*i);
}

void NifDocument::SwapBlocks(int32_t a, int32_t b) {
    if (a < 0 || b < 0 || a == b || static_cast<uint32_t>(a) >= NumBlocks() || static_cast<uint32_t>(b) >= NumBlocks())
        return;
    std::swap(header.blockTypeIndices[static_cast<size_t>(a)], header.blockTypeIndices[static_cast<size_t>(b)]);
    std::swap(header.blockSizes[static_cast<size_t>(a)], header.blockSizes[static_cast<size_t>(b)]);
    std::swap(blockList[static_cast<size_t>(a)], blockList[static_cast<size_t>(b)]);
    ForEachReference([a, b](int32_t& r) {
        if (r == a) {
            r = b;
        } else if (r == b) {
            r = a;
        }
    });
}

void NifDocument::ReorderBlocks(std::vector<std::pair<int32_t, int32_t>> pairs) {
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    std::erase_if(pairs, [](const auto& p) { return p.first == -1; });
    // Bubble sort by key, swapping the blocks along with the keys; the blocks at the listed
    // indices end up in ascending key order among those same indices.
    bool exchanged = true;
    while (exchanged) {
        exchanged = false;
        for (size_t j = 0; j + 1 < pairs.size(); ++j) {
            if (pairs[j + 1].second < pairs[j].second) {
                std::swap(pairs[j].second, pairs[j + 1].second);
                SwapBlocks(pairs[j].first, pairs[j + 1].first);
                exchanged = true;
            }
        }
    }
}

bool NifDocument::IsBlockReferenced(int32_t index) const {
    if (index < 0) return false;
    std::vector<int32_t*> refs;
    for (auto& b : blockList) {
        refs.clear();
        b->CollectChildRefs(header.version, refs);
        for (const int32_t* r : refs)
            if (*r == index) return true;
    }
    return false;
}

void NifDocument::DeleteUnreferencedBlocks(int32_t rootIndex, bool& deletedAny) {
    if (rootIndex == -1) return;
    // Every block but the root that no child reference reaches goes, then whatever only
    // those blocks reached, until every block left is referenced. Deleting a block never
    // makes another one referenced, so this is the set that deleting them one at a time
    // (first the lowest, again and again) leaves, found in one pass over the references
    // and removed with one remap.
    const size_t n = blockList.size();
    header.blockTypeIndices.resize(n, 0);
    header.blockSizes.resize(n, 0);
    // Each block's child references, one run per block in one list.
    std::vector<int32_t*> children;
    std::vector<size_t> firstChild(n + 1, 0);
    std::vector<uint32_t> referrers(n, 0);
    for (size_t i = 0; i < n; ++i) {
        blockList[i]->CollectChildRefs(header.version, children);
        firstChild[i + 1] = children.size();
    }
    for (const int32_t* r : children)
        if (*r >= 0 && static_cast<size_t>(*r) < n) ++referrers[static_cast<size_t>(*r)];
    std::vector<uint8_t> gone(n, 0);
    std::vector<size_t> pending;
    for (size_t i = 0; i < n; ++i)
        if (static_cast<int64_t>(i) != rootIndex && referrers[i] == 0) pending.push_back(i);
    size_t removed = 0;
    while (!pending.empty()) {
        const size_t i = pending.back();
        pending.pop_back();
        gone[i] = 1;
        ++removed;
        for (size_t c = firstChild[i]; c < firstChild[i + 1]; ++c) {
            const int32_t r = *children[c];
            if (r < 0 || static_cast<size_t>(r) >= n) continue;
            const auto j = static_cast<size_t>(r);
            if (--referrers[j] == 0 && !gone[j] && static_cast<int64_t>(j) != rootIndex) pending.push_back(j);
        }
    }
    if (removed == 0) return;
    deletedAny = true;

    // References: to a deleted block none (-1), to a kept one its new place; past the end
    // they move down with the list, as each deletion moves them; below 0 they stay.
    std::vector<int32_t> newIndex(n, -1);
    for (size_t i = 0, k = 0; i < n; ++i)
        if (!gone[i]) newIndex[i] = static_cast<int32_t>(k++);
    const auto shift = static_cast<int64_t>(removed);
    std::vector<int32_t*> refs;
    RefVisitor vis;
    vis.children = &refs;
    vis.pointers = &refs;
    for (size_t i = 0; i < n; ++i) {
        if (gone[i]) continue;
        refs.clear();
        blockList[i]->CollectRefs(header.version, vis);
        for (int32_t* r : refs) {
            if (*r < 0) continue;
            *r = static_cast<size_t>(*r) < n ? newIndex[static_cast<size_t>(*r)]
                                             : static_cast<int32_t>(static_cast<int64_t>(*r) - shift);
        }
    }

    // A deleted block's type leaves the type table when no block left has it.
    const size_t numTypes = header.blockTypes.size();
    std::vector<uint8_t> typeKept(numTypes, 0), typeOfDeleted(numTypes, 0);
    for (size_t i = 0; i < n; ++i) {
        const uint16_t t = header.blockTypeIndices[i];
        if (t < numTypes) (gone[i] ? typeOfDeleted : typeKept)[t] = 1;
    }
    std::vector<uint16_t> typeShift(numTypes + 1, 0);  // types dropped below each index
    bool droppedType = false;
    for (size_t t = 0; t < numTypes; ++t) {
        const bool drop = typeOfDeleted[t] && !typeKept[t];
        droppedType = droppedType || drop;
        typeShift[t + 1] = static_cast<uint16_t>(typeShift[t] + (drop ? 1 : 0));
    }
    if (droppedType) {
        size_t k = 0;
        for (size_t t = 0; t < numTypes; ++t)
            if (!(typeOfDeleted[t] && !typeKept[t])) {
                if (k != t) header.blockTypes[k] = std::move(header.blockTypes[t]);
                ++k;
            }
        header.blockTypes.resize(k);
        header.numBlockTypes = static_cast<uint16_t>(header.blockTypes.size());
    }

    size_t k = 0;
    for (size_t i = 0; i < n; ++i) {
        if (gone[i]) continue;
        const uint16_t t = header.blockTypeIndices[i];
        if (k != i) blockList[k] = std::move(blockList[i]);
        header.blockTypeIndices[k] = static_cast<uint16_t>(t - typeShift[std::min<size_t>(t, numTypes)]);
        header.blockSizes[k] = header.blockSizes[i];
        ++k;
    }
    blockList.resize(k);
    header.blockTypeIndices.resize(k);
    header.blockSizes.resize(k);
    header.numBlocks = NumBlocks();
}

}  // namespace kelvane
