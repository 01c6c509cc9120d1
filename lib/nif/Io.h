// The one description of a block's fields, and the three archives that run it.
//
// Each block class writes its layout once, in a member template
//
//     template <class Io> void Sync(Io& io) {
//         Base::Sync(io);
//         io(flags);                                      // raw value, string ref, block ref
//         if (io.version().Stream() > 34) io(materialCrc);  // version tests as ranges
//         io.Array(numVertices, vertices);                // count checked before allocating
//         io.Ptr(skeletonRootRef);                        // non-owning link
//     }
//
// and NI_BLOCK(Class, "TypeName") turns it into Get (NiReader), Put (NiWriter) and the
// reference collections (RefCollector), so reading, writing and remapping cannot drift.
// Where reading and writing truly differ, the description says so with
// `if constexpr (Io::kReading)` / `Io::kWriting` and a comment.
#pragma once

#include <algorithm>
#include <cassert>
#include <string>
#include <typeinfo>
#if defined(__GNUG__)
#include <cxxabi.h>

#include <cstdlib>
#endif
#include <cstring>
#include <concepts>
#include <iterator>
#include <limits>
#include <type_traits>

#include "geometry/Math.h"
#include "nif/Object.h"

namespace kelvane {

/// True for the value types whose bytes are their file form.
template <class T>
inline constexpr bool kIsRawValue =
    std::is_arithmetic_v<T> || std::is_same_v<T, Vector2> || std::is_same_v<T, Vector3> || std::is_same_v<T, Vector4> ||
    std::is_same_v<T, Color3> || std::is_same_v<T, Color4> || std::is_same_v<T, ByteColor4> ||
    std::is_same_v<T, Matrix3> || std::is_same_v<T, TransformTRS> || std::is_same_v<T, Triangle> ||
    std::is_same_v<T, BoundingSphere>;

/// Smallest number of file bytes one element can take, used to refuse a count that the
/// remaining input could not hold before anything is allocated. Every struct read under a
/// count declares `static constexpr size_t kMinFileSize` (at least 1): a type without it
/// does not compile, since a guess of one byte lets a small file claim a count whose
/// elements take forty times its size in memory.
template <class T>
constexpr size_t MinFileSize() {
    if constexpr (kIsRawValue<T> || std::is_enum_v<T>) {
        return sizeof(T);
    } else {
        static_assert(
            requires { T::kMinFileSize; },
            "an element read under a count must state its smallest size on disk (kMinFileSize)");
        static_assert(T::kMinFileSize >= 1, "every element takes at least one byte on disk");
        return T::kMinFileSize;
    }
}

/// The name of T for messages ("kelvane::Triangle" -> "Triangle").
template <class T>
std::string TypeLabel() {
    std::string name = typeid(T).name();
#if defined(__GNUG__)
    int status = 0;
    if (char* d = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status)) {
        name = d;
        std::free(d);
    }
#endif
    for (const char* prefix : {"kelvane::", "struct ", "class "})
        for (size_t at; (at = name.find(prefix)) != std::string::npos;) name.erase(at, std::string(prefix).size());
    return name;
}

/// Whether elements of T can hold references (raw values cannot, which lets the
/// reference collection skip big vertex arrays entirely).
template <class T>
constexpr bool MayHoldRefs() {
    if constexpr (kIsRawValue<T> || std::is_enum_v<T>) {
        return false;
    } else if constexpr (requires { T::kNoRefs; }) {
        return !T::kNoRefs;
    } else {
        return true;
    }
}

/// Whether T is a record of fixed file size made of raw values only, read and written
/// straight from and into a run of bytes taken at once: it declares
/// `static constexpr size_t kFixedFileSize` and its Sync makes only plain `io(field)` calls,
/// the same ones whatever the version. Arrays of them are checked once, not field by field.
template <class T>
constexpr bool IsFixedRecord() {
    if constexpr (requires { T::kFixedFileSize; }) {
        static_assert(MinFileSize<T>() == T::kFixedFileSize, "a fixed record's smallest size is its size");
        static_assert(!MayHoldRefs<T>(), "a fixed record holds no references");
        return true;
    } else {
        return false;
    }
}

