#include "data/TrackFits.h"

#include "data/Location.h"

#include <algorithm>
#include <cmath>

CTrackPlane::CTrackPlane(const PlausibleFix& origin) : m_origin(origin), m_cos(std::cos(origin.latitude * DEG_TO_RAD))
{
}

TrackPoint CTrackPlane::ToPlane(const PlausibleFix& fix, double time) const
{
    TrackPoint p;
    p.t = time;
    p.x = LongitudeDifference(m_origin.longitude, fix.longitude) * METRES_PER_DEGREE * m_cos;
    p.y = (fix.latitude - m_origin.latitude) * METRES_PER_DEGREE;
    return p;
}

void CTrackPlane::FromPlane(double x, double y, double* latitude, double* longitude) const
{
    *latitude = m_origin.latitude + y / METRES_PER_DEGREE;
    double lon = m_origin.longitude + x / (METRES_PER_DEGREE * m_cos);
    lon -= 360.0 * std::floor((lon + 180.0) / 360.0);
    *longitude = lon;
}

double CTrackPlane::EastScale(double latitude) const
{
    // East on the origin's scale is east on this one's.
    return std::cos(latitude * DEG_TO_RAD) / m_cos;
}

CTrackSums::CTrackSums(const std::vector<TrackPoint>& points) : m_points(points), m_sums(points.size() + 1)
{
    for (std::size_t k = 0; k < points.size(); ++k) {
        const long double t = points[k].t, x = points[k].x, y = points[k].y;
        const Sums& a = m_sums[k];
        m_sums[k + 1] = {a.n + 1, a.t + t, a.tt + t * t, a.x + x, a.tx + t * x, a.y + y, a.ty + t * y};
    }
}

std::size_t CTrackSums::From(double t) const
{
    return static_cast<std::size_t>(
        std::lower_bound(m_points.begin(), m_points.end(), t, [](const TrackPoint& p, double v) { return p.t < v; }) -
        m_points.begin());
}

std::size_t CTrackSums::After(double t) const
{
    return static_cast<std::size_t>(
        std::upper_bound(m_points.begin(), m_points.end(), t, [](double v, const TrackPoint& p) { return v < p.t; }) -
        m_points.begin());
}

bool CTrackSums::Line(std::size_t lo, std::size_t hi, double t, TrackFit* fit) const
{
    if (hi <= lo || hi > m_points.size())
        return false;
    const Sums& a = m_sums[lo];
    const Sums& b = m_sums[hi];
    const long double n = b.n - a.n;
    if (n < 2)
        return false;
    const long double tMean = (b.t - a.t) / n, xMean = (b.x - a.x) / n, yMean = (b.y - a.y) / n;
    const long double tt = (b.tt - a.tt) - n * tMean * tMean;
    if (!(tt > 0))
        return false;
    const long double vx = ((b.tx - a.tx) - n * tMean * xMean) / tt;
    const long double vy = ((b.ty - a.ty) - n * tMean * yMean) / tt;
    fit->x = static_cast<double>(xMean + vx * (t - tMean));
    fit->y = static_cast<double>(yMean + vy * (t - tMean));
    fit->vx = static_cast<double>(vx);
    fit->vy = static_cast<double>(vy);
    fit->n = static_cast<double>(n);
    fit->variance = static_cast<double>(1 / n + (t - tMean) * (t - tMean) / tt);
    return true;
}

double CTrackSums::LineVariance(std::size_t lo, std::size_t hi, double t) const
{
    if (hi <= lo || hi > m_points.size())
        return HUGE_VAL;
    const Sums& a = m_sums[lo];
    const Sums& b = m_sums[hi];
    const long double n = b.n - a.n;
    const long double tMean = (b.t - a.t) / n;
    const long double tt = (b.tt - a.tt) - n * tMean * tMean;
    if (!(n >= 2 && tt > 0))
        return HUGE_VAL;
    return static_cast<double>(1 / n + (t - tMean) * (t - tMean) / tt);
}

