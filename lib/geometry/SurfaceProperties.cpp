#include "geometry/SurfaceProperties.h"

#include <cmath>
#include <utility>
#include <vector>

#include "geometry/PerThread.h"

namespace kelvane {
namespace {

/// Below this length a vector has no direction worth judging.
constexpr float kShort = 0.5f;

/// The calling thread's list of per-vertex handedness signs, kept from call to call.
std::vector<int8_t>& Handedness() {
    return PerThread<std::vector<int8_t>>([] { return std::vector<int8_t>{}; });
}

}  // namespace

const char* SurfacePropertyName(SurfaceProperty p) {
    switch (p) {
        case SurfaceProperty::NormalLength: return "normal length";
        case SurfaceProperty::TangentLength: return "tangent length";
        case SurfaceProperty::BitangentLength: return "bitangent length";
        case SurfaceProperty::NormalTangentSquare: return "normal square to tangent";
        case SurfaceProperty::NormalBitangentSquare: return "normal square to bitangent";
        case SurfaceProperty::TangentBitangentSquare: return "tangent square to bitangent";
        case SurfaceProperty::BitangentOnCross: return "bitangent on normal x tangent";
        case SurfaceProperty::OneHandedness: return "one handedness per triangle";
        case SurfaceProperty::TangentAlongV: return "tangent along V";
        case SurfaceProperty::BitangentAlongU: return "bitangent along U";
        case SurfaceProperty::UVsFinite: return "uvs finite";
        case SurfaceProperty::CornersInRange: return "triangle corners in range";
        case SurfaceProperty::NotDegenerate: return "triangles not degenerate";
        case SurfaceProperty::kCount: break;
    }
    return "?";
}

SurfaceMeasure MeasureSurface(const SurfaceView& view, const SurfaceTolerances& tol) {
    SurfaceMeasure m;
    const size_t n = view.positions.size();
    const bool normals = view.normals.size() == n && n > 0;
    const bool frames = normals && view.tangents.size() == n && view.bitangents.size() == n;
    const bool uvs = view.uvs.size() == n && n > 0;
    // Every test squared, so the loops need no root and no division.
    const auto band = [](double t) {
        return std::pair<float, float>(float((1 - t) * (1 - t)), float((1 + t) * (1 + t)));
    };
    const auto [nLo, nHi] = band(tol.normalLength);
    const auto [tLo, tHi] = band(tol.tangentLength);
    const auto [bLo, bHi] = band(tol.bitangentLength);
    const float square2 = static_cast<float>(tol.square * tol.square);
    const float cross2 = static_cast<float>(tol.onCross * tol.onCross);
    const float short2 = kShort * kShort;

    if (uvs) {
        uint32_t bad = 0;
        for (const Vector2& w : view.uvs) bad += !(std::isfinite(w.x) && std::isfinite(w.y));
        m[SurfaceProperty::UVsFinite] = {static_cast<uint32_t>(n), bad};
    }
    // The sign of B . (N x T) per vertex, for the triangles: +1, -1, or 0 where it is not
    // clear (B within 45 degrees of the plane of N and T, or a vector missing).
    std::vector<int8_t>& handedness = Handedness();
    if (frames) handedness.assign(n, 0);
    // Plain pointers held in locals: the byte stores below may not make the loops reload them.
    const Vector3* const P = view.positions.data();
    const Vector3* const Ns = view.normals.data();
    const Vector3* const Ts = view.tangents.data();
    const Vector3* const Bs = view.bitangents.data();
    const Vector2* const W = view.uvs.data();
    int8_t* const H = handedness.data();
    if (normals) {
        uint32_t c[7][2] = {};  // checked, failed: nL tL bL NT NB TB x
        const auto add = [&](int k, bool checked, bool ok) {
            c[k][0] += checked;
            c[k][1] += checked & !ok;
        };
        for (size_t i = 0; i < n; ++i) {
            const Vector3& N = Ns[i];
            const float ln2 = N.LengthSquared();
            add(0, true, ln2 >= nLo && ln2 <= nHi);
            if (!frames) continue;
            const Vector3 &T = Ts[i], &B = Bs[i];
            const float lt2 = T.LengthSquared(), lb2 = B.LengthSquared();
            add(1, true, lt2 >= tLo && lt2 <= tHi);
            add(2, true, lb2 >= bLo && lb2 <= bHi);
            const bool hasN = ln2 >= short2, hasT = lt2 >= short2, hasB = lb2 >= short2;
            const float nt = N.Dot(T), nb = N.Dot(B), tb = T.Dot(B);
            add(3, hasN && hasT, nt * nt <= square2 * ln2 * lt2);
            add(4, hasN && hasB, nb * nb <= square2 * ln2 * lb2);
            add(5, hasT && hasB, tb * tb <= square2 * lt2 * lb2);
            const Vector3 x = N.Cross(T);
            const float lx2 = x.LengthSquared(), bx = B.Dot(x);
            // N and T nearly parallel leave no line to be on.
            const bool line = hasN && hasT && hasB && lx2 >= 0.25f * ln2 * lt2;
            add(6, line, bx * bx >= cross2 * lb2 * lx2);
            const bool clear = line && bx * bx >= 0.25f * lb2 * lx2;
            H[i] = static_cast<int8_t>(clear ? (bx > 0 ? 1 : -1) : 0);
        }
        const SurfaceProperty order[7] = {
            SurfaceProperty::NormalLength,          SurfaceProperty::TangentLength,
            SurfaceProperty::BitangentLength,       SurfaceProperty::NormalTangentSquare,
            SurfaceProperty::NormalBitangentSquare, SurfaceProperty::TangentBitangentSquare,
            SurfaceProperty::BitangentOnCross};
        for (int k = 0; k < 7; ++k) m[order[k]] = {c[k][0], c[k][1]};
    }

    PropertyCount inRange, whole, handed, alongV, alongU;
    for (const Triangle& t : view.triangles) {
        const bool in = t.p1 < n && t.p2 < n && t.p3 < n;
        inRange.Add(in);
        if (!in) continue;
        const Vector3 &p1 = P[t.p1], &p2 = P[t.p2], &p3 = P[t.p3];
        const Vector3 e1 = p2 - p1, e2 = p3 - p1;
        const float area2 = e1.Cross(e2).LengthSquared();
        const float edges = e1.LengthSquared() * e2.LengthSquared();
        // Three corners, and a sine of the corner angle above one part in a million.
        const bool solid = t.p1 != t.p2 && t.p2 != t.p3 && t.p1 != t.p3 && area2 > 1e-12f * edges && edges > 0;
        whole.Add(solid);
        if (!solid || !frames) continue;
        const int s1 = H[t.p1], s2 = H[t.p2], s3 = H[t.p3];
        if ((s1 != 0) + (s2 != 0) + (s3 != 0) >= 2)
            handed.Add(s1 + s2 + s3 != 0 && s1 * s2 >= 0 && s2 * s3 >= 0 && s1 * s3 >= 0);
        if (!uvs) continue;
        // The triangle's directions of increasing U and V, times its UV area's sign and
        // size (only their signs against the frames are needed).
        const Vector2 &w1 = W[t.p1], &w2 = W[t.p2], &w3 = W[t.p3];
        const float du1 = w2.x - w1.x, du2 = w3.x - w1.x, dv1 = w2.y - w1.y, dv2 = w3.y - w1.y;
        const float det = du1 * dv2 - du2 * dv1;
        const float uvScale = (du1 * du1 + dv1 * dv1) * (du2 * du2 + dv2 * dv2);
        if (!std::isfinite(det) || !(det * det > 1e-12f * uvScale) || uvScale == 0) continue;
        const Vector3 dPdu = e1 * dv2 - e2 * dv1, dPdv = e2 * du1 - e1 * du2;
        const Vector3 T = Ts[t.p1] + Ts[t.p2] + Ts[t.p3];
        const Vector3 B = Bs[t.p1] + Bs[t.p2] + Bs[t.p3];
        const float tv = T.Dot(dPdv) * det, bu = B.Dot(dPdu) * det;
        if (std::isfinite(tv) && tv != 0) alongV.Add(tv > 0);
        if (std::isfinite(bu) && bu != 0) alongU.Add(bu > 0);
    }
    m[SurfaceProperty::CornersInRange] = inRange;
    m[SurfaceProperty::NotDegenerate] = whole;
    m[SurfaceProperty::OneHandedness] = handed;
    m[SurfaceProperty::TangentAlongV] = alongV;
    m[SurfaceProperty::BitangentAlongU] = alongU;
    return m;
}

}  // namespace kelvane