/// Runs a fixed record's Sync over bytes already known to be there (see IsFixedRecord).
template <bool Reading>
class RawRecordIo {
public:
    static constexpr bool kReading = Reading, kWriting = !Reading, kCollecting = false;
    explicit RawRecordIo(std::conditional_t<Reading, const uint8_t*, uint8_t*> p) : p_(p) {}
    template <class T>
    void operator()(T& v) {
        static_assert(kIsRawValue<T> || std::is_enum_v<T>, "a fixed record holds raw values only");
        if constexpr (Reading) {
            std::memcpy(&v, p_, sizeof(T));
        } else {
            std::memcpy(p_, &v, sizeof(T));
        }
        p_ += sizeof(T);
    }
    auto End() const { return p_; }

private:
    std::conditional_t<Reading, const uint8_t*, uint8_t*> p_;
};

/// Walks a run of records already known to be in the input, each `Stride` bytes on disk,
/// handing out each as a value: raw values by a copy of their bytes, fixed records by
/// their Sync. A vector assigned from two of these is built straight from the input, in
/// one pass, instead of being zero-filled first and copied over after.
template <class T, size_t Stride>
class RecordReadIterator {
public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = T;

    RecordReadIterator() = default;
    explicit RecordReadIterator(const uint8_t* p) : p_(p) {}
    T operator*() const {
        if constexpr (requires(T & v, RawRecordIo<true> & io) { v.Sync(io); }) {
            T v{};
            RawRecordIo<true> io(p_);
            v.Sync(io);
            assert(io.End() == p_ + Stride);
            return v;
        } else {
            static_assert(std::is_trivially_copyable_v<T> && Stride == sizeof(T), "a raw value is its bytes");
            T v;
            std::memcpy(&v, p_, sizeof(T));
            return v;
        }
    }
    RecordReadIterator& operator++() {
        p_ += Stride;
        return *this;
    }
    RecordReadIterator operator++(int) {
        RecordReadIterator at = *this;
        p_ += Stride;
        return at;
    }
    RecordReadIterator& operator--() {
        p_ -= Stride;
        return *this;
    }
    RecordReadIterator& operator+=(difference_type n) {
        p_ += n * static_cast<difference_type>(Stride);
        return *this;
    }
    RecordReadIterator operator+(difference_type n) const { return RecordReadIterator(*this) += n; }
    difference_type operator-(const RecordReadIterator& o) const {
        return (p_ - o.p_) / static_cast<difference_type>(Stride);
    }
    T operator[](difference_type n) const { return *(*this + n); }
    friend bool operator==(const RecordReadIterator&, const RecordReadIterator&) = default;

private:
    const uint8_t* p_ = nullptr;
};

/// Fills `v` with `count` records of `Stride` bytes each from the input, in one pass: the
/// caller has checked that the bytes are there (CanHold). A short input fails the stream
/// and leaves `v` empty.
template <size_t Stride, class T>
void AssignRecords(NiInStream& s, size_t count, std::vector<T>& v) {
    const uint8_t* p = s.Take(count * Stride);
    if (!p) {
        v.clear();
        return;
    }
    if constexpr (Stride == sizeof(T) && std::is_trivially_copyable_v<T>) {
        // Bytes placed where a T may start are copied as a block.
        if (reinterpret_cast<uintptr_t>(p) % alignof(T) == 0) {
            const T* first = reinterpret_cast<const T*>(p);
            v.assign(first, first + count);
            return;
        }
    }
    v.assign(RecordReadIterator<T, Stride>(p), RecordReadIterator<T, Stride>(p + count * Stride));
}

class NiReader {
public:
    static constexpr bool kReading = true, kWriting = false, kCollecting = false;
    explicit NiReader(NiInStream& s) : s_(s) {}
    const NiFileVersion& version() const { return s_.Version(); }
    NiInStream& stream() { return s_; }
    bool ok() const { return !s_.Failed(); }
    /// Marks the input damaged (for a value the layout cannot hold).
    void Fail() { s_.Fail(); }