double CTrackSums::SlopeVariance(std::size_t lo, std::size_t hi) const
{
    if (hi <= lo || hi > m_points.size())
        return HUGE_VAL;
    const Sums& a = m_sums[lo];
    const Sums& b = m_sums[hi];
    const long double n = b.n - a.n;
    const long double tt = (b.tt - a.tt) - (b.t - a.t) * (b.t - a.t) / n;
    return n >= 2 && tt > 0 ? static_cast<double>(1 / tt) : HUGE_VAL;
}

bool CTrackSums::Curve(std::size_t lo, std::size_t hi, double t, TrackFit* fit) const
{
    if (hi > m_points.size() || hi < lo + 4)
        return false;
    // Normal equations about t: the constant is the position there, the linear term the velocity.
    long double s[5] = {}, sx[3] = {}, sy[3] = {};
    for (std::size_t k = lo; k < hi; ++k) {
        const long double u = m_points[k].t - t;
        long double p = 1;
        for (int j = 0; j < 5; ++j, p *= u) {
            s[j] += p;
            if (j < 3) {
                sx[j] += p * m_points[k].x;
                sy[j] += p * m_points[k].y;
            }
        }
    }
    const auto det3 = [](long double a, long double b, long double c, long double d, long double e, long double f,
                         long double g, long double h, long double i) {
        return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    };
    const long double d = det3(s[0], s[1], s[2], s[1], s[2], s[3], s[2], s[3], s[4]);
    if (!(std::fabs(d) > 1e-12L * s[0] * s[2] * s[4]))
        return false;
    // Cramer's rule for the first two coefficients.
    const auto solve = [&](const long double* r, long double* c0, long double* c1) {
        *c0 = det3(r[0], s[1], s[2], r[1], s[2], s[3], r[2], s[3], s[4]) / d;
        *c1 = det3(s[0], r[0], s[2], s[1], r[1], s[3], s[2], r[2], s[4]) / d;
    };
    long double x0, vx, y0, vy;
    solve(sx, &x0, &vx);
    solve(sy, &y0, &vy);
    fit->x = static_cast<double>(x0);
    fit->y = static_cast<double>(y0);
    fit->vx = static_cast<double>(vx);
    fit->vy = static_cast<double>(vy);
    fit->n = static_cast<double>(hi - lo);
    fit->variance = static_cast<double>((s[2] * s[4] - s[3] * s[3]) / d);
    return true;
}

CTrackSpline::CTrackSpline(const std::vector<TrackPoint>& points, double reach, double pointsPerSecond)
    : m_points(points), m_states(points.size())
{
    if (points.empty() || !(reach > 0) || !(pointsPerSecond > 0))
        return;
    // Variances over one point's: the accelerations' density that gives a smoothing spline
    // of this reach at this rate.
    const double q = 1.0 / (pointsPerSecond * std::pow(reach, 4));
    std::vector<State> predicted(points.size());
    Forward(q, &predicted);
    Backward(predicted);
}

void CTrackSpline::Forward(double q, std::vector<State>* predicted)
{
    // Nothing known of the speed at the first point.
    constexpr double kUnknownSpeed = 1e6;
    for (std::size_t k = 0; k < m_points.size(); ++k) {
        State p;
        if (k == 0) {
            p = {m_points[0].x, 0, m_points[0].y, 0, HUGE_VAL, 0, kUnknownSpeed};
        } else {
            const State& f = m_states[k - 1];
            const double dt = m_points[k].t - m_points[k - 1].t;
            p.x = f.x + f.vx * dt;
            p.y = f.y + f.vy * dt;
            p.vx = f.vx;
            p.vy = f.vy;
            p.p00 = f.p00 + 2 * dt * f.p01 + dt * dt * f.p11 + q * dt * dt * dt / 3;
            p.p01 = f.p01 + dt * f.p11 + q * dt * dt / 2;
            p.p11 = f.p11 + q * dt;
        }
        (*predicted)[k] = p;
        State& f = m_states[k];
        // The first point is where the track starts, whatever was predicted.
        const double s = std::isfinite(p.p00) ? p.p00 + 1 : HUGE_VAL;
        const double k0 = std::isfinite(p.p00) ? p.p00 / s : 1, k1 = std::isfinite(p.p00) ? p.p01 / s : 0;
        const double ex = m_points[k].x - p.x, ey = m_points[k].y - p.y;
        f.x = p.x + k0 * ex;
        f.vx = p.vx + k1 * ex;
        f.y = p.y + k0 * ey;
        f.vy = p.vy + k1 * ey;
        f.p00 = std::isfinite(p.p00) ? p.p00 * (1 - k0) : 1;
        f.p01 = std::isfinite(p.p00) ? p.p01 * (1 - k0) : 0;
        f.p11 = std::isfinite(p.p00) ? p.p11 - k1 * p.p01 : kUnknownSpeed;
    }
}

