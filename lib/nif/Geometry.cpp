/*
 * Edits legacy geometry: switches vertex parts on and off, builds a mesh from arrays, recomputes
 * normals and tangents, and deletes vertices. The data classes hold the arrays together with the
 * counts and flags that describe them, while the shape classes forward reads and edits to the data
 * block linked to them. A deletion starts in RemoveVertexEntries, which compacts the per-vertex
 * arrays and returns a map; the triangle, strip and line code then uses that map to drop or
 * renumber what depended on the old vertices. Normals and tangents go through two shared helpers
 * that take a triangle list, so strips are unrolled first.
 */
#include "nif/Geometry.h"

#include <span>

#include "geometry/Miniball.h"
#include "geometry/SmoothNormals.h"
#include "geometry/Strips.h"
#include "geometry/TangentSpace.h"
#include "nif/Factory.h"

namespace kelvane {
namespace {

// The largest value of a 16-bit count; vertex, triangle, strip and strip length limits are checked
// against it.
constexpr size_t kMaxCount16 = 0xFFFF;

// A negative map entry marks a removed vertex; an index past the map counts as kept.
bool IsRemoved(uint16_t index, const std::vector<int32_t>& map) { return index < map.size() && map[index] < 0; }

/// The new index of a kept vertex. An index past the map (already out of range before the
/// removal) is left as it was rather than guessed at.
uint16_t Lowered(uint16_t index, const std::vector<int32_t>& map) {
    // A kept vertex's entry is the number of removed vertices before it. Removing 1 and 3 of five
    // vertices gives the map 0, -1, 1, -1, 2, so index 4 becomes 2. Ask IsRemoved first: the -1 of
    // a removed vertex would raise the index instead.
    return index < map.size() ? static_cast<uint16_t>(index - map[index]) : index;
}

/// Drops the entries of removed vertices, keeping the order of the rest. Entries past the
/// map (an array longer than the vertex count) are kept.
template <class T>
void EraseRemoved(std::vector<T>& v, const std::vector<int32_t>& map) {
    // Compacts in place: the write position never passes the read position, so no entry is
    // overwritten before it is read. Equal positions are skipped to avoid moving an element onto
    // itself.
    size_t w = 0;
    for (size_t r = 0; r < v.size(); ++r) {
        if (r < map.size() && map[r] < 0) continue;
        if (w != r) v[w] = std::move(v[r]);
        ++w;
    }
    v.resize(w);
}

// Stops at zero instead of wrapping, because a count read from a file may be smaller than the
// number of entries removed from its array.
template <class T>
T SaturatingSub(T value, uint64_t amount) {
    return value > amount ? static_cast<T>(value - amount) : T{0};
}

}  // namespace

// ---------------------------------------------------------------------------------------
// NiGeometryData

std::vector<int32_t> NiGeometryData::RemoveVertexEntries(const std::vector<uint16_t>& sortedIndices) {
    // Returns the removal map, or an empty one when nothing was removed, which callers take as the
    // sign to leave their own indices alone. The map covers the old vertex count, so it must be
    // built before numVertices changes.
    const size_t count = numVertices;
    std::vector<int32_t> map(count, 0);
    size_t removed = 0;
    for (uint16_t i : sortedIndices) {
        // Out-of-range indices are ignored and a repeated one counts once: {2, 2, 9} on five
        // vertices removes one vertex. The marking does not depend on the order of the list.
        if (i < count && map[i] == 0) {
            map[i] = -1;
            ++removed;
        }
    }
    if (removed == 0) return {};
    // Until here kept entries are all 0; this step turns them into the offsets that Lowered
    // subtracts, leaving the removed ones negative.
    CountRemovedBefore(map);
    EraseRemoved(vertices, map);
    EraseRemoved(normals, map);
    EraseRemoved(tangents, map);
    EraseRemoved(bitangents, map);
    EraseRemoved(vertexColors, map);
    for (auto& set : uvSets) EraseRemoved(set, map);
    numVertices = static_cast<uint16_t>(count - removed);
    return map;
}

// The plain data block has no indices to renumber, so the map is dropped; classes that do have
// some override this and use it.
void NiGeometryData::RemoveVertices(const std::vector<uint16_t>& sortedIndices) { RemoveVertexEntries(sortedIndices); }

// Switching off also empties the arrays that run parallel to the vertices and sets the count to
// zero, so switching on again later gives empty arrays, not the old size.
void NiGeometryData::SetVertices(bool on) {
    hasVertices = on ? 1 : 0;
    if (on) {
        vertices.resize(numVertices);
        return;
    }
    vertices.clear();
    numVertices = 0;
    hasNormals = 0;
    normals.clear();
    vertexColors.clear();
    uvSets.clear();
    tangents.clear();
    bitangents.clear();
    vectorFlags &= static_cast<uint16_t>(~(VectorFlags::kUV | VectorFlags::kTangentMask));
}

// Switching on leaves exactly one UV set: a first set keeps its values and is fitted to the vertex
// count, and further sets are dropped.
void NiGeometryData::SetUVs(bool on) {
    if (on) {
        vectorFlags |= VectorFlags::kUV;
        uvSets.resize(1);
        uvSets[0].resize(numVertices);
    } else {
        vectorFlags &= static_cast<uint16_t>(~VectorFlags::kUV);
        uvSets.clear();
    }
}

void NiGeometryData::SetNormals(bool on) {
    hasNormals = on ? 1 : 0;
    if (on) {
        normals.resize(numVertices);
    } else {
        normals.clear();
    }
}

void NiGeometryData::SetTangents(bool on) {
    if (on) {
        // Tangents and bitangents share this one flag, so both arrays are sized and cleared
        // together.
        vectorFlags |= VectorFlags::kTangent;
        tangents.resize(numVertices);
        bitangents.resize(numVertices);
    } else {
        // Any of the four tangent bits makes the file carry tangents, so all go.
        vectorFlags &= static_cast<uint16_t>(~VectorFlags::kTangentMask);
        tangents.clear();
        bitangents.clear();
    }
}

void NiGeometryData::SetVertexColors(bool on) {
    hasVertexColors = on ? 1 : 0;
    if (on) {
        // Only entries added by the resize become opaque white; colours already present stay.
        vertexColors.resize(numVertices, Color4{1.0f, 1.0f, 1.0f, 1.0f});
    } else {
        vertexColors.clear();
    }
}

// Rebuilds the block from optional arrays. UVs and normals are taken only when their length equals
// the vertex count: 99 UVs for 100 vertices are ignored. 65535 vertices fit, while 65536 give an
// empty block.
void NiGeometryData::Create(const std::vector<Vector3>* verts, const std::vector<Triangle>* tris,
                            const std::vector<Vector2>* uvs, const std::vector<Vector3>* norms) {
    const size_t count = verts ? verts->size() : 0;
    // A count the file cannot hold makes an empty block, not arrays its count disagrees with.
    numVertices = count <= kMaxCount16 ? static_cast<uint16_t>(count) : 0;
    hasVertices = 1;
    if (numVertices != 0) {
        vertices.assign(verts->begin(), verts->end());
    } else {
        vertices.clear();
    }
    bounds = BoundingSphereFromPoints(vertices);
    vectorFlags = 0;
    uvSets.clear();
    tangents.clear();
    bitangents.clear();
    if (uvs && uvs->size() == numVertices) {
        uvSets.push_back(*uvs);
        // The tangent flag is set ahead of time with the UVs and taken back below when there are
        // no normals, since a tangent frame needs both.
        if (numVertices != 0) vectorFlags = VectorFlags::kUV | VectorFlags::kTangent;
    }
    const bool withNormals = norms && norms->size() == numVertices;
    if (withNormals) {
        hasNormals = 1;
        normals = *norms;
    } else {
        hasNormals = 0;
        normals.clear();
        vectorFlags &= static_cast<uint16_t>(~VectorFlags::kTangent);
    }
    // The triangles go in before the tangents, which are computed from them.
    StoreCreatedTriangles(tris);
    if (withNormals) CalcTangentSpace();
}

// There are no triangles at this level to compute from, so the array is only switched on and
// sized; the triangle and strip classes compute real values.
void NiGeometryData::RecalcNormals(bool, float) { SetNormals(true); }

void NiGeometryData::CalcTangentSpace() {
    vectorFlags |= VectorFlags::kTangent;
    tangents.resize(numVertices);
    bitangents.resize(numVertices);
}

// Does nothing unless normals are already switched on, so a caller that wants new ones calls
// SetNormals(true) first.
void NiGeometryData::RecalcNormalsFrom(const std::vector<Triangle>& tris, bool smooth, float smoothThreshold) {
    if (!hasNormals) return;
    // The array can be shorter than the count when a block states vertices it does not store; the
    // smaller of the two keeps the span inside the array.
    const size_t count = std::min<size_t>(vertices.size(), numVertices);
    const std::span<const Vector3> positions(vertices.data(), count);
    // Sized to the positions for the computation, then back to the count the file writes.
    normals.resize(count);
    CalcSmoothNormals(positions, tris, normals, smoothThreshold, smooth);
    normals.resize(numVertices);
}

void NiGeometryData::CalcTangentFrom(const std::vector<Triangle>& tris) {
    // Without normals or the UV flag, existing tangents and their flag stay as they were.
    if (!hasNormals || !(vectorFlags & VectorFlags::kUV)) return;
    vectorFlags |= VectorFlags::kTangent;
    const size_t count = std::min<size_t>(vertices.size(), numVertices);
    const std::span<const Vector3> positions(vertices.data(), count);
    // Stays an empty span when the flag is set but no UV set is held.
    std::span<const Vector2> uvs;
    if (!uvSets.empty()) uvs = uvSets[0];
    CalcTangentFrames(positions, normals, uvs, tris, tangents, bitangents);
    // Without stored vertices there are fewer positions than the count the file writes.
    tangents.resize(numVertices);
    bitangents.resize(numVertices);
}

void NiTriBasedGeomData::StoreCreatedTriangles(const std::vector<Triangle>* tris) {
    const size_t count = tris ? tris->size() : 0;
    // Too many triangles, or a mesh without vertices, gives a count of zero rather than a cut-off
    // list.
    numTriangles = (count <= kMaxCount16 && numVertices != 0) ? static_cast<uint16_t>(count) : 0;
}

// ---------------------------------------------------------------------------------------
// NiTriShapeData

bool NiTriShapeData::GetTriangles(std::vector<Triangle>& out) const {
    // The array is copied even when the flag is off, so the answer, not the size of the list,
    // tells whether the block has triangles.
    out = triangles;
    return hasTriangles != 0;
}

void NiTriShapeData::SetTriangles(const std::vector<Triangle>& tris) {
    // An oversized list is cut to its first 65535 triangles here, whereas StoreCreatedTriangles
    // keeps none of it.
    const size_t count = std::min(tris.size(), kMaxCount16);
    hasTriangles = 1;
    triangles.assign(tris.begin(), tris.begin() + static_cast<std::ptrdiff_t>(count));
    numTriangles = static_cast<uint16_t>(count);
    numTrianglePoints = 3u * static_cast<uint32_t>(count);
}

void NiTriShapeData::StoreCreatedTriangles(const std::vector<Triangle>* tris) {
    NiTriBasedGeomData::StoreCreatedTriangles(tris);
    // A count above zero also proves that tris is not null, because the base step gives zero for a
    // null list; that makes the dereference below valid.
    if (numTriangles != 0) {
        hasTriangles = 1;
        numTrianglePoints = 3u * numTriangles;
        triangles.assign(tris->begin(), tris->end());
    } else {
        hasTriangles = 0;
        numTrianglePoints = 0;
        triangles.clear();
    }
    numMatchGroups = 0;
}

void NiTriShapeData::RecalcNormals(bool smooth, float smoothThreshold) {
    RecalcNormalsFrom(triangles, smooth, smoothThreshold);
}

void NiTriShapeData::CalcTangentSpace() { CalcTangentFrom(triangles); }

// Drops each triangle that has a removed corner and renumbers the others in order. Removing vertex
// 1 from {0, 1, 2} and {0, 2, 3} leaves one triangle, {0, 1, 2}, which is the old second one.
void NiTriShapeData::RemoveTriangles(const std::vector<int32_t>& map) {
    size_t w = 0;
    for (const Triangle& t : triangles) {
        if (IsRemoved(t.p1, map) || IsRemoved(t.p2, map) || IsRemoved(t.p3, map)) continue;
        triangles[w++] = {Lowered(t.p1, map), Lowered(t.p2, map), Lowered(t.p3, map)};
    }
    const size_t erased = triangles.size() - w;
    triangles.resize(w);
    // The stored counts are lowered by what went, not set to the array size, so a count that
    // disagreed with the array beforehand is not silently corrected.
    numTriangles = SaturatingSub(numTriangles, erased);
    numTrianglePoints = SaturatingSub(numTrianglePoints, 3ull * erased);
}

void NiTriShapeData::RemoveVertices(const std::vector<uint16_t>& sortedIndices) {
    // RemoveVertexEntries runs first because the triangles can only be renumbered with its map.
    const std::vector<int32_t> map = RemoveVertexEntries(sortedIndices);
    if (!map.empty()) RemoveTriangles(map);
}

// ---------------------------------------------------------------------------------------
// NiTriStripsData

uint32_t NiTriStripsData::GetNumTriangles() const {
    // Counts the faces with three different corners, not the stored numTriangles, which after a
    // removal also includes degenerate ones. The strip 0 1 2 2 3 has three windows but only one
    // such face.
    if (!hasPoints) return 0;
    uint32_t count = 0;
    for (const auto& strip : points) {
        // Adding 2 to k, rather than subtracting it from the unsigned size, keeps strips shorter
        // than three points from wrapping around.
        for (size_t k = 0; k + 2 < strip.size(); ++k) {
            const uint16_t a = strip[k], b = strip[k + 1], c = strip[k + 2];
            if (a != b && b != c && a != c) ++count;
        }
    }
    return count;
}

bool NiTriStripsData::GetTriangles(std::vector<Triangle>& out) const {
    // Cleared before the check, so a block without points hands back an empty list along with
    // false.
    out.clear();
    if (!hasPoints) return false;
    out = StripsToTriangles(points);
    return true;
}

void NiTriStripsData::RecalcNormals(bool smooth, float smoothThreshold) {
    std::vector<Triangle> tris;
    // The answer can be ignored: without points the list is empty, and the helper then runs over
    // no triangles.
    GetTriangles(tris);
    RecalcNormalsFrom(tris, smooth, smoothThreshold);
}

void NiTriStripsData::CalcTangentSpace() {
    std::vector<Triangle> tris;
    GetTriangles(tris);
    CalcTangentFrom(tris);
}

void NiTriStripsData::RemoveVertices(const std::vector<uint16_t>& sortedIndices) {
    const std::vector<int32_t> map = RemoveVertexEntries(sortedIndices);
    if (map.empty() || !hasPoints) return;

    // A strip triangle survives when its three consecutive points do, so what is left of a
    // strip is its runs of kept points. Erasing points in place instead would join the
    // points on either side into faces the mesh never had and flip the winding of the
    // rest. The runs of one strip are joined again by repeating the last point of one run
    // and the first of the next, which only adds degenerate triangles; one more repeat
    // puts each run on the parity it had, so every kept triangle keeps its winding.
    std::vector<std::vector<uint16_t>> result;
    result.reserve(points.size());
    for (const auto& strip : points) {
        std::vector<uint16_t> joined;
        const size_t n = strip.size();
        size_t s = 0;
        while (s < n) {
            if (IsRemoved(strip[s], map)) {
                ++s;
                continue;
            }
            // Here s to e is a run of kept points in old strip positions; the parity of s decides
            // the winding of its first triangle.
            size_t e = s;
            while (e < n && !IsRemoved(strip[e], map)) ++e;
            const size_t runLength = e - s;
            // One or two points form no triangle, so shorter runs vanish.
            if (runLength >= 3) {
                const uint16_t first = Lowered(strip[s], map);
                if (!joined.empty()) {
                    // Where the run would start after the two joining points. For strip 0 1 2 3 4
                    // 5 6 without vertex 3, the second run starts at old position 4, but at is 5,
                    // so one pad is needed. The result is 0 1 2 2 3 3 3 4 5, with the run at the
                    // even position 6.
                    const size_t at = joined.size() + 2;
                    const size_t pad = (at % 2 != s % 2) ? 1 : 0;
                    if (at + pad + runLength > kMaxCount16) {
                        // The joined strip would outgrow its 16-bit length: start another.
                        result.push_back(std::move(joined));
                        // A moved-from vector has no guaranteed content, so it is emptied
                        // explicitly before reuse.
                        joined.clear();
                    } else {
                        const uint16_t last = joined.back();
                        joined.push_back(last);
                        joined.push_back(first);
                    }
                }
                // This also serves a run that opens a strip: removing vertex 0 from 0 1 2 3 gives
                // 0 0 1 2, where the extra first point keeps the run at its old odd position.
                if (joined.size() % 2 != s % 2) joined.push_back(first);
                for (size_t k = s; k < e; ++k) joined.push_back(Lowered(strip[k], map));
            }
            s = e;
        }
        if (!joined.empty()) result.push_back(std::move(joined));
    }
    points = std::move(result);

    // The lengths and counts are rebuilt from the new strips, since joining and splitting change
    // both.
    stripLengths.resize(points.size());
    uint32_t total = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        stripLengths[i] = static_cast<uint16_t>(points[i].size());
        // Each strip adds its length minus two, degenerate joins included: the nine-point strip in
        // the example above adds 7 although only two real faces remain.
        if (points[i].size() >= 3) total += static_cast<uint32_t>(points[i].size() - 2);
    }
    numStrips = static_cast<uint16_t>(std::min(points.size(), kMaxCount16));
    numTriangles = static_cast<uint16_t>(std::min<uint32_t>(total, kMaxCount16));
}