    template <class T>
    requires(!std::is_base_of_v<RefArray, T>) void operator()(T& v) {
        static_assert(!std::is_same_v<T, bool>, "file booleans are bytes: use uint8_t to keep their value");
        if constexpr (kIsRawValue<T> || std::is_enum_v<T>) {
            s_.Read(&v, sizeof(T));
        } else {
            v.Sync(*this);
        }
    }
    void operator()(NiStringIndex& s) {
        if (StringsInHeaderTable(version())) {
            s_ >> s.index;
        } else {
            s.text = s_.ReadString(4);
        }
    }
    void operator()(BlockRef& r) { s_ >> r.index; }
    void Ptr(BlockRef& r) { s_ >> r.index; }
    void operator()(RefArray& a) { ReadRefs(a); }
    void Ptr(RefArray& a) { ReadRefs(a); }

    /// Reads a value stored in the file as `FileT` into a wider or narrower field.
    template <class FileT, class MemT>
    void As(MemT& v) {
        FileT f{};
        s_.Read(&f, sizeof(FileT));
        v = static_cast<MemT>(f);
    }

    /// `count` elements, the count having been read already.
    template <class C, class T>
    void Array(C count, std::vector<T>& v) {
        const uint64_t n = static_cast<uint64_t>(count);
        v.clear();
        if (!s_.CanHold(n, MinFileSize<T>())) return;
        if constexpr (kIsRawValue<T> || std::is_enum_v<T>) {
            AssignRecords<sizeof(T)>(s_, static_cast<size_t>(n), v);
        } else if constexpr (IsFixedRecord<T>()) {
            // CanHold has made sure of the bytes: one take, then plain copies.
            AssignRecords<T::kFixedFileSize>(s_, static_cast<size_t>(n), v);
        } else {
            v.resize(static_cast<size_t>(n));
            for (T& e : v) {
                (*this)(e);
                if (s_.Failed()) return;
            }
        }
    }
    /// A count of type C, then that many elements.
    template <class C, class T>
    void Counted(std::vector<T>& v) {
        C count{};
        s_ >> count;
        Array(count, v);
    }
    /// A count of type C kept in a field, then that many elements.
    template <class C, class T>
    void Counted(C& count, std::vector<T>& v) {
        s_ >> count;
        Array(count, v);
    }
    /// uint32 length, bytes, no terminator.
    void SizedString(std::string& s) { s = s_.ReadString(4); }
    /// uint8 length counting a terminator, characters, terminator.
    void ShortString(std::string& s) { s = s_.ReadString(1); }
    /// uint16 length, bytes.
    void String16(std::string& s) { s = s_.ReadString(2); }

private:
    void ReadRefs(RefArray& a) {
        uint32_t count = 0;
        if (a.CountWidth() == 2) {
            uint16_t c = 0;
            s_ >> c;
            count = c;
        } else {
            s_ >> count;
        }
        Array(count, a.indices);
        a.count = static_cast<int32_t>(a.indices.size());
    }
    NiInStream& s_;
};

class NiWriter {
public:
    static constexpr bool kReading = false, kWriting = true, kCollecting = false;
    explicit NiWriter(NiOutStream& s) : s_(s) {}
    const NiFileVersion& version() const { return s_.Version(); }
    NiOutStream& stream() { return s_; }
    bool ok() const { return true; }
    void Fail() {}

    template <class T>
    requires(!std::is_base_of_v<RefArray, T>) void operator()(T& v) {
        static_assert(!std::is_same_v<T, bool>, "file booleans are bytes: use uint8_t to keep their value");
        if constexpr (kIsRawValue<T> || std::is_enum_v<T>) {
            s_.Write(&v, sizeof(T));
        } else {
            v.Sync(*this);
        }
    }
    void operator()(NiStringIndex& s) {
        if (StringsInHeaderTable(version())) {
            s_ << s.index;
        } else {
            s_.WriteString(s.text, 4, false);
        }
    }
    void operator()(BlockRef& r) { s_ << r.index; }
    void Ptr(BlockRef& r) { s_ << r.index; }
    void operator()(RefArray& a) { WriteRefs(a); }
    void Ptr(RefArray& a) { WriteRefs(a); }