void CTrackSpline::Backward(const std::vector<State>& predicted)
{
    for (std::size_t k = m_points.size() - 1; k-- > 0;) {
        State& f = m_states[k];
        const State& next = m_states[k + 1];
        const State& p = predicted[k + 1];
        const double dt = m_points[k + 1].t - m_points[k].t;
        // The gain: the filtered covariance carried on, over the predicted one.
        const double a0 = f.p00 + f.p01 * dt, a1 = f.p01, b0 = f.p01 + f.p11 * dt, b1 = f.p11;
        const double det = p.p00 * p.p11 - p.p01 * p.p01;
        if (!(det > 0))
            continue;
        const double c00 = (a0 * p.p11 - a1 * p.p01) / det, c01 = (a1 * p.p00 - a0 * p.p01) / det;
        const double c10 = (b0 * p.p11 - b1 * p.p01) / det, c11 = (b1 * p.p00 - b0 * p.p01) / det;
        const double ex = next.x - p.x, evx = next.vx - p.vx, ey = next.y - p.y, evy = next.vy - p.vy;
        f.x += c00 * ex + c01 * evx;
        f.vx += c10 * ex + c11 * evx;
        f.y += c00 * ey + c01 * evy;
        f.vy += c10 * ey + c11 * evy;
        const double d00 = next.p00 - p.p00, d01 = next.p01 - p.p01, d11 = next.p11 - p.p11;
        const double e00 = c00 * d00 + c01 * d01, e01 = c00 * d01 + c01 * d11;
        const double e10 = c10 * d00 + c11 * d01, e11 = c10 * d01 + c11 * d11;
        f.p00 += e00 * c00 + e01 * c01;
        f.p01 += e00 * c10 + e01 * c11;
        f.p11 += e10 * c10 + e11 * c11;
    }
}

bool CTrackSpline::At(double t, TrackFit* fit) const
{
    if (m_points.empty())
        return false;
    auto after = std::upper_bound(m_points.begin(), m_points.end(), t, [](double v, const TrackPoint& p) { return v < p.t; });
    const std::size_t k = after == m_points.begin() ? 0 : static_cast<std::size_t>(after - m_points.begin()) - 1;
    const State& s = m_states[k];
    const double dt = t - m_points[k].t;
    fit->x = s.x + s.vx * dt;
    fit->y = s.y + s.vy * dt;
    fit->vx = s.vx;
    fit->vy = s.vy;
    fit->n = 1;
    fit->variance = s.p00;
    return true;
}

