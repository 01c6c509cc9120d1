#include "geometry/TangentSpace.h"

namespace kelvane {

void CalcTangentFrames(std::span<const Vector3> positions, std::span<const Vector3> normals,
                       std::span<const Vector2> uvs, std::span<const Triangle> triangles,
                       std::vector<Vector3>& tangents, std::vector<Vector3>& bitangents) {
    const size_t n = positions.size();
    tangents.assign(n, Vector3{});
    bitangents.assign(n, Vector3{});
    auto uv = [&](size_t i) { return i < uvs.size() ? uvs[i] : Vector2{}; };
    for (const Triangle& t : triangles) {
        if (t.p1 >= n || t.p2 >= n || t.p3 >= n) continue;
        const Vector3& p1 = positions[t.p1];
        const Vector3& p2 = positions[t.p2];
        const Vector3& p3 = positions[t.p3];
        const Vector2 w1 = uv(t.p1), w2 = uv(t.p2), w3 = uv(t.p3);
        const float x1 = p2.x - p1.x, x2 = p3.x - p1.x;
        const float y1 = p2.y - p1.y, y2 = p3.y - p1.y;
        const float z1 = p2.z - p1.z, z2 = p3.z - p1.z;
        const float s1 = w2.x - w1.x, s2 = w3.x - w1.x;
        const float t1 = w2.y - w1.y, t2 = w3.y - w1.y;
        const float r = (t2 * s1 - t1 * s2) >= 0.0f ? 1.0f : -1.0f;
        const Vector3 sdir = NormalizedOrZero(Vector3{t2 * x1 - t1 * x2, t2 * y1 - t1 * y2, t2 * z1 - t1 * z2} * r);
        const Vector3 tdir = NormalizedOrZero(Vector3{s1 * x2 - s2 * x1, s1 * y2 - s2 * y1, s1 * z2 - s2 * z1} * r);
        // A NaN or infinite position or texture coordinate gives no direction; adding it
        // would spread NaN to every vertex of the triangle.
        if (!sdir.IsFinite() || !tdir.IsFinite()) continue;
        for (uint16_t i : {t.p1, t.p2, t.p3}) {
            tangents[i] += tdir;
            bitangents[i] += sdir;
        }
    }
    for (size_t i = 0; i < n; ++i) {
        const Vector3 nrm = i < normals.size() ? normals[i] : Vector3{};
        Vector3& T = tangents[i];
        Vector3& B = bitangents[i];
        if (T == Vector3{} || B == Vector3{}) {
            T = {nrm.y, nrm.z, nrm.x};
            B = nrm.Cross(T);
            continue;
        }
        // The U direction (bitangent) leads and the V direction (tangent) is made square to
        // it, as the frames the game's meshes carry are built: where the texture is sheared
        // the bitangent keeps running exactly along U.
        B = NormalizedOrZero(B);
        B = NormalizedOrZero(B - nrm * nrm.Dot(B));
        T = NormalizedOrZero(T);
        T = T - nrm * nrm.Dot(T);
        T = NormalizedOrZero(T - B * B.Dot(T));
    }
}

}  // namespace kelvane
