// The block base class, references between blocks, and the raw block kept for unknown types.
//
// Blocks refer to each other by index into the document's block list (-1 = none), never
// by pointer. Every edit that removes or reorders blocks rewrites those indices through
// the reference collections, which each block produces from its one field description
// (see Io.h), so a field's reference can never be missed by a remap.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "nif/Stream.h"

namespace kelvane {

class NiObject;
class NiShape;

/// A string held in the header's string table (from 20.1.0.1 on) or inline (before).
/// Between load and save the text is the truth; the index is only meaningful right after
/// the load resolved it and right before a save rebuilt the table.
struct NiStringIndex {
    /// An int32 index into the string table, or (before 20.1.0.1) a uint32 length and text.
    static constexpr size_t kMinFileSize = 4;
    int32_t index = -1;
    std::string text;
    NiStringIndex() = default;
    NiStringIndex(std::string t) : text(std::move(t)) {}
    const std::string& get() const { return text; }
    void set(std::string t) { text = std::move(t); }
    friend bool operator==(const NiStringIndex& a, const NiStringIndex& b) { return a.text == b.text; }
};

/// One reference to another block: an index into the block list, -1 for none.
struct BlockRef {
    int32_t index = -1;
    BlockRef() = default;
    BlockRef(int32_t i) : index(i) {}
    bool IsEmpty() const { return index < 0; }
    friend bool operator==(const BlockRef&, const BlockRef&) = default;
};

/// The base of all reference arrays: a count and the indices it counts.
class RefArray {
public:
    virtual ~RefArray() = default;
    /// Assigning copies the references; the count's width stays the array's own.
    RefArray& operator=(const RefArray& o) {
        count = o.count;
        indices = o.indices;
        return *this;
    }
    RefArray& operator=(RefArray&& o) noexcept {
        count = o.count;
        indices = std::move(o.indices);
        return *this;
    }
    int32_t count = 0;
    std::vector<int32_t> indices;

    void AddBlockRef(int32_t index) {
        indices.push_back(index);
        count = static_cast<int32_t>(indices.size());
    }
    /// -1 when `i` is out of range.
    int32_t GetBlockRef(int64_t i) const {
        return i >= 0 && static_cast<size_t>(i) < indices.size() ? indices[static_cast<size_t>(i)] : -1;
    }
    /// Ignored when `i` is out of range.
    void SetBlockRef(int64_t i, int32_t index) {
        if (i >= 0 && static_cast<size_t>(i) < indices.size()) indices[static_cast<size_t>(i)] = index;
    }
    /// Ignored when `i` is out of range.
    void RemoveBlockRef(int64_t i) {
        if (i < 0 || static_cast<size_t>(i) >= indices.size()) return;
        indices.erase(indices.begin() + i);
        count = static_cast<int32_t>(indices.size());
    }
    std::vector<int32_t> GetIndices() const { return indices; }
    void SetIndices(std::vector<int32_t> list) {
        indices = std::move(list);
        count = static_cast<int32_t>(indices.size());
    }
    size_t Size() const { return indices.size(); }
    /// Drops -1 entries (done before every write, so a removed block leaves the list).
    void DropEmpty() {
        std::erase(indices, -1);
        count = static_cast<int32_t>(indices.size());
    }
    /// The bytes of the count before the list in the file (2 or 4). Kept as a value: it is
    /// read twice for every list a save writes.
    int CountWidth() const { return countWidth_; }
    friend bool operator==(const RefArray& a, const RefArray& b) { return a.indices == b.indices; }

protected:
    explicit RefArray(uint8_t countWidth) : countWidth_(countWidth) {}
    RefArray(const RefArray&) = default;
    RefArray(RefArray&&) noexcept = default;

private:
    uint8_t countWidth_;
};

/// Reference array with a uint32 count in the file. `T` names the referenced class for
/// the reader of the code only; nothing is checked against it.
template <class T = NiObject>
class BlockRefArray : public RefArray {
public:
    BlockRefArray() : RefArray(4) {}
};

/// Reference array with a uint16 count in the file.
template <class T = NiObject>
class BlockRefShortArray : public RefArray {
public:
    BlockRefShortArray() : RefArray(2) {}
};

/// Where the reference-collection pass puts what it finds. Null members are not collected.
struct RefVisitor {
    std::vector<NiStringIndex*>* strings = nullptr;
    std::vector<int32_t*>* children = nullptr;  ///< owning references
    std::vector<int32_t*>* pointers = nullptr;  ///< non-owning references
};

class NiObject {
public:
    /// 0 for typed blocks; the byte count for `NiUnknown`.
    uint32_t blockSize = 0;

