#include "geometry/SurfaceProperties.h"

#include <cmath>

namespace kelvane {
namespace {

/// Below this length a vector has no direction worth judging.
constexpr float kShort = 0.5f;

/// |cos| of the angle between two vectors of the given squared lengths.
inline double AbsCos(const Vector3& a, const Vector3& b, double la2, double lb2) {
    return std::fabs(double{a.Dot(b)}) / std::sqrt(la2 * lb2);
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
    const float short2 = kShort * kShort;

    // Per vertex: lengths, squareness, the bitangent's line; the handedness sign is kept
    // for the triangle pass (+1, -1, 0 for none).
    PropertyCount &nLen = m[SurfaceProperty::NormalLength], &tLen = m[SurfaceProperty::TangentLength],
                  &bLen = m[SurfaceProperty::BitangentLength], &nt = m[SurfaceProperty::NormalTangentSquare],
                  &nb = m[SurfaceProperty::NormalBitangentSquare], &tb = m[SurfaceProperty::TangentBitangentSquare],
                  &cross = m[SurfaceProperty::BitangentOnCross], &uvFinite = m[SurfaceProperty::UVsFinite];
    if (uvs)
        for (const Vector2& w : view.uvs) uvFinite.Add(std::isfinite(w.x) && std::isfinite(w.y));
    if (normals) {
        for (size_t i = 0; i < n; ++i) {
            const Vector3& N = view.normals[i];
            const double ln2 = N.LengthSquared();
            nLen.Add(std::fabs(std::sqrt(ln2) - 1.0) <= tol.normalLength);
            if (!frames) continue;
            const Vector3 &T = view.tangents[i], &B = view.bitangents[i];
            const double lt2 = T.LengthSquared(), lb2 = B.LengthSquared();
            tLen.Add(std::fabs(std::sqrt(lt2) - 1.0) <= tol.tangentLength);
            bLen.Add(std::fabs(std::sqrt(lb2) - 1.0) <= tol.bitangentLength);
            const bool hasN = ln2 >= short2, hasT = lt2 >= short2, hasB = lb2 >= short2;
            if (hasN && hasT) nt.Add(AbsCos(N, T, ln2, lt2) <= tol.square);
            if (hasN && hasB) nb.Add(AbsCos(N, B, ln2, lb2) <= tol.square);
            if (hasT && hasB) tb.Add(AbsCos(T, B, lt2, lb2) <= tol.square);
            if (hasN && hasT && hasB) {
                const Vector3 c = N.Cross(T);
                const double lc2 = c.LengthSquared();
                // N and T nearly parallel leave no line to be on.
                if (lc2 >= 0.25 * ln2 * lt2) cross.Add(AbsCos(B, c, lb2, lc2) >= tol.onCross);
            }
        }
    }

    PropertyCount &inRange = m[SurfaceProperty::CornersInRange], &whole = m[SurfaceProperty::NotDegenerate],
                  &handed = m[SurfaceProperty::OneHandedness], &alongV = m[SurfaceProperty::TangentAlongV],
                  &alongU = m[SurfaceProperty::BitangentAlongU];
    for (const Triangle& t : view.triangles) {
        const bool in = t.p1 < n && t.p2 < n && t.p3 < n;
        inRange.Add(in);
        if (!in) continue;
        const Vector3 &p1 = view.positions[t.p1], &p2 = view.positions[t.p2], &p3 = view.positions[t.p3];
        const Vector3 e1 = p2 - p1, e2 = p3 - p1;
        const double area2 = e1.Cross(e2).LengthSquared();
        const double edges = double{e1.LengthSquared()} * e2.LengthSquared();
        // Three corners, and a sine of the corner angle above one part in a million.
        const bool solid = t.p1 != t.p2 && t.p2 != t.p3 && t.p1 != t.p3 && area2 > 1e-12 * edges && edges > 0;
        whole.Add(solid);
        if (!solid || !frames) continue;
        const uint16_t c[3] = {t.p1, t.p2, t.p3};
        // Handedness: the sign of B . (N x T) at each corner that has one.
        int plus = 0, minus = 0;
        for (uint16_t v : c) {
            const Vector3 &N = view.normals[v], &T = view.tangents[v], &B = view.bitangents[v];
            const Vector3 x = N.Cross(T);
            const double d = B.Dot(x);
            const double scale = std::sqrt(double{B.LengthSquared()} * x.LengthSquared());
            if (!(scale > 0.0) || std::fabs(d) < 0.5 * scale) continue;  // no clear sign here
            (d > 0 ? plus : minus) += 1;
        }
        if (plus + minus >= 2) handed.Add(plus == 0 || minus == 0);
        if (!uvs) continue;
        // The triangle's own directions of increasing U and V.
        const Vector2 &w1 = view.uvs[t.p1], &w2 = view.uvs[t.p2], &w3 = view.uvs[t.p3];
        const double du1 = double{w2.x} - w1.x, du2 = double{w3.x} - w1.x;
        const double dv1 = double{w2.y} - w1.y, dv2 = double{w3.y} - w1.y;
        const double det = du1 * dv2 - du2 * dv1;
        const double uvScale = (du1 * du1 + dv1 * dv1) * (du2 * du2 + dv2 * dv2);
        if (!std::isfinite(det) || !(det * det > 1e-12 * uvScale) || uvScale == 0) continue;
        const auto combine = [&](double a, const Vector3& x, double b, const Vector3& y) {
            return Vector3{static_cast<float>((a * x.x + b * y.x) / det), static_cast<float>((a * x.y + b * y.y) / det),
                           static_cast<float>((a * x.z + b * y.z) / det)};
        };
        const Vector3 dPdu = combine(dv2, e1, -dv1, e2);
        const Vector3 dPdv = combine(du1, e2, -du2, e1);
        double tv = 0, bu = 0;
        for (uint16_t v : c) {
            tv += view.tangents[v].Dot(dPdv);
            bu += view.bitangents[v].Dot(dPdu);
        }
        if (std::isfinite(tv) && tv != 0) alongV.Add(tv > 0);
        if (std::isfinite(bu) && bu != 0) alongU.Add(bu > 0);
    }
    return m;
}

}  // namespace kelvane
