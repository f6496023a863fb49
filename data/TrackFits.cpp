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
