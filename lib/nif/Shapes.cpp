/*
 * Converts vertex records between memory and their packed file layout, and builds, edits and saves
 * the triangle shapes made of them. A descriptor's flags decide which fields a record holds, so
 * AttributeSizes, DecodeVertex and EncodeVertex must agree on field order and size. Reading or
 * Create fills vertexData and triangles, the edit methods work on those, and CountsForWrite
 * decides how much of them a save puts out. Create and the edits leave dataSize and the
 * descriptor's offsets as they were; UpdateVertexDescriptor brings both up to date, and a dataSize
 * of zero keeps the geometry out of the file. Vertex removal builds one index map and applies it
 * to each parallel list, after which the subclasses adjust their own segments, detail sizes or
 * dynamic vertices.
 */
#include "nif/Shapes.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "geometry/CoincidentVertices.h"
#include "geometry/Miniball.h"
#include "geometry/SmoothNormals.h"
#include "geometry/TangentSpace.h"
#include "nif/Factory.h"
#include "nif/Packing.h"

namespace kelvane {

// ---------------------------------------------------------------------------------------
// Vertex descriptor and packed records

namespace {

/// Attribute sizes in bytes after the position, in record order (UVs, second UVs,
/// normal, tangent, colour, skinning, landscape, eye data).
std::array<uint32_t, 8> AttributeSizes(uint16_t f) {
    using namespace VertexFlags;
    const bool normals = (f & kNormals) != 0;
    // Slot k here becomes offset nibble 2 + k in UpdateLayout, so the zero for landscape data has
    // to stay as a placeholder or the eye data would land in the wrong nibble. Tangents without
    // normals take no space, matching the nested test in the encoder and decoder.
    return {(f & kUVs) ? 4u : 0u,
            (f & kSecondUVs) ? 4u : 0u,
            normals ? 4u : 0u,
            (normals && (f & kTangents)) ? 4u : 0u,
            (f & kVertexColors) ? 4u : 0u,
            (f & kSkinned) ? 12u : 0u,
            0u,
            (f & kEyeData) ? 4u : 0u};
}

// Both forms hold four components, x, y, z and the bitangent's x: four floats make 16 bytes, four
// half floats make 8.
uint32_t PositionSize(uint16_t f, bool fullPosition) {
    if (!(f & VertexFlags::kVertex)) return 0;
    return fullPosition ? 16u : 8u;
}

// Copied with memcpy because a field inside a packed record need not be aligned for a 16-bit load.
inline uint16_t LoadU16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline float LoadHalf(const uint8_t* p) { return HalfToFloat(LoadU16(p)); }
inline void StoreHalf(uint8_t* p, float f) {
    const uint16_t h = FloatToHalf(f);
    std::memcpy(p, &h, 2);
}

/// Attribute flags known when the decoder is compiled: a record layout's tests fold away.
template <uint16_t F>
struct FixedFlags {
    // The implicit conversion lets the same template body test `f & kUVs` whether f is this type
    // or a plain uint16_t; here the result is a constant.
    constexpr operator uint16_t() const { return F; }
};

/// One record's fields in file order, the only description of a packed record: `f` is the
/// descriptor's flags, at run time or fixed (FixedFlags) for the common layouts.
template <class Flags>
inline void DecodeVertex(const uint8_t* p, Flags f, bool fullPosition, PackedVertex& v) {
    using namespace VertexFlags;
    // Each present field moves p past itself, so the order of these blocks is the file order and
    // none can be moved alone. Fields whose flag is off are left as they were in v.
    if (f & kVertex) {
        if (fullPosition) {
            std::memcpy(&v.position, p, 12);
            std::memcpy(&v.bitangentX, p + 12, 4);
            p += 16;
        } else {
            float q[4];
            HalvesToFloats4(p, q);
            v.position = {q[0], q[1], q[2]};
            v.bitangentX = q[3];
            p += 8;
        }
    }
    if (f & kUVs) {
        v.uv = {LoadHalf(p), LoadHalf(p + 2)};
        p += 4;
    }
    if (f & kSecondUVs) {
        std::memcpy(v.secondUVs.data(), p, 4);
        p += 4;
    }
    // The bitangent is spread over the record: x rides with the position, y is the fourth byte
    // after the normal, and z is the fourth byte after the tangent.
    if (f & kNormals) {
        std::memcpy(v.normal.data(), p, 3);
        v.bitangentY = p[3];
        p += 4;
        // Tangent bytes only exist together with the normal.
        if (f & kTangents) {
            std::memcpy(v.tangent.data(), p, 3);
            v.bitangentZ = p[3];
            p += 4;
        }
    }
    if (f & kVertexColors) {
        v.color = {p[0], p[1], p[2], p[3]};
        p += 4;
    }
    // Four half-float weights take 8 bytes and four one-byte bone indices take 4, which gives the
    // 12 that AttributeSizes counts.
    if (f & kSkinned) {
        HalvesToFloats4(p, v.boneWeights.data());
        std::memcpy(v.boneIndices.data(), p + 8, 4);
        p += 12;
    }
    // The last field, so p needs no further step; a field added after it would need one.
    if (f & kEyeData) std::memcpy(&v.eyeData, p, 4);
}

// Mirrors DecodeVertex field by field. It must fill exactly RecordSize bytes, because
// WritePackedVertices steps its output by that amount and writes nothing between records.
template <class Flags>
inline void EncodeVertex(uint8_t* p, Flags f, bool fullPosition, const PackedVertex& v) {
    using namespace VertexFlags;
    if (f & kVertex) {
        if (fullPosition) {
            std::memcpy(p, &v.position, 12);
            std::memcpy(p + 12, &v.bitangentX, 4);
            p += 16;
        } else {
            const float q[4] = {v.position.x, v.position.y, v.position.z, v.bitangentX};
            FloatsToHalves4(q, p);
            p += 8;
        }
    }
    if (f & kUVs) {
        StoreHalf(p, v.uv.x);
        StoreHalf(p + 2, v.uv.y);
        p += 4;
    }
    if (f & kSecondUVs) {
        std::memcpy(p, v.secondUVs.data(), 4);
        p += 4;
    }
    if (f & kNormals) {
        std::memcpy(p, v.normal.data(), 3);
        p[3] = v.bitangentY;
        p += 4;
        if (f & kTangents) {
            std::memcpy(p, v.tangent.data(), 3);
            p[3] = v.bitangentZ;
            p += 4;
        }
    }
    if (f & kVertexColors) {
        p[0] = v.color.r;
        p[1] = v.color.g;
        p[2] = v.color.b;
        p[3] = v.color.a;
        p += 4;
    }
    if (f & kSkinned) {
        FloatsToHalves4(v.boneWeights.data(), p);
        std::memcpy(p + 8, v.boneIndices.data(), 4);
        p += 12;
    }
    if (f & kEyeData) std::memcpy(p, &v.eyeData, 4);
}

/// The flags a record's fields depend on (full precision is passed on its own).
constexpr uint16_t kRecordFlags = VertexFlags::kVertex | VertexFlags::kUVs | VertexFlags::kSecondUVs |
                                  VertexFlags::kNormals | VertexFlags::kTangents | VertexFlags::kVertexColors |
                                  VertexFlags::kSkinned | VertexFlags::kEyeData;

/// Calls `run(flags)` with the record flags of `f` fixed at compile time for the layouts
/// both editions' shapes mostly use (position, UVs and normals, with or without tangents,
/// colours and skinning), else as they are.
template <class Run>
void WithRecordFlags(uint16_t f, Run&& run) {
    using namespace VertexFlags;
    constexpr uint16_t kBase = kVertex | kUVs | kNormals;
    // Only the masked flags choose the case, so bits that do not affect a record, such as full
    // precision, do not push a common layout onto the slower path. The default passes f unmasked,
    // which is harmless because the coders test single flags. Each case must name the same flags
    // in its label and its FixedFlags.
    switch (f & kRecordFlags) {
        case kBase: return run(FixedFlags<kBase>{});
        case kBase | kTangents: return run(FixedFlags<kBase | kTangents>{});
        case kBase | kVertexColors: return run(FixedFlags<kBase | kVertexColors>{});
        case kBase | kTangents | kVertexColors: return run(FixedFlags<kBase | kTangents | kVertexColors>{});
        case kBase | kSkinned: return run(FixedFlags<kBase | kSkinned>{});
        case kBase | kTangents | kSkinned: return run(FixedFlags<kBase | kTangents | kSkinned>{});
        case kBase | kVertexColors | kSkinned: return run(FixedFlags<kBase | kVertexColors | kSkinned>{});
        case kBase | kTangents | kVertexColors | kSkinned:
            return run(FixedFlags<kBase | kTangents | kVertexColors | kSkinned>{});
        default: return run(f);
    }
}

/// `count` vectors stored as three half floats each.
void ReadHalfVectors(NiInStream& s, size_t count, std::vector<Vector3>& out) {
    out.clear();
    // Six bytes per vector, checked before the resize so that a count the input cannot hold
    // allocates nothing and leaves the list empty.
    if (!s.CanHold(count, 6)) return;
    out.resize(count);
    uint8_t b[6];
    for (Vector3& v : out) {
        if (!s.Read(b, 6)) return;
        v = {LoadHalf(b), LoadHalf(b + 2), LoadHalf(b + 4)};
    }
}

/// Exactly `count` vectors as half floats; missing entries are written as zero.
void WriteHalfVectors(NiOutStream& s, size_t count, const std::vector<Vector3>& in) {
    uint8_t b[6];
    for (size_t i = 0; i < count; ++i) {
        // The list may be shorter than the count already written to the file; padding it keeps the
        // data that follows in its place.
        const Vector3 v = i < in.size() ? in[i] : Vector3{};
        StoreHalf(b, v.x);
        StoreHalf(b + 2, v.y);
        StoreHalf(b + 4, v.z);
        s.Write(b, 6);
    }
}

}  // namespace

// For example, half-precision position, UVs, normals, tangents and skinning give 8 + 4 + 4 + 4 +
// 12 = 32 bytes.
uint32_t VertexDesc::RecordSize(bool fullPosition) const {
    uint32_t size = PositionSize(Flags(), fullPosition);
    for (uint32_t a : AttributeSizes(Flags())) size += a;
    return size;
}

// Rebuilds the size and offset nibbles from the flags, in units of 4 bytes. The low 40 bits are
// ten nibbles: record size, dynamic vertex size, then eight attribute offsets. With half-precision
// position, UVs, normals, tangents and skinning, nibbles 2, 4, 5 and 7 become 2, 3, 4 and 5, and
// nibble 0 becomes 32 / 4 = 8.
void VertexDesc::UpdateLayout(bool fullPosition) {
    // The dynamic size cannot be worked out from the flags, so it is saved across the clearing and
    // put back.
    const uint32_t dynamicSize = Nibble(1);
    desc &= ~uint64_t{0xFFFFFFFFFF};
    SetNibble(1, dynamicSize);
    uint32_t offset = PositionSize(Flags(), fullPosition);
    const auto sizes = AttributeSizes(Flags());
    for (int k = 0; k < 8; ++k) {
        // An absent attribute keeps offset zero and does not move the ones after it.
        if (sizes[k] == 0) continue;
        SetNibble(2 + k, offset / 4);
        offset += sizes[k];
    }
    SetNibble(0, offset / 4);
}

// Replaces `out` with `count` decoded records, or leaves it empty when the count is zero, the
// stream has already failed, or the sizes do not fit. Setting `generic` decodes with run-time
// flags only; the records come out the same.
void ReadPackedVertices(NiInStream& s, const VertexDesc& desc, bool fullPosition, size_t count,
                        std::vector<PackedVertex>& out, bool generic) {
    out.clear();
    if (count == 0 || s.Failed()) return;
    const uint32_t rec = desc.RecordSize(fullPosition);
    // A record size other than the flags' would read every later record out of step.
    if (desc.VertexSize() != rec) {
        s.Fail();
        return;
    }
    // A descriptor without record fields has size zero and takes no input, yet `out` still gets
    // `count` default records so that its length matches the vertex count.
    if (rec != 0 && !s.CanHold(count, rec)) return;
    out.resize(count);
    const uint16_t f = desc.Flags();
    // The whole run was checked above: decoded straight from the input.
    const uint8_t* in = s.Take(static_cast<size_t>(rec) * count);
    if (!in) return;
    // The lambda is generic so that it compiles once per flag type. It advances `in` by reference,
    // so it can run only once per call.
    const auto decode = [&](auto flags) {
        for (PackedVertex& v : out) {
            DecodeVertex(in, flags, fullPosition, v);
            in += rec;
        }
    };
    if (generic)
        decode(f);
    else
        WithRecordFlags(f, decode);
}

void WritePackedVertices(NiOutStream& s, const VertexDesc& desc, bool fullPosition,
                         std::span<const PackedVertex> vertices, bool generic) {
    // The size is recomputed from the flags and not read from the descriptor's size nibble, so the
    // caller has to write a descriptor whose layout agrees, as WriteGeometry does.
    const uint32_t rec = desc.RecordSize(fullPosition);
    const uint16_t f = desc.Flags();
    if (rec == 0 || vertices.empty()) return;
    // Encoded straight into the output, which grows once for the whole run.
    uint8_t* out = s.Extend(static_cast<size_t>(rec) * vertices.size());
    if (!out) return;  // a counting stream
    const auto encode = [&](auto flags) {
        for (const PackedVertex& v : vertices) {
            EncodeVertex(out, flags, fullPosition, v);
            out += rec;
        }
    };
    if (generic)
        encode(f);
    else
        WithRecordFlags(f, encode);
}

// ---------------------------------------------------------------------------------------
// Vertex removal and strips

VertexRemoval::VertexRemoval(const std::vector<uint16_t>& indices, uint32_t vertexLimit) {
    // Builds the map only up to the highest index removed; any vertex past its end has all count_
    // removed entries before it. Indices at or above the limit are ignored, order does not matter,
    // and a duplicate marks the same entry twice and counts once. For {1, 3, 3} with limit 5,
    // shift_ becomes {0, -1, 1, -1} and count_ is 2.
    int64_t highest = -1;
    for (uint16_t i : indices)
        if (i < vertexLimit) highest = std::max<int64_t>(highest, i);
    if (highest < 0) return;
    shift_.assign(static_cast<size_t>(highest) + 1, 0);
    for (uint16_t i : indices)
        if (i < vertexLimit) shift_[i] = -1;
    count_ = static_cast<uint32_t>(CountRemovedBefore(shift_));
}

// ---------------------------------------------------------------------------------------
// BSTriShape

BSTriShape::BSTriShape() {
    flags = 0x8000E;
    using namespace VertexFlags;
    vertexDesc.SetFlags(kVertex | kUVs | kNormals | kTangents | kSkinned);
}

// Works out every count and decision of a save in one place, so that the header numbers and the
// data after them cannot disagree. The cases are vertices kept in the skin partition, no geometry
// in the file, and geometry written here.
BSTriShape::FileCounts BSTriShape::CountsForWrite(const NiFileVersion& v) const {
    FileCounts c;
    const uint16_t vertexCount = static_cast<uint16_t>(std::min<size_t>(vertexData.size(), 0xFFFF));
    if (IsSkinned() && VerticesInPartition(v)) {
        // The vertices are written by the skin partition; only a dynamic shape keeps its
        // count here (its dynamic array follows).
        if (HasDynamicVertices()) c.numVertices = vertexCount;
        return c;
    }
    if (dataSize == 0) {
        // No vertex data in the file: nothing below is counted by these values.
        c.numTriangles = WideTriangleCount(v) ? numTriangles : std::min<uint32_t>(numTriangles, 0xFFFF);
        c.numVertices = vertexCount;
        return c;
    }
    const size_t maxTriangles = WideTriangleCount(v) ? std::numeric_limits<uint32_t>::max() : 0xFFFF;
    c.numVertices = vertexCount;
    c.numTriangles = static_cast<uint32_t>(std::min(triangles.size(), maxTriangles));
    // Multiplied in 64 bits so that large counts are clamped below and do not wrap. A triangle
    // takes three 16-bit indices, so 100 vertices of 32 bytes and 50 triangles give 3200 + 300 =
    // 3500.
    const uint64_t bytes =
        uint64_t{c.numVertices} * vertexDesc.RecordSize(FullPositionsAt(v)) + uint64_t{c.numTriangles} * 6;
    c.dataSize = static_cast<uint32_t>(std::min<uint64_t>(bytes, std::numeric_limits<uint32_t>::max()));
    c.writeVertices = c.dataSize != 0;
    c.writeTriangles = c.writeVertices && c.numTriangles != 0;
    return c;
}

// The descriptor and counts come first and size everything after them. The triangle count is 16 or
// 32 bits wide depending on the version, and WriteGeometry must make the same choice.
void BSTriShape::ReadGeometry(NiInStream& s) {
    const NiFileVersion& v = s.Version();
    s >> vertexDesc.desc;
    if (WideTriangleCount(v)) {
        s >> numTriangles;
    } else {
        uint16_t n = 0;
        s >> n;
        numTriangles = n;
    }
    s >> numVertices >> dataSize;
    vertexData.clear();
    triangles.clear();
    // Stops before any list is sized from counts that may not have been read.
    if (s.Failed()) return;
    if (dataSize != 0) {
        ReadPackedVertices(s, vertexDesc, FullPositionsAt(v), numVertices, vertexData);
        if (numTriangles != 0) {
            NiReader io(s);
            io.Array(numTriangles, triangles);
        }
    } else {
        // The records live elsewhere (the skin partition); keep one per counted vertex.
        vertexData.assign(numVertices, PackedVertex{});
    }
    if (IsSpecialEditionForm(v)) {
        s >> particleDataSize;
        // The value is used only as a present-or-absent test; the lengths of the three lists come
        // from the shape's vertex and triangle counts.
        if (particleDataSize != 0) {
            ReadHalfVectors(s, numVertices, particleVertices);
            ReadHalfVectors(s, numVertices, particleNormals);
            NiReader io(s);
            io.Array(numTriangles, particleTriangles);
        }
    }
}

void BSTriShape::WriteGeometry(NiOutStream& s) {
    const NiFileVersion& v = s.Version();
    const FileCounts c = CountsForWrite(v);
    // The counts are 16 bits here (triangles too, before stream 130): more than they hold
    // fails the save rather than cutting the shape.
    if (vertexData.size() > 0xFFFF && (c.writeVertices || c.numVertices))
        s.Fail(std::to_string(vertexData.size()) + " vertices, more than a 16-bit count holds (65535)");
    if (c.writeTriangles && triangles.size() > c.numTriangles)
        s.Fail(std::to_string(triangles.size()) + " triangles, more than a 16-bit count holds (65535)");
    const bool full = FullPositionsAt(v);
    // A descriptor whose record size no longer matches its flags (a flag changed without
    // UpdateVertexDescriptor) is written with the layout of the records that follow.
    VertexDesc desc = vertexDesc;
    // The layout is recomputed on the copy, so saving leaves the shape's own descriptor unchanged.
    if (c.writeVertices && desc.VertexSize() != desc.RecordSize(full)) desc.UpdateLayout(full);
    s << desc.desc;
    if (WideTriangleCount(v)) {
        s << c.numTriangles;
    } else {
        s << static_cast<uint16_t>(c.numTriangles);
    }
    s << c.numVertices << c.dataSize;
    // The span is cut to the count just written, so the number of records always matches the
    // header.
    if (c.writeVertices) WritePackedVertices(s, desc, full, std::span(vertexData).first(c.numVertices));
    if (c.writeTriangles) s.Write(triangles.data(), size_t{c.numTriangles} * sizeof(Triangle));
    if (IsSpecialEditionForm(v)) {
        s << particleDataSize;
        if (particleDataSize != 0) {
            // The particle lists are counted by the vertex and triangle counts above.
            WriteHalfVectors(s, c.numVertices, particleVertices);
            WriteHalfVectors(s, c.numVertices, particleNormals);
            NiWriter io(s);
            io.Array(c.numTriangles, particleTriangles);
        }
    }
}

// Enabling sizes vertexData from numVertices, so the count has to be set first. Disabling drops
// the records and turns off the attributes that would describe them, but leaves the triangles in
// place.
void BSTriShape::SetVertices(bool enable) {
    if (enable) {
        vertexDesc.SetFlag(VertexFlags::kVertex, true);
        vertexData.resize(numVertices);
        return;
    }
    vertexDesc.SetFlag(VertexFlags::kVertex, false);
    vertexData.clear();
    numVertices = 0;
    SetUVs(false);
    SetNormals(false);
    SetTangents(false);
    SetVertexColors(false);
    SetSkinned(false);
}

void BSTriShape::SetVertexColors(bool enable) {
    // White is filled in only when colours go from off to on, so enabling them again keeps
    // existing colours. The test must come before the flag is set.
    if (enable && !HasVertexColors())
        for (PackedVertex& v : vertexData) v.color = {255, 255, 255, 255};
    vertexDesc.SetFlag(VertexFlags::kVertexColors, enable);
}

// dataSize is not touched here and follows at the next UpdateVertexDescriptor.
void BSTriShape::SetTriangles(const std::vector<Triangle>& list) {
    triangles = list;
    numTriangles = static_cast<uint32_t>(triangles.size());
}

void BSTriShape::UpdateBounds() { bounds = BoundingSphereFromPoints(GetPositions()); }

// Refills a member list from the packed records at each call. The reference shows later edits only
// after another call, and changes made through the list's members do not reach vertexData. The
// normal, UV and colour getters work the same way, but answer null when the shape lacks that
// attribute.
const std::vector<Vector3>& BSTriShape::GetPositions() {
    rawPositions.resize(vertexData.size());
    for (size_t i = 0; i < vertexData.size(); ++i) rawPositions[i] = vertexData[i].position;
    return rawPositions;
}

const std::vector<Vector3>* BSTriShape::GetNormals() {
    if (!HasNormals()) return nullptr;
    rawNormals.resize(vertexData.size());
    for (size_t i = 0; i < vertexData.size(); ++i) {
        const auto& n = vertexData[i].normal;
        rawNormals[i] = {ByteToUnit(n[0]), ByteToUnit(n[1]), ByteToUnit(n[2])};
    }
    return &rawNormals;
}

const std::vector<Vector2>* BSTriShape::GetUVs() {
    if (!HasUVs()) return nullptr;
    rawUVs.resize(vertexData.size());
    for (size_t i = 0; i < vertexData.size(); ++i) rawUVs[i] = vertexData[i].uv;
    return &rawUVs;
}

const std::vector<Color4>* BSTriShape::GetColors() {
    if (!HasVertexColors()) return nullptr;
    rawColors.resize(vertexData.size());
    for (size_t i = 0; i < vertexData.size(); ++i) {
        const ByteColor4& c = vertexData[i].color;
        rawColors[i] = {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f};
    }
    return &rawColors;
}

// Turns the attribute on, then packs as many normals as both lists have. With a shorter list the
// remaining vertices keep their earlier bytes. Packing to bytes rounds, so GetNormals returns
// values slightly different from those given.
void BSTriShape::SetNormals(const std::vector<Vector3>& list) {
    SetNormals(true);
    rawNormals = list;
    const size_t n = std::min(list.size(), vertexData.size());
    for (size_t i = 0; i < n; ++i)
        vertexData[i].normal = {UnitToByte(list[i].x), UnitToByte(list[i].y), UnitToByte(list[i].z)};
}

void BSTriShape::RecalcNormals(bool smooth, float smoothThreshold) {
    // A packed shape's normals are computed with its positions mapped to
    // (-0.1 x, 0.1 z, 0.1 y), as this program has always computed them. The scale is what
    // changes the result: the seam search's tolerance applies to the mapped positions, so
    // two vertices of a packed shape are one position when they are within ten times
    // kCoincidentTolerance in the shape's own units. The rest of the map (x flipped, y and
    // z swapped) is a rotation that is its own inverse, so the old normals go in through it
    // and the new ones come back through it unchanged in direction.
    const auto toSmoothingSpace = [](const Vector3& p) { return Vector3{-0.1f * p.x, 0.1f * p.z, 0.1f * p.y}; };
    // For example, (1, 2, 3) becomes (-1, 3, 2), and a second pass gives (1, 2, 3) again.
    const auto rotate = [](const Vector3& n) { return Vector3{-n.x, n.z, n.y}; };
    const size_t n = vertexData.size();
    const bool hadNormals = HasNormals();
    // `normals` carries the old normals in and the new ones out; without old normals it goes in as
    // zero vectors.
    std::vector<Vector3> positions(n), normals(n);
    for (size_t i = 0; i < n; ++i) {
        const PackedVertex& v = vertexData[i];
        positions[i] = toSmoothingSpace(v.position);
        if (hadNormals)
            normals[i] = rotate({ByteToUnit(v.normal[0]), ByteToUnit(v.normal[1]), ByteToUnit(v.normal[2])});
    }
    CalcSmoothNormals(positions, triangles, normals, smoothThreshold, smooth);
    for (Vector3& m : normals) m = rotate(m);
    // Only the normals change here; tangents computed from the old ones stay until CalcTangents
    // runs again.
    SetNormals(normals);
}

// Does nothing unless the shape has both normals and UVs, which are needed to orient a tangent
// frame. GetNormals and GetUVs cannot answer null after this test, so they are dereferenced
// directly below.
void BSTriShape::CalcTangents() {
    if (!HasNormals() || !HasUVs()) return;
    const std::vector<Vector3> positions = GetPositions();
    const std::vector<Vector3> normals = *GetNormals();
    const std::vector<Vector2> uvs = *GetUVs();
    SetTangents(true);
    CalcTangentFrames(positions, normals, uvs, triangles, rawTangents, rawBitangents);
    for (size_t i = 0; i < vertexData.size(); ++i) {
        PackedVertex& v = vertexData[i];
        const Vector3& t = rawTangents[i];
        const Vector3& b = rawBitangents[i];
        v.tangent = {UnitToByte(t.x), UnitToByte(t.y), UnitToByte(t.z)};
        // The bitangent's x stays a float because the record stores it beside the position, while
        // y and z share the byte groups of the normal and tangent.
        v.bitangentX = b.x;
        v.bitangentY = UnitToByte(b.y);
        v.bitangentZ = UnitToByte(b.z);
    }
}

void BSTriShape::UpdateVertexDescriptor(const NiFileVersion& version) {
    // A dynamic vertex is four floats, 16 bytes, so its nibble is 4 in units of 4 bytes.
    // UpdateLayout preserves this nibble.
    vertexDesc.SetNibble(1, HasDynamicVertices() ? 4 : 0);
    vertexDesc.UpdateLayout(FullPositionsAt(version));
    // Must follow UpdateLayout, which sets the VertexSize used here. It relies on numVertices and
    // numTriangles matching the lists.
    dataSize = numVertices * vertexDesc.VertexSize() + numTriangles * 6;
}

void BSTriShape::Create(const std::vector<Vector3>* positions, const std::vector<Triangle>* tris,
                        const std::vector<Vector2>* uvs, const std::vector<Vector3>* normals,
                        ShapeCreateExtras extras) {
    flags = 14;
    const size_t count = positions ? positions->size() : 0;
    // The count is 16 bits, so 65535 vertices are the most a shape takes. With 65536 or more it
    // becomes an empty shape, and its triangles are dropped below too.
    numVertices = count < 0x10000 ? static_cast<uint16_t>(count) : 0;
    // A UV list of the wrong length turns UVs off, whereas a null one leaves the flag alone and
    // the coordinates at their defaults.
    const bool uvsMatch = uvs && uvs->size() == numVertices;
    if (uvs && !uvsMatch) SetUVs(false);
    vertexData.assign(numVertices, PackedVertex{});
    for (size_t i = 0; i < numVertices; ++i) {
        PackedVertex& v = vertexData[i];
        v.position = (*positions)[i];
        if (uvsMatch) v.uv = (*uvs)[i];
        v.color = {255, 255, 255, 255};
    }
    if (numVertices != 0 && tris) {
        triangles = *tris;
    } else {
        triangles.clear();
    }
    numTriangles = static_cast<uint32_t>(triangles.size());
    if (extras.bounds) {
        UpdateBounds();
    } else {
        bounds = {};
    }
    // Normals of the wrong length count as none, and tangents go with them because a record cannot
    // hold tangents alone.
    if (normals && normals->size() == numVertices) {
        SetNormals(*normals);
        if (extras.tangents) {
            CalcTangents();
        } else {
            SetTangents(false);
        }
    } else {
        SetNormals(false);
        SetTangents(false);
    }
}

// Removes the vertices, drops each triangle that used one and renumbers the rest. With vertex 1
// removed, triangle (0, 2, 3) becomes (0, 1, 2) and (0, 1, 2) is dropped. The erased triangles'
// old indices stay in deletedTriangles for subclasses; it is cleared first, so a call that removes
// nothing leaves it empty.
void BSTriShape::RemoveVertices(const std::vector<uint16_t>& sortedIndices) {
    deletedTriangles.clear();
    const size_t oldCount = vertexData.size();
    // Built from the old count before any list shrinks, since all the lists are still numbered by
    // it.
    const VertexRemoval map(sortedIndices, static_cast<uint32_t>(oldCount));
    if (map.Empty()) return;
    map.EraseFrom(vertexData);
    numVertices = static_cast<uint16_t>(vertexData.size());
    // Particle lists run parallel to the vertices and triangles; keep them in step.
    if (particleVertices.size() == oldCount) map.EraseFrom(particleVertices);
    if (particleNormals.size() == oldCount) map.EraseFrom(particleNormals);

    // Erased triangles are recorded from the last to the first (highest index first).
    size_t kept = 0;
    // This pass only records. It remaps a copy, so the compacting pass below still sees the
    // original indices and does not shift any triangle twice.
    for (size_t i = triangles.size(); i-- > 0;)
        if (Triangle t = triangles[i]; !map.Remap(t)) deletedTriangles.push_back(static_cast<uint32_t>(i));
    for (size_t i = 0; i < triangles.size(); ++i) {
        Triangle t = triangles[i];
        if (map.Remap(t)) triangles[kept++] = t;
    }
    triangles.resize(kept);
    const uint32_t erased = static_cast<uint32_t>(deletedTriangles.size());
    // Lowered by the number erased and not set to the list's size, because a shape read without
    // geometry has an empty list but keeps the file's triangle count.
    numTriangles = numTriangles > erased ? numTriangles - erased : 0;

    kept = 0;
    for (size_t i = 0; i < particleTriangles.size(); ++i) {
        Triangle t = particleTriangles[i];
        if (map.Remap(t)) particleTriangles[kept++] = t;
    }
    particleTriangles.resize(kept);
}

// ---------------------------------------------------------------------------------------
// Subclasses

namespace {

/// Lowers `count` by one for each erased triangle inside [start/3, start/3 + count).
void DropErased(const std::vector<uint32_t>& erasedHighestFirst, uint32_t startIndex, uint32_t& count) {
    // startIndex counts indices, three per triangle. The erased list must run from highest to
    // lowest because the range shrinks at its end as it goes. Start 6 and count 3 cover triangles
    // 2 to 4; erasing 4 and then 2 leaves 1. In the other order, erasing 2 would shrink the range
    // to 2 and 3, and 4 would be missed.
    const uint64_t first = startIndex / 3;
    for (uint32_t t : erasedHighestFirst)
        if (count > 0 && t >= first && t < first + count) --count;
}

}  // namespace

void BSSubIndexTriShape::RemoveVertices(const std::vector<uint16_t>& sortedIndices) {
    // Runs first because it fills deletedTriangles. Those are old triangle numbers, so every count
    // is lowered while the start indices are still the old ones, and the starts move only
    // afterwards.
    BSTriShape::RemoveVertices(sortedIndices);
    const auto& erased = deletedTriangles;
    if (erased.empty()) return;
    const uint32_t n = static_cast<uint32_t>(erased.size());
    numPrimitives = numPrimitives > n ? numPrimitives - n : 0;
    for (BSSubIndexSegment& seg : segments) {
        DropErased(erased, seg.startIndex, seg.numPrimitives);
        for (BSSubIndexSubSegment& sub : seg.subSegments) DropErased(erased, sub.startIndex, sub.numPrimitives);
    }
    for (BSGeometrySegment& seg : segmentsSSE) DropErased(erased, seg.startIndex, seg.numPrimitives);

    // Make the runs contiguous again.
    for (size_t i = 0; i < segments.size(); ++i) {
        BSSubIndexSegment& seg = segments[i];
        // The first segment keeps its start, and each later one begins where the previous ends: a
        // segment at 0 with 8 triangles left puts the next at 24. A segment's start must be set
        // before its sub-segments, since the first of them copies it.
        if (i > 0) segments[i].startIndex = segments[i - 1].startIndex + 3 * segments[i - 1].numPrimitives;
        for (size_t j = 0; j < seg.subSegments.size(); ++j) {
            auto& sub = seg.subSegments;
            sub[j].startIndex = j == 0 ? seg.startIndex : sub[j - 1].startIndex + 3 * sub[j - 1].numPrimitives;
        }
    }
    for (size_t i = 1; i < segmentsSSE.size(); ++i)
        segmentsSSE[i].startIndex = segmentsSSE[i - 1].startIndex + 3 * segmentsSSE[i - 1].numPrimitives;
}

void BSSubIndexTriShape::Create(const std::vector<Vector3>* positions, const std::vector<Triangle>* tris,
                                const std::vector<Vector2>* uvs, const std::vector<Vector3>* normals,
                                ShapeCreateExtras extras) {
    BSTriShape::Create(positions, tris, uvs, normals, extras);
    SetSkinned(true);
    numPrimitives = numTriangles;
    segments.assign(4, BSSubIndexSegment{});
    for (BSSubIndexSegment& seg : segments) seg.parentArrayIndex = 0xFFFFFFFF;
    // The last of the four segments takes all the triangles, so the segment counts add up to
    // numPrimitives.
    segments[3].numPrimitives = numTriangles;
    numSegments = 4;
    totalSegments = 4;
    segmentData = {};
    segmentsSSE.clear();
    numSegmentsSSE = 0;
}

// All remaining triangles are assigned to the last size, so the earlier split between the three is
// lost. This happens even when no vertex was removed.
void BSMeshLODTriShape::RemoveVertices(const std::vector<uint16_t>& sortedIndices) {
    BSTriShape::RemoveVertices(sortedIndices);
    lodSize0 = 0;
    lodSize1 = 0;
    lodSize2 = numTriangles;
}

BSDynamicTriShape::BSDynamicTriShape() {
    // The packed record of a dynamic shape carries no position; positions go in dynamicData
    // instead. PositionSize therefore answers zero whatever the precision.
    vertexDesc.SetFlag(VertexFlags::kVertex, false);
    vertexDesc.SetFlag(VertexFlags::kFullPrecision, true);
}

void BSDynamicTriShape::RemoveVertices(const std::vector<uint16_t>& sortedIndices) {
    // Taken before the base call, which shrinks vertexData; afterwards the limit would be too low
    // and the highest indices would be ignored.
    const VertexRemoval map(sortedIndices, static_cast<uint32_t>(vertexData.size()));
    BSTriShape::RemoveVertices(sortedIndices);
    map.EraseFrom(dynamicData);
    dynamicDataSize = static_cast<uint32_t>(16 * dynamicData.size());
}

void BSDynamicTriShape::Create(const std::vector<Vector3>* positions, const std::vector<Triangle>* tris,
                               const std::vector<Vector2>* uvs, const std::vector<Vector3>* normals,
                               ShapeCreateExtras extras) {
    BSTriShape::Create(positions, tris, uvs, normals, extras);
    // One dynamic vertex per created vertex (none when the shape came out empty).
    dynamicData.resize(vertexData.size());
    for (size_t i = 0; i < vertexData.size(); ++i) {
        const Vector3& p = vertexData[i].position;
        // The fourth component starts at zero; CalcDynamicData is what puts the bitangent's x
        // there.
        dynamicData[i] = {p.x, p.y, p.z, 0.0f};
    }
    dynamicDataSize = static_cast<uint32_t>(16 * dynamicData.size());
}

// Copies from the packed vertices to the dynamic ones, so it has to run again after positions or
// tangents change, and it overwrites edits made only in dynamicData.
void BSDynamicTriShape::CalcDynamicData() {
    dynamicData.resize(vertexData.size());
    for (size_t i = 0; i < vertexData.size(); ++i) {
        PackedVertex& v = vertexData[i];
        dynamicData[i] = {v.position.x, v.position.y, v.position.z, v.bitangentX};
        // Tells the two sides of the model apart by the sign of x: a vertex at x = 2 gets 1, while
        // one at x = -2 or exactly 0 gets 0.
        v.eyeData = v.position.x > 0.0f ? 1.0f : 0.0f;
    }
    dynamicDataSize = static_cast<uint32_t>(16 * dynamicData.size());
}

void RegisterShapeBlocks(NiFactoryRegistry& r) {
    r.Add<BSTriShape, BSSubIndexTriShape, BSMeshLODTriShape, BSDynamicTriShape>();
}

}  // namespace kelvane