// ---------------------------------------------------------------------------------------
// NiLinesData, NiScreenElementsData

void NiLinesData::RemoveVertices(const std::vector<uint16_t>& sortedIndices) {
    const std::vector<int32_t> map = RemoveVertexEntries(sortedIndices);
    // lines holds one entry per vertex, so it is compacted like the other vertex arrays and has no
    // indices to renumber.
    if (!map.empty()) EraseRemoved(lines, map);
}

void NiScreenElementsData::RemoveVertices(const std::vector<uint16_t>& sortedIndices) {
    const std::vector<int32_t> map = RemoveVertexEntries(sortedIndices);
    if (map.empty()) return;
    // The triangles need the map itself, which is why RemoveVertexEntries is called directly and
    // not through the triangle class's RemoveVertices.
    RemoveTriangles(map);
    // The polygon records index the old vertices and triangles; they are dropped whole.
    maxPolygons = 0;
    polygons.clear();
    polygonIndices.clear();
    numPolygons = 0;
    maxVertices = 0;
    maxIndices = 0;
}

// ---------------------------------------------------------------------------------------
// Shapes

bool NiGeometry::AcceptsData(const NiObject* data) const { return BlockCast<NiGeometryData>(data) != nullptr; }
// Each override narrows what SetGeomData will link, so a reference to a block of an unsuitable
// class cannot put the wrong data behind a shape.
bool NiTriShape::AcceptsData(const NiObject* data) const { return BlockCast<NiTriShapeData>(data) != nullptr; }
bool NiTriStrips::AcceptsData(const NiObject* data) const { return BlockCast<NiTriStripsData>(data) != nullptr; }
bool NiLines::AcceptsData(const NiObject* data) const { return BlockCast<NiLinesData>(data) != nullptr; }
bool NiScreenElements::AcceptsData(const NiObject* data) const {
    return BlockCast<NiScreenElementsData>(data) != nullptr;
}
bool BSLODTriShape::AcceptsData(const NiObject* data) const { return BlockCast<NiTriShapeData>(data) != nullptr; }

