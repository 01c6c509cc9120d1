/*
 * Finds the smallest enclosing sphere by growing a ball from the few points that lie on its
 * boundary. The finite input points go into a linked list, and the solver repeatedly takes the
 * point farthest outside the current ball, forces it onto the boundary and solves again for the
 * points near the front. Points that shaped the ball move to the front, so later passes meet them
 * first. The arithmetic is in double and is narrowed to float only for the returned sphere.
 */
#include "geometry/Miniball.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "geometry/PerThread.h"

namespace kelvane {
namespace {

constexpr int kDim = 3;
using Point = std::array<double, kDim>;

// The ball spanned by up to d+1 support points on its boundary, built incrementally.
class SupportBall {
public:
    // The squared radius of -1 makes Excess positive for every point, so the first one tested is
    // always pushed.
    void Reset() {
        m_ = 0;
        for (double& c : c_[0]) c = 0.0;
        currentC_ = 0;
        currentSqrR_ = -1.0;
    }
    int Size() const { return m_; }
    const Point& Center() const { return c_[currentC_]; }
    double SquaredRadius() const { return currentSqrR_; }

    // Squared distance from the centre minus squared radius: positive outside, zero on the
    // boundary, negative inside.
    double Excess(const Point& p) const {
        double e = -currentSqrR_;
        const Point& c = c_[currentC_];
        for (int i = 0; i < kDim; ++i) e += (p[i] - c[i]) * (p[i] - c[i]);
        return e;
    }

    // Adds `p` to the boundary and updates the ball. On false the size and the current ball are
    // unchanged, and the caller must not Pop. At most four points fit, so MtfMb checks the size
    // before it pushes.
    bool Push(const Point& p) {
        constexpr double eps = 1e-32;
        if (m_ == 0) {
            q0_ = p;
            c_[0] = p;
            sqrR_[0] = 0.0;
        } else {
            for (int i = 0; i < kDim; ++i) v_[m_][i] = p[i] - q0_[i];
            // Gram-Schmidt: takes from the new direction its parts along the earlier ones. Entry 0
            // is the origin `q0_` and has no direction, so the loops start at 1.
            for (int i = 1; i < m_; ++i) {
                a_[m_][i] = 0.0;
                for (int j = 0; j < kDim; ++j) a_[m_][i] += v_[i][j] * v_[m_][j];
                a_[m_][i] *= 2.0 / z_[i];
            }
            for (int i = 1; i < m_; ++i)
                for (int j = 0; j < kDim; ++j) v_[m_][j] -= a_[m_][i] * v_[i][j];
            z_[m_] = 0.0;
            for (int j = 0; j < kDim; ++j) z_[m_] += v_[m_][j] * v_[m_][j];
            z_[m_] *= 2.0;
            if (z_[m_] < eps * currentSqrR_) return false;  // affinely dependent point
            // The centre moves along the new direction until `p` is on the boundary too. For
            // points 0 and 2 on one axis: z = 8, e = 4, f = 0.5, so the centre is 1 and the
            // squared radius 4 * 0.5 / 2 = 1.
            double e = -sqrR_[m_ - 1];
            for (int i = 0; i < kDim; ++i) e += (p[i] - c_[m_ - 1][i]) * (p[i] - c_[m_ - 1][i]);
            f_[m_] = e / z_[m_];
            for (int i = 0; i < kDim; ++i) c_[m_][i] = c_[m_ - 1][i] + f_[m_] * v_[m_][i];
            sqrR_[m_] = sqrR_[m_ - 1] + e * f_[m_] / 2.0;
        }
        currentC_ = m_;
        currentSqrR_ = sqrR_[m_];
        ++m_;
        return true;
    }

    // Drops the last boundary point but leaves the current centre and radius, so the ball found
    // deeper in the recursion survives the unwinding.
    void Pop() { --m_; }

private:
    int m_ = 0;
    Point q0_{};
    double z_[kDim + 1]{}, f_[kDim + 1]{};
    Point v_[kDim + 1]{}, a_[kDim + 1]{}, c_[kDim + 1]{};
    double sqrR_[kDim + 1]{};
    int currentC_ = 0;
    double currentSqrR_ = -1.0;
};

/// The points in move-to-front order: a doubly linked list threaded through flat arrays
/// (node `n` is the sentinel), so reordering costs no allocation and the arrays are reused
/// from call to call on the same thread.
struct PointList {
    std::vector<Point> point;
    std::vector<int32_t> next, prev;
    int32_t sentinel = 0;