namespace {

using Vector = CTurnTrack::Vector;
using Matrix = CTurnTrack::Matrix;
constexpr int kN = 5;

// White acceleration (m^2/s^3) left to a vessel that holds its speed and rate of turn: a
// surge or a sheer the fixes cannot tell from their scatter.
constexpr double kAcceleration = 2e-5;
// The rate of turn's drift (rad^2/s^3): freely in the first pass, which finds where the course
// turns; after it, each change's variance is the last pass's change times kTurnSteps, so that
// the changes are weighed by their size, not its square (an absolute penalty): the rate holds
// still where little changed and steps where much did.
constexpr double kFirstDrift = 1e-4;
constexpr double kTurnDrift = 1e-10;
constexpr double kTurnSteps = 1e-3;
// Passes: the first filters alone, each after it is linearised about the last's track; an
// absolute penalty settles slowly. Settled: no step of the rate of turn (rad/s) differs by
// more than this from the pass before's, millimetres of track over a minute.
constexpr int kTurnPasses = 40;
constexpr double kSettled = 1e-6;
// What is known of the first point's velocity and rate of turn: nothing a vessel exceeds.
constexpr double kFirstSpeed = 20.0;
constexpr double kFirstTurn = 0.1;
// The most rate of turn (radians a second) a vessel towing a sonar makes: 20 m round at
// 2 m/s. Fixes that scatter may seem to ask for more, a spiral through the scatter.
constexpr double kMostTurn = 0.1;
// Standard deviations a rate of turn must stand clear of none to be taken for a turn.
constexpr double kSureTurn = 2.0;

double& Cell(Matrix& a, int r, int c) { return a[static_cast<std::size_t>(r * kN + c)]; }
double Cell(const Matrix& a, int r, int c) { return a[static_cast<std::size_t>(r * kN + c)]; }

Matrix Product(const Matrix& a, const Matrix& b)
{
    Matrix c{};
    for (int i = 0; i < kN; ++i)
        for (int k = 0; k < kN; ++k) {
            const double v = Cell(a, i, k);
            if (v != 0)
                for (int j = 0; j < kN; ++j)
                    Cell(c, i, j) += v * Cell(b, k, j);
        }
    return c;
}

Matrix Transposed(const Matrix& a)
{
    Matrix t{};
    for (int i = 0; i < kN; ++i)
        for (int j = 0; j < kN; ++j)
            Cell(t, j, i) = Cell(a, i, j);
    return t;
}

Vector Apply(const Matrix& a, const Vector& v)
{
    Vector r{};
    for (int i = 0; i < kN; ++i)
        for (int j = 0; j < kN; ++j)
            r[static_cast<std::size_t>(i)] += Cell(a, i, j) * v[static_cast<std::size_t>(j)];
    return r;
}

// Solves s x = b for each column of b (s symmetric, positive definite); false if it is not.
bool Solve(const Matrix& s, Matrix* b)
{
    Matrix l{};
    for (int j = 0; j < kN; ++j) {
        double d = Cell(s, j, j);
        for (int k = 0; k < j; ++k)
            d -= Cell(l, j, k) * Cell(l, j, k);
        if (!(d > 0))
            return false;
        Cell(l, j, j) = std::sqrt(d);
        for (int i = j + 1; i < kN; ++i) {
            double v = Cell(s, i, j);
            for (int k = 0; k < j; ++k)
                v -= Cell(l, i, k) * Cell(l, j, k);
            Cell(l, i, j) = v / Cell(l, j, j);
        }
    }
    for (int c = 0; c < kN; ++c) {
        double y[kN];
        for (int i = 0; i < kN; ++i) {
            double v = Cell(*b, i, c);
            for (int k = 0; k < i; ++k)
                v -= Cell(l, i, k) * y[k];
            y[i] = v / Cell(l, i, i);
        }
        for (int i = kN - 1; i >= 0; --i) {
            double v = y[i];
            for (int k = i + 1; k < kN; ++k)
                v -= Cell(l, k, i) * Cell(*b, k, c);
            Cell(*b, i, c) = v / Cell(l, i, i);
        }
    }
    return true;
}

// The state dt seconds on along its turn, and (optional) the change of that with the state.
Vector Turned(const Vector& s, double dt, Matrix* jacobian)
{
    const double w = s[4], u = w * dt;
    const double c = std::cos(u), sn = std::sin(u);
    // sin(u) / w and (1 - cos(u)) / w, and their change with w; by their series where w is
    // too small to divide by.
    double a, b, da, db;
    if (std::fabs(u) < 1e-4) {
        a = dt * (1 - u * u / 6);
        b = dt * (u / 2 - u * u * u / 24);
        da = dt * dt * (-u / 3);
        db = dt * dt * (0.5 - u * u / 8);
    } else {
        a = sn / w;
        b = (1 - c) / w;
        da = dt * dt * (u * c - sn) / (u * u);
        db = dt * dt * (u * sn - (1 - c)) / (u * u);
    }
    const double vx = s[2], vy = s[3];
    const Vector out{s[0] + a * vx - b * vy, s[1] + b * vx + a * vy, c * vx - sn * vy, sn * vx + c * vy, w};
    if (jacobian)
        *jacobian = {1, 0, a, -b, da * vx - db * vy,                     //
                     0, 1, b, a, db * vx + da * vy,                      //
                     0, 0, c, -sn, -dt * (sn * vx + c * vy),             //
                     0, 0, sn, c, dt * (c * vx - sn * vy),               //
                     0, 0, 0, 0, 1};
    return out;
}

} // namespace