    template <class FileT, class MemT>
    void As(MemT& v) {
        const FileT f = static_cast<FileT>(v);
        if constexpr (std::is_integral_v<FileT> && std::is_integral_v<MemT>)
            if (static_cast<MemT>(f) != v || ((f < FileT{}) != (v < MemT{})))
                s_.Fail("the value " + std::to_string(v) + ", which its " + std::to_string(8 * sizeof(FileT)) +
                        "-bit field cannot hold");
        s_.Write(&f, sizeof(FileT));
    }
    /// A count of `n` things (`what`) for a field of type C: `n`, or when C cannot hold it
    /// its largest value, with the output failed (the save does not go ahead).
    template <class C>
    C CountOf(size_t n, const char* what) {
        if (n > std::numeric_limits<C>::max()) {
            s_.Fail(std::to_string(n) + " " + what + ", more than a " + std::to_string(8 * sizeof(C)) +
                    "-bit count holds (" + std::to_string(std::numeric_limits<C>::max()) + ")");
            return std::numeric_limits<C>::max();
        }
        return static_cast<C>(n);
    }

    /// Exactly `count` elements, whatever the array holds: missing ones are written as
    /// defaults, extra ones dropped, so the file always agrees with the count before it.
    template <class C, class T>
    void Array(C count, std::vector<T>& v) {
        const size_t n = static_cast<size_t>(count);
        const size_t have = std::min(n, v.size());
        if constexpr (kIsRawValue<T> || std::is_enum_v<T>) {
            s_.Write(v.data(), have * sizeof(T));
            if (n > have) s_.WriteZeros((n - have) * sizeof(T));
        } else if constexpr (IsFixedRecord<T>()) {
            uint8_t* p = s_.Extend(n * T::kFixedFileSize);
            if (!p) return;  // a counting stream
            for (size_t i = 0; i < n; ++i) {
                T filler{};
                RawRecordIo<false> io(p);
                (i < have ? v[i] : filler).Sync(io);
                p += T::kFixedFileSize;
                assert(io.End() == p);
            }
        } else {
            for (size_t i = 0; i < have; ++i) (*this)(v[i]);
            for (size_t i = have; i < n; ++i) {
                T filler{};
                (*this)(filler);
            }
        }
    }
    /// Writing: the count is the array's length; a length C cannot hold fails the output.
    template <class C, class T>
    void Counted(std::vector<T>& v) {
        const C count = ListCount<C, T>(v.size());
        s_ << count;
        Array(count, v);
    }
    /// Writing: the stored count is first set to the array's length.
    template <class C, class T>
    void Counted(C& count, std::vector<T>& v) {
        count = ListCount<C, T>(v.size());
        s_ << count;
        Array(count, v);
    }
    void SizedString(std::string& s) { s_.WriteString(s, 4, false); }
    void ShortString(std::string& s) { s_.WriteString(s, 1, true); }
    void String16(std::string& s) { s_.WriteString(s, 2, false); }

private:
    template <class C, class T>
    C ListCount(size_t n) {
        if (n <= std::numeric_limits<C>::max()) return static_cast<C>(n);
        return CountOf<C>(n, ("entries in a list of " + TypeLabel<T>()).c_str());
    }
    void WriteRefs(RefArray& a) {
        const size_t most = a.CountWidth() == 2 ? 0xFFFF : 0xFFFFFFFF;
        if (a.indices.size() > most)
            s_.Fail(std::to_string(a.indices.size()) + " entries in a reference list, more than its " +
                    std::to_string(8 * a.CountWidth()) + "-bit count holds (" + std::to_string(most) + ")");
        if (s_.keepEmptyRefs) {
            // A faithful save writes the list as it is, leaving the document untouched.
            s_.emptyRefsKept += static_cast<uint32_t>(std::count(a.indices.begin(), a.indices.end(), -1));
            const size_t n = std::min<size_t>(a.indices.size(), a.CountWidth() == 2 ? 0xFFFF : 0xFFFFFFFF);
            if (a.CountWidth() == 2) {
                s_ << static_cast<uint16_t>(n);
            } else {
                s_ << static_cast<uint32_t>(n);
            }
            s_.Write(a.indices.data(), n * 4);
            return;
        }
        a.DropEmpty();
        if (a.CountWidth() == 2) {
            if (a.indices.size() > 0xFFFF) {
                a.indices.resize(0xFFFF);
                a.count = 0xFFFF;
            }
            s_ << static_cast<uint16_t>(a.indices.size());
        } else {
            s_ << static_cast<uint32_t>(a.indices.size());
        }
        s_.Write(a.indices.data(), a.indices.size() * 4);
    }
    NiOutStream& s_;
};