    void Assign(std::span<const Vector3> points) {
        point.clear();
        for (const Vector3& p : points)
            if (p.IsFinite()) point.push_back({p.x, p.y, p.z});
        const int32_t n = static_cast<int32_t>(point.size());
        sentinel = n;
        next.resize(static_cast<size_t>(n) + 1);
        prev.resize(static_cast<size_t>(n) + 1);
        // The links form a ring through the sentinel: for three points `next` is 1, 2, 3, 0 and
        // `prev` is 3, 0, 1, 2.
        for (int32_t i = 0; i <= n; ++i) {
            next[static_cast<size_t>(i)] = i == n ? 0 : i + 1;
            prev[static_cast<size_t>(i)] = i == 0 ? n : i - 1;
        }
        if (n == 0) next[0] = prev[0] = 0;
    }
    int32_t Begin() const { return next[static_cast<size_t>(sentinel)]; }
    int32_t End() const { return sentinel; }
    int32_t Next(int32_t i) const { return next[static_cast<size_t>(i)]; }
    const Point& operator[](int32_t i) const { return point[static_cast<size_t>(i)]; }
    void MoveToFront(int32_t j) {
        const size_t u = static_cast<size_t>(j);
        next[static_cast<size_t>(prev[u])] = next[u];
        prev[static_cast<size_t>(next[u])] = prev[u];
        // Read after the unlinking: if `j` was already in front, reading it earlier would link `j`
        // to itself.
        const int32_t first = Begin();
        next[u] = first;
        prev[u] = sentinel;
        prev[static_cast<size_t>(first)] = j;
        next[static_cast<size_t>(sentinel)] = j;
    }
};

class Miniball {
public:
    explicit Miniball(PointList& pts) : points_(pts) {
        ball_.Reset();
        supportEnd_ = points_.Begin();
        PivotMb(points_.End());
    }
    const Point& Center() const { return ball_.Center(); }
    double SquaredRadius() const { return ball_.SquaredRadius(); }

private:
    using It = int32_t;

    // Makes the ball enclose the points before `end`, keeping those already pushed on its
    // boundary. The points that define the result end up before `supportEnd_`.
    void MtfMb(It end) {
        supportEnd_ = points_.Begin();
        if (ball_.Size() == kDim + 1) return;
        for (It k = points_.Begin(); k != end;) {
            // Step on before `j` is moved, as its link will then lead to the front of the list.
            // The recursion reorders only points before `j`, so `k` stays valid.
            It j = k;
            k = points_.Next(k);
            if (ball_.Excess(points_[j]) > 0.0) {
                if (ball_.Push(points_[j])) {
                    MtfMb(j);
                    ball_.Pop();
                    MoveToFront(j);
                }
            }
        }
    }

    void MoveToFront(It j) {
        // `supportEnd_` must not travel to the front with `j`, or the support range would become
        // empty.
        if (supportEnd_ == j) supportEnd_ = points_.Next(supportEnd_);
        points_.MoveToFront(j);
    }

    // Writes `pivot` only when some point lies outside, so it may be read only if the result is
    // positive.
    double MaxExcess(It t, It end, It& pivot) const {
        double maxE = 0.0;
        for (It k = t; k != end; k = points_.Next(k)) {
            const double e = ball_.Excess(points_[k]);
            if (e > maxE) {
                maxE = e;
                pivot = k;
            }
        }
        return maxE;
    }

    void PivotMb(It end) {
        It t = points_.Next(points_.Begin());
        MtfMb(t);
        double maxE = 0.0, oldSqrR = 0.0;
        do {
            It pivot = -1;
            maxE = MaxExcess(t, end, pivot);
            if (maxE > 0.0) {
                // Points before `supportEnd_` define the ball and need no new test. The pivot is
                // about to move to the front, so the scan must not start at it.
                t = supportEnd_;
                if (t == pivot) t = points_.Next(t);
                oldSqrR = ball_.SquaredRadius();
                ball_.Push(points_[pivot]);
                // The end is passed by value, so the reset of `supportEnd_` inside MtfMb does not
                // change it.
                MtfMb(supportEnd_);
                ball_.Pop();
                MoveToFront(pivot);
            }
        } while (maxE > 0.0 && ball_.SquaredRadius() > oldSqrR);
    }

    PointList& points_;
    It supportEnd_;
    SupportBall ball_;
};

}  // namespace

BoundingSphere BoundingSphereFromPoints(std::span<const Vector3> points) {
    PointList& pts = PerThread<PointList>([] { return PointList{}; });
    pts.Assign(points);
    if (pts.point.empty()) return {};
    // The solver works on `pts` by reference and changes only its links; the coordinates stay in
    // place.
    const Miniball mb(pts);
    BoundingSphere s;
    s.center = {static_cast<float>(mb.Center()[0]), static_cast<float>(mb.Center()[1]),
                static_cast<float>(mb.Center()[2])};
    s.radius = static_cast<float>(std::sqrt(std::max(0.0, mb.SquaredRadius())));
    return s;
}

}  // namespace kelvane