CTurnTrack::CTurnTrack(const std::vector<TrackPoint>& points, const std::vector<double>& scatter)
    : m_points(points), m_scatter(scatter), m_filtered(points.size()), m_predicted(points.size()),
      m_smoothed(points.size())
{
    if (points.empty() || scatter.size() != points.size())
        return;
    std::vector<Vector> nominal;
    std::vector<double> turnChange(points.size(), 0);
    for (int pass = 0; pass < kTurnPasses; ++pass) {
        Forward(nominal, turnChange);
        Backward(nominal);
        nominal.resize(points.size());
        for (std::size_t k = 0; k < points.size(); ++k) {
            nominal[k] = m_smoothed[k].m;
            nominal[k][4] = std::clamp(nominal[k][4], -kMostTurn, kMostTurn);
        }
        double moved = 0;
        for (std::size_t k = 1; k < points.size(); ++k) {
            const double d = nominal[k][4] - nominal[k - 1][4];
            const double change = std::min(std::fabs(d), kMostTurn);
            moved = std::max(moved, std::fabs(change - turnChange[k]));
            turnChange[k] = change;
        }
        if (pass > 0 && moved < kSettled)
            break;
    }
}

void CTurnTrack::Forward(const std::vector<Vector>& nominal, const std::vector<double>& turnChange)
{
    for (std::size_t k = 0; k < m_points.size(); ++k) {
        const double r = m_scatter[k] * m_scatter[k];
        State p;
        if (k == 0) {
            p.m = {m_points[0].x, m_points[0].y, 0, 0, 0};
            p.p = {};
            Cell(p.p, 0, 0) = Cell(p.p, 1, 1) = 1e12;
            Cell(p.p, 2, 2) = Cell(p.p, 3, 3) = kFirstSpeed * kFirstSpeed;
            Cell(p.p, 4, 4) = kFirstTurn * kFirstTurn;
        } else {
            const State& f = m_filtered[k - 1];
            const double dt = m_points[k].t - m_points[k - 1].t;
            // About the last pass's track where there is one, else about the filter's own.
            const Vector& about = nominal.empty() ? f.m : nominal[k - 1];
            Matrix j;
            p.m = Turned(about, dt, &j);
            Vector d;
            for (int i = 0; i < kN; ++i)
                d[static_cast<std::size_t>(i)] = f.m[static_cast<std::size_t>(i)] - about[static_cast<std::size_t>(i)];
            const Vector moved = Apply(j, d);
            for (int i = 0; i < kN; ++i)
                p.m[static_cast<std::size_t>(i)] += moved[static_cast<std::size_t>(i)];
            p.p = Product(Product(j, f.p), Transposed(j));
            const double qa = kAcceleration;
            for (int axis = 0; axis < 2; ++axis) {
                Cell(p.p, axis, axis) += qa * dt * dt * dt / 3;
                Cell(p.p, axis, axis + 2) += qa * dt * dt / 2;
                Cell(p.p, axis + 2, axis) += qa * dt * dt / 2;
                Cell(p.p, axis + 2, axis + 2) += qa * dt;
            }
            Cell(p.p, 4, 4) += nominal.empty() ? kFirstDrift * dt : kTurnDrift * dt + kTurnSteps * turnChange[k];
        }
        m_predicted[k] = p;
        // The fix: position alone.
        const double s00 = Cell(p.p, 0, 0) + r, s01 = Cell(p.p, 0, 1), s11 = Cell(p.p, 1, 1) + r;
        const double det = s00 * s11 - s01 * s01;
        State& f = m_filtered[k];
        f = p;
        if (!(det > 0))
            continue;
        const double i00 = s11 / det, i01 = -s01 / det, i11 = s00 / det;
        const double ex = m_points[k].x - p.m[0], ey = m_points[k].y - p.m[1];
        double gain[kN][2];
        for (int i = 0; i < kN; ++i) {
            gain[i][0] = Cell(p.p, i, 0) * i00 + Cell(p.p, i, 1) * i01;
            gain[i][1] = Cell(p.p, i, 0) * i01 + Cell(p.p, i, 1) * i11;
            f.m[static_cast<std::size_t>(i)] += gain[i][0] * ex + gain[i][1] * ey;
        }
        for (int i = 0; i < kN; ++i)
            for (int j = 0; j < kN; ++j)
                Cell(f.p, i, j) -= gain[i][0] * Cell(p.p, 0, j) + gain[i][1] * Cell(p.p, 1, j);
        // A filter that has yet to learn the speed may read a spiral into the scatter.
        f.m[4] = std::clamp(f.m[4], -kMostTurn, kMostTurn);
    }
}