// A null or unaccepted block leaves the current link unchanged. fixups::LinkGeometryData calls
// this after a load; until a link exists, the accessors below treat the shape as having no data.
void NiGeometry::SetGeomData(NiObject* data) {
    if (data && AcceptsData(data)) geomData_ = BlockCast<NiGeometryData>(data);
}

// As in the other readers here, a shape without linked data answers zero or false.
uint32_t NiGeometry::GetNumVertices() const {
    const NiGeometryData* d = GetGeomData();
    return d ? d->numVertices : 0;
}
// Edits on a shape without linked data do nothing and report nothing, as with the other setters.
void NiGeometry::SetVertices(bool on) {
    if (NiGeometryData* d = GetGeomData()) d->SetVertices(on);
}
bool NiGeometry::HasVertices() const {
    const NiGeometryData* d = GetGeomData();
    return d && d->hasVertices != 0;
}
void NiGeometry::SetUVs(bool on) {
    if (NiGeometryData* d = GetGeomData()) d->SetUVs(on);
}
bool NiGeometry::HasUVs() const {
    const NiGeometryData* d = GetGeomData();
    return d && d->HasUVs();
}
void NiGeometry::SetNormals(bool on) {
    if (NiGeometryData* d = GetGeomData()) d->SetNormals(on);
}
bool NiGeometry::HasNormals() const {
    const NiGeometryData* d = GetGeomData();
    return d && d->hasNormals != 0;
}
void NiGeometry::SetTangents(bool on) {
    if (NiGeometryData* d = GetGeomData()) d->SetTangents(on);
}
bool NiGeometry::HasTangents() const {
    const NiGeometryData* d = GetGeomData();
    return d && d->HasTangents();
}
void NiGeometry::SetVertexColors(bool on) {
    if (NiGeometryData* d = GetGeomData()) d->SetVertexColors(on);
}
bool NiGeometry::HasVertexColors() const {
    const NiGeometryData* d = GetGeomData();
    return d && d->hasVertexColors != 0;
}
// Asks the data block, so a strips shape answers with its counted faces and not the stored field.
uint32_t NiGeometry::GetNumTriangles() const {
    const NiGeometryData* d = GetGeomData();
    return d ? d->GetNumTriangles() : 0;
}
bool NiGeometry::GetTriangles(std::vector<Triangle>& out) const {
    if (const NiGeometryData* d = GetGeomData()) return d->GetTriangles(out);
    // Emptied so that a caller reusing one list for several shapes is not left with the triangles
    // of the previous one.
    out.clear();
    return false;
}
void NiGeometry::SetTriangles(const std::vector<Triangle>& tris) {
    if (NiGeometryData* d = GetGeomData()) d->SetTriangles(tris);
}
void NiGeometry::SetBounds(const BoundingSphere& bounds) {
    if (NiGeometryData* d = GetGeomData()) d->bounds = bounds;
}
BoundingSphere NiGeometry::GetBounds() const {
    const NiGeometryData* d = GetGeomData();
    // Without data the answer is a default sphere, which a caller cannot tell from a real one by
    // this call alone.
    return d ? d->bounds : BoundingSphere{};
}
void NiGeometry::UpdateBounds() {
    // Uses the vertices stored in the block, so it must be called again after they change;
    // NifDocument::PruneOnSave does so for each shape.
    if (NiGeometryData* d = GetGeomData()) d->bounds = BoundingSphereFromPoints(d->vertices);
}

void RegisterGeometryBlocks(NiFactoryRegistry& r) {
    // Shapes and their data blocks are registered separately, as each is a block with its own type
    // name. A class missing from the registry has no factory and its blocks load as NiUnknown.
    r.Add<NiTriShape, NiTriStrips, NiLines, NiScreenElements, BSLODTriShape, BSSegmentedTriShape, NiTriShapeData,
          NiTriStripsData, NiLinesData, NiScreenElementsData, NiAdditionalGeometryData,
          BSPackedAdditionalGeometryData>();
}

}  // namespace kelvane
