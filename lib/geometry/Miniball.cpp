#include "geometry/Miniball.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <list>
#include <vector>

namespace kelvane {
namespace {

constexpr int kDim = 3;
using Point = std::array<double, kDim>;

// The ball spanned by up to d+1 support points on its boundary, built incrementally.
class SupportBall {
public:
    void Reset() {
        m_ = 0;
        for (double& c : c_[0]) c = 0.0;
        currentC_ = 0;
        currentSqrR_ = -1.0;
    }
    int Size() const { return m_; }
    const Point& Center() const { return c_[currentC_]; }
    double SquaredRadius() const { return currentSqrR_; }

    double Excess(const Point& p) const {
        double e = -currentSqrR_;
        const Point& c = c_[currentC_];
        for (int i = 0; i < kDim; ++i) e += (p[i] - c[i]) * (p[i] - c[i]);
        return e;
    }

    bool Push(const Point& p) {
        constexpr double eps = 1e-32;
        if (m_ == 0) {
            q0_ = p;
            c_[0] = p;
            sqrR_[0] = 0.0;
        } else {
            for (int i = 0; i < kDim; ++i) v_[m_][i] = p[i] - q0_[i];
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

class Miniball {
public:
    explicit Miniball(std::list<Point>&& pts) : points_(std::move(pts)) {
        ball_.Reset();
        supportEnd_ = points_.begin();
        PivotMb(points_.end());
    }
    const Point& Center() const { return ball_.Center(); }
    double SquaredRadius() const { return ball_.SquaredRadius(); }

private:
    using It = std::list<Point>::iterator;

    void MtfMb(It end) {
        supportEnd_ = points_.begin();
        if (ball_.Size() == kDim + 1) return;
        for (It k = points_.begin(); k != end;) {
            It j = k++;
            if (ball_.Excess(*j) > 0.0) {
                if (ball_.Push(*j)) {
                    MtfMb(j);
                    ball_.Pop();
                    MoveToFront(j);
                }
            }
        }
    }

    void MoveToFront(It j) {
        if (supportEnd_ == j) ++supportEnd_;
        points_.splice(points_.begin(), points_, j);
    }

    double MaxExcess(It t, It end, It& pivot) const {
        double maxE = 0.0;
        for (It k = t; k != end; ++k) {
            const double e = ball_.Excess(*k);
            if (e > maxE) {
                maxE = e;
                pivot = k;
            }
        }
        return maxE;
    }

    void PivotMb(It end) {
        It t = std::next(points_.begin());
        MtfMb(t);
        double maxE = 0.0, oldSqrR = 0.0;
        do {
            It pivot{};
            maxE = MaxExcess(t, end, pivot);
            if (maxE > 0.0) {
                t = supportEnd_;
                if (t == pivot) ++t;
                oldSqrR = ball_.SquaredRadius();
                ball_.Push(*pivot);
                MtfMb(supportEnd_);
                ball_.Pop();
                MoveToFront(pivot);
            }
        } while (maxE > 0.0 && ball_.SquaredRadius() > oldSqrR);
    }

    std::list<Point> points_;
    It supportEnd_;
    SupportBall ball_;
};

}  // namespace

BoundingSphere BoundingSphereFromPoints(std::span<const Vector3> points) {
    std::list<Point> pts;
    for (const Vector3& p : points)
        if (p.IsFinite()) pts.push_back({p.x, p.y, p.z});
    if (pts.empty()) return {};
    const Miniball mb(std::move(pts));
    BoundingSphere s;
    s.center = {static_cast<float>(mb.Center()[0]), static_cast<float>(mb.Center()[1]),
                static_cast<float>(mb.Center()[2])};
    s.radius = static_cast<float>(std::sqrt(std::max(0.0, mb.SquaredRadius())));
    return s;
}

}  // namespace kelvane