void CTurnTrack::Backward(const std::vector<Vector>& nominal)
{
    const std::size_t n = m_points.size();
    m_smoothed[n - 1] = m_filtered[n - 1];
    for (std::size_t k = n - 1; k-- > 0;) {
        const State& f = m_filtered[k];
        const State& p = m_predicted[k + 1];
        const State& next = m_smoothed[k + 1];
        Matrix j;
        Turned(nominal.empty() ? f.m : nominal[k], m_points[k + 1].t - m_points[k].t, &j);
        // The gain's transpose: the predicted covariance solved for the filtered one carried on.
        Matrix gt = Product(j, f.p);
        State& s = m_smoothed[k];
        s = f;
        if (!Solve(p.p, &gt))
            continue;
        const Matrix g = Transposed(gt);
        Vector d;
        Matrix dp;
        for (int i = 0; i < kN; ++i)
            d[static_cast<std::size_t>(i)] = next.m[static_cast<std::size_t>(i)] - p.m[static_cast<std::size_t>(i)];
        for (std::size_t i = 0; i < dp.size(); ++i)
            dp[i] = next.p[i] - p.p[i];
        const Vector moved = Apply(g, d);
        const Matrix spread = Product(Product(g, dp), gt);
        for (std::size_t i = 0; i < static_cast<std::size_t>(kN); ++i)
            s.m[i] += moved[i];
        for (std::size_t i = 0; i < spread.size(); ++i)
            s.p[i] += spread[i];
    }
}

bool CTurnTrack::At(double t, TrackFit* fit) const
{
    if (m_points.empty() || m_scatter.size() != m_points.size())
        return false;
    auto after = std::upper_bound(m_points.begin(), m_points.end(), t, [](double v, const TrackPoint& p) { return v < p.t; });
    const std::size_t k = after == m_points.begin() ? 0 : static_cast<std::size_t>(after - m_points.begin()) - 1;
    const State& s = m_smoothed[k];
    const Vector v = Turned(s.m, t - m_points[k].t, nullptr);
    fit->x = v[0];
    fit->y = v[1];
    fit->vx = v[2];
    fit->vy = v[3];
    fit->n = 1;
    const double r = m_scatter[k] * m_scatter[k];
    fit->variance = r > 0 ? (Cell(s.p, 0, 0) + Cell(s.p, 1, 1)) / (2 * r) : 0;
    return true;
}

double CTurnTrack::MostTurn(double from, double to) const
{
    if (m_points.empty() || m_scatter.size() != m_points.size())
        return 0;
    auto k = std::lower_bound(m_points.begin(), m_points.end(), from, [](const TrackPoint& p, double v) { return p.t < v; });
    double most = 0;
    for (; k != m_points.end() && k->t <= to; ++k)
    {
        // Only as much as the fixes make sure of: at a run's ends the rate is little known.
        const State& s = m_smoothed[static_cast<std::size_t>(k - m_points.begin())];
        most = std::max(most, std::fabs(s.m[4]) - kSureTurn * std::sqrt(std::max(Cell(s.p, 4, 4), 0.0)));
    }
    return most;
}