/// Runs a field description to hand out pointers to the references it holds.
class RefCollector {
public:
    static constexpr bool kReading = false, kWriting = false, kCollecting = true;
    RefCollector(const NiFileVersion& v, RefVisitor& vis) : v_(v), vis_(vis) {}
    const NiFileVersion& version() const { return v_; }
    bool ok() const { return true; }
    void Fail() {}

    template <class T>
    requires(!std::is_base_of_v<RefArray, T>) void operator()(T& v) {
        if constexpr (!(kIsRawValue<T> || std::is_enum_v<T>)) v.Sync(*this);
    }
    void operator()(NiStringIndex& s) {
        if (vis_.strings) vis_.strings->push_back(&s);
    }
    void operator()(BlockRef& r) {
        if (vis_.children) vis_.children->push_back(&r.index);
    }
    void Ptr(BlockRef& r) {
        if (vis_.pointers) vis_.pointers->push_back(&r.index);
    }
    void operator()(RefArray& a) { Add(vis_.children, a); }
    void Ptr(RefArray& a) { Add(vis_.pointers, a); }
    template <class FileT, class MemT>
    void As(MemT&) {}
    template <class C, class T>
    void Array(C, std::vector<T>& v) {
        if constexpr (MayHoldRefs<T>())
            for (T& e : v) (*this)(e);
    }
    template <class C, class T>
    void Counted(std::vector<T>& v) {
        Array(0, v);
    }
    template <class C, class T>
    void Counted(C&, std::vector<T>& v) {
        Array(0, v);
    }
    void SizedString(std::string&) {}
    void ShortString(std::string&) {}
    void String16(std::string&) {}

private:
    static void Add(std::vector<int32_t*>* set, RefArray& a) {
        if (set)
            for (int32_t& i : a.indices) set->push_back(&i);
    }
    const NiFileVersion& v_;
    RefVisitor& vis_;
};

/// Get, Put, reference collection and Clone of a block class, all from its `Sync`.
#define KELVANE_BLOCK_OPS(Class)                                                             \
public:                                                                                      \
    void Get(::kelvane::NiInStream& s) override {                                            \
        ::kelvane::NiReader io(s);                                                           \
        this->Sync(io);                                                                      \
    }                                                                                        \
    void Put(::kelvane::NiOutStream& s) override {                                           \
        ::kelvane::NiWriter io(s);                                                           \
        this->Sync(io);                                                                      \
    }                                                                                        \
    void CollectRefs(const ::kelvane::NiFileVersion& v, ::kelvane::RefVisitor& r) override { \
        ::kelvane::RefCollector io(v, r);                                                    \
        this->Sync(io);                                                                      \
    }

/// A concrete block class whose header type name is `Name`.
#define NI_BLOCK(Class, Name)                                    \
    KELVANE_BLOCK_OPS(Class)                                     \
    static constexpr std::string_view kTypeName = Name;          \
    std::string_view BlockName() const override { return Name; } \
    std::unique_ptr<::kelvane::NiObject> Clone() const override { return std::make_unique<Class>(*this); }

}  // namespace kelvane