    NiObject() = default;
    NiObject(const NiObject&) = default;
    NiObject& operator=(const NiObject&) = default;
    virtual ~NiObject() = default;

    /// Blocks come and go by the thousand with every file: their memory is kept by the
    /// thread that freed it, by size, for the next file's blocks (up to a few megabytes
    /// per thread), instead of going back through the general allocator each time.
    static void* operator new(size_t size);
    static void operator delete(void* p, size_t size) noexcept;

    /// The block's type name as stored in the header.
    virtual std::string_view BlockName() const { return "NiUnknown"; }
    /// Drops the given vertices (sorted ascending) and renumbers what refers to vertices.
    virtual void RemoveVertices(const std::vector<uint16_t>& /*sortedIndices*/) {}
    virtual void Get(NiInStream&) {}
    virtual void Put(NiOutStream&) {}
    /// Runs the block's field description over `visitor` under `version`.
    virtual void CollectRefs(const NiFileVersion&, RefVisitor&) {}
    virtual std::unique_ptr<NiObject> Clone() const { return std::make_unique<NiObject>(*this); }
    /// The block as a shape, or null: the same answer as a dynamic_cast, without walking
    /// the type tree (shape lookups run over every block of every file).
    virtual NiShape* AsShape() { return nullptr; }
    const NiShape* AsShape() const { return const_cast<NiObject*>(this)->AsShape(); }

    void CollectStringRefs(const NiFileVersion& v, std::vector<NiStringIndex*>& set) {
        RefVisitor vis;
        vis.strings = &set;
        CollectRefs(v, vis);
    }
    void CollectChildRefs(const NiFileVersion& v, std::vector<int32_t*>& set) {
        RefVisitor vis;
        vis.children = &set;
        CollectRefs(v, vis);
    }
    void CollectPointerRefs(const NiFileVersion& v, std::vector<int32_t*>& set) {
        RefVisitor vis;
        vis.pointers = &set;
        CollectRefs(v, vis);
    }

    /// The field description of the base: no fields.
    template <class Io>
    void Sync(Io&) {}
};

/// A block of a type this program does not know: its bytes, kept and written back as read.
class NiUnknown : public NiObject {
public:
    std::vector<uint8_t> data;
    NiUnknown() = default;
    explicit NiUnknown(uint32_t size) : data(size) { blockSize = size; }
    void Get(NiInStream& s) override {
        if (!data.empty()) s.Read(data.data(), data.size());
    }
    void Put(NiOutStream& s) override { s.Write(data.data(), data.size()); }
    std::unique_ptr<NiObject> Clone() const override { return std::make_unique<NiUnknown>(*this); }
};

template <class T>
T* BlockCast(NiObject* o) {
    if constexpr (std::is_same_v<T, NiShape>) {
        return o ? o->AsShape() : nullptr;
    } else {
        return dynamic_cast<T*>(o);
    }
}
template <class T>
const T* BlockCast(const NiObject* o) {
    if constexpr (std::is_same_v<std::remove_const_t<T>, NiShape>) {
        return o ? o->AsShape() : nullptr;
    } else {
        return dynamic_cast<const T*>(o);
    }
}

}  // namespace kelvane
