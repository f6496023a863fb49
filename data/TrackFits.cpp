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
