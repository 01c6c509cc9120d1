// Builds NIF files in memory for tests: a header with its tables, blocks given as raw
// bytes or as typed blocks, and the footer.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "nif/Document.h"
#include "nif/Object.h"
#include "nif/Stream.h"

namespace kelvane::test {

/// Little-endian byte assembly for hand-made block bodies.
class Bytes {
public:
    std::vector<uint8_t> data;
    template <class T>
    Bytes& Put(const T& v) {
        const auto* p = reinterpret_cast<const uint8_t*>(&v);
        data.insert(data.end(), p, p + sizeof(T));
        return *this;
    }
    Bytes& U8(uint8_t v) { return Put(v); }
    Bytes& U16(uint16_t v) { return Put(v); }
    Bytes& U32(uint32_t v) { return Put(v); }
    Bytes& I32(int32_t v) { return Put(v); }
    Bytes& F32(float v) { return Put(v); }
    Bytes& Raw(const std::vector<uint8_t>& b) {
        data.insert(data.end(), b.begin(), b.end());
        return *this;
    }
    Bytes& Zeros(size_t n) {
        data.resize(data.size() + n, 0);
        return *this;
    }
    /// uint32 length then the characters.
    Bytes& Sized(const std::string& s) {
        U32(static_cast<uint32_t>(s.size()));
        data.insert(data.end(), s.begin(), s.end());
        return *this;
    }
    operator std::vector<uint8_t>() const { return data; }
};

class NifBuilder {
public:
    NiFileVersion version;
    std::string creator = "kelvane tests";
    std::vector<std::string> strings;
    struct Block {
        std::string type;
        std::vector<uint8_t> bytes;
    };
    std::vector<Block> blocks;

    /// Skyrim: user version 12 and the given stream version (83 old edition, 100 Special).
    explicit NifBuilder(uint32_t streamVersion = 83) : version(SkyrimVersion(streamVersion)) {}

    /// Adds a block from raw bytes; returns its index.
    int32_t Add(const std::string& type, std::vector<uint8_t> bytes);
    /// Adds a typed block, written under this builder's version. String references must
    /// carry their table index already (see Str).
    int32_t Add(NiObject& block);
    /// Index of `text` in the string table (added when new).
    int32_t Str(const std::string& text);

    /// The whole file: header, blocks, footer.
    std::vector<uint8_t> Build() const;
    /// Builds and loads; fails the test when the load does not answer 0.
    std::unique_ptr<NifDocument> Load(bool terrain = false) const;
};

/// Writes a typed block under `v` into bytes.
std::vector<uint8_t> WriteBlock(NiObject& block, const NiFileVersion& v);

/// Reads `bytes` as block type `type` under `v` through the factory. `consumed` receives
/// how many bytes the read took and `failed` whether it ran past the end.
std::unique_ptr<NiObject> ReadBlock(const std::string& type, const std::vector<uint8_t>& bytes, const NiFileVersion& v,
                                    size_t* consumed = nullptr, bool* failed = nullptr);

/// The smallest whole mesh: a header and one node named `name`, under stream version
/// `stream` (83 old edition, 100 Special Edition).
std::vector<uint8_t> NodeFile(uint32_t stream = 83, const std::string& name = "Scene Root");

/// Reads the whole contents of a file.
std::vector<uint8_t> ReadFileBytes(const std::string& path);

}  // namespace kelvane::test
