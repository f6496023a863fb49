#pragma once
// Lines and curves fitted by least squares through a track's fixes on a plane about one of
// them: the smoother's and the judge's one way of saying where the fixes about a time put the
// vessel, and how it moved.
#include "data/PlausibleFixes.h"

#include <array>
#include <cstddef>
#include <vector>

// Seconds, and metres east and north of the plane's origin.
struct TrackPoint {
    double t = 0, x = 0, y = 0;
};

// Where a fit puts the vessel at its time, and its velocity there (metres a second).
struct TrackFit {
    double x = NAN, y = NAN, vx = NAN, vy = NAN;
    double n = 0;
    double variance = NAN;   // of the position, over that of one fix
};

// A plane about one fix: flat-earth metres on the origin's scale of longitude.
class CTrackPlane {
public:
    explicit CTrackPlane(const PlausibleFix& origin);
    TrackPoint ToPlane(const PlausibleFix& fix, double time) const;
    // The position of a point of the plane, longitude into [-180, 180); velocity east made
    // good on the point's own scale.
    void FromPlane(double x, double y, double* latitude, double* longitude) const;
    double EastScale(double latitude) const;
    // Near a pole a degree of longitude is no distance to fit a line in.
    bool Usable() const { return m_cos > 0.05; }

private:
    PlausibleFix m_origin;
    double m_cos = 1;
};

// Sums of the points from the first on, so that a line through any stretch of them is two
// differences. Long doubles: a run may last for hours.
class CTrackSums {
public:
    explicit CTrackSums(const std::vector<TrackPoint>& points);
    // The first point at or after t, and the first after it.
    std::size_t From(double t) const;
    std::size_t After(double t) const;
    std::size_t Size() const { return m_points.size(); }
    double Time(std::size_t k) const { return m_points[k].t; }
    // The line through points [lo, hi) at time t; false for fewer than two times.
    bool Line(std::size_t lo, std::size_t hi, double t, TrackFit* fit) const;
    // The parabola through points [lo, hi) at time t (summed point by point, about t: only
    // where the course turns); false for fewer than four points.
    bool Curve(std::size_t lo, std::size_t hi, double t, TrackFit* fit) const;
    // The variance of the line's position at t, and of its velocity, over that of one fix.
    double LineVariance(std::size_t lo, std::size_t hi, double t) const;
    double SlopeVariance(std::size_t lo, std::size_t hi) const;

private:
    struct Sums {
        long double n = 0, t = 0, tt = 0, x = 0, tx = 0, y = 0, ty = 0;
    };
    const std::vector<TrackPoint>& m_points;
    std::vector<Sums> m_sums;
};

// The track through the points of a vessel that holds its course and speed but for
// accelerations of its own: a tracking filter's smoother over the whole run, forward and
// back. Its reach (seconds) is how far either side of a time the points still pull the track
// there: the longer, the less scatter is left and the more a turn's corners are rounded.
class CTrackSpline {
public:
    CTrackSpline(const std::vector<TrackPoint>& points, double reach, double pointsPerSecond);
    // Position and velocity at t (the state of the point at or before t carried on); variance
    // over that of one point. False for no points.
    bool At(double t, TrackFit* fit) const;

private:
    struct State {
        double x = 0, vx = 0, y = 0, vy = 0;
        double p00 = 0, p01 = 0, p11 = 0;   // covariance of position and speed, one axis
    };
    void Forward(double q, std::vector<State>* predicted);
    void Backward(const std::vector<State>& predicted);
    const std::vector<TrackPoint>& m_points;
    std::vector<State> m_states;
};

// The track of a vessel that holds its speed and its rate of turn but for changes of its own:
// a tracking filter's smoother whose state is the position, the velocity and the rate of turn
// (a coordinated turn: the velocity swings at that rate), run forward and back, and again
// about its own track. A line's smoother rounds a turn's ends by as much as it reaches, and
// a short reach leaves the scatter; here the rate of turn holds through the turn and along a
// leg, so the whole arc pulls the track on it, and it steps where the helm is put over: each
// pass weighs every change of the rate by the size of the last pass's (an absolute penalty,
// not a square one), so that the rate stays still but where the fixes ask for a change, at a
// turn's ends. (A pair of straight and turning models mixed would round the ends again; arcs
// and lines fitted need the ends found first: this finds them itself.)
class CTurnTrack {
public:
    // scatter: metres (one axis) of each point.
    CTurnTrack(const std::vector<TrackPoint>& points, const std::vector<double>& scatter);
    // As CTrackSpline::At, the state carried on along its turn.
    bool At(double t, TrackFit* fit) const;
    // The most rate of turn (radians a second, either way) at the points from one time to another.
    double MostTurn(double from, double to) const;

    using Vector = std::array<double, 5>;   // x, y, vx, vy, rate of turn (radians a second)
    using Matrix = std::array<double, 25>;

private:
    struct State {
        Vector m{};
        Matrix p{};
    };
    void Forward(const std::vector<Vector>& nominal, const std::vector<double>& turnChange);
    void Backward(const std::vector<Vector>& nominal);
    const std::vector<TrackPoint>& m_points;
    const std::vector<double>& m_scatter;
    std::vector<State> m_filtered, m_predicted, m_smoothed;
};
