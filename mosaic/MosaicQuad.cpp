// The painter's work: a strip's quad filled into the canvas, row by row.
#include "mosaic/MosaicEngine.h"
#include "mosaic/MosaicMath.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

// floor and ceil of a pixel coordinate (well within a 64-bit integer), straight to a whole
// number: the plain x86-64 set has no instruction that rounds down, and a row asks three times.
std::int64_t FloorToInt(double x)
{
    const auto i = static_cast<std::int64_t>(x);
    return i - (x < static_cast<double>(i));
}
std::int64_t CeilToInt(double x)
{
    const auto i = static_cast<std::int64_t>(x);
    return i + (x > static_cast<double>(i));
}

// u = ux (x - a.x) + uy (y - a.y), a being the quad's nadir corner.
struct Plane {
    double ux = 0, uy = 0;
};

// The plane through a with u 0 there, up at p and uq at q; false when the three are in line.
bool PlaneThrough(const double* a, const double* p, const double* q, double up, double uq, Plane* out)
{
    const double px = p[0] - a[0], py = p[1] - a[1], qx = q[0] - a[0], qy = q[1] - a[1];
    const double det = Cross(px, py, qx, qy);
    if (det == 0)
        return false;
    out->ux = (up * qy - uq * py) / det;
    out->uy = (uq * px - up * qx) / det;
    return true;
}

// Whether the quad's corners turn one way only; a quad folded over itself (a sharp turn) is
// not one span a row.
bool TurnsOneWay(const double* const (&pts)[4])
{
    double turn = 0;
    for (int i = 0; i < 4; ++i) {
        const double* p = pts[i];
        const double* q = pts[(i + 1) & 3];
        const double* r = pts[(i + 2) & 3];
        const double t = Cross(q[0] - p[0], q[1] - p[1], r[0] - q[0], r[1] - q[1]);
        if (t == 0)
            continue;
        if (turn == 0)
            turn = t;
        else if ((t > 0) != (turn > 0))
            return false;
    }
    return true;
}

// A strip's quad in pixels: a (nadir, this ping), b (far edge, this ping), c (far edge, next
// ping), d (nadir, next ping). Each pixel centre inside takes the ground bin of its position
// across (u, 0 at the nadir, 1 at the far edge).
struct QuadShape {
    const double* pts[4] = {};
    double minY = 0, maxY = 0;
    // The bilinear map's terms: e along this ping, f along the strip, g the twist.
    double ex = 0, ey = 0, fx = 0, fy = 0, gx = 0, gy = 0, k2 = 0;
    // A convex quad is two triangles on its diagonal a-c, each mapped to u exactly at its
    // corners and linearly between: no root a pixel, and within a quarter of the quad's twist
    // (|g|, a pixel or two in a turn) of the bilinear u. Otherwise every pixel is solved.
    bool convex = true;
    Plane planes[2];   // the triangles a-b-c and a-c-d
    double cx = 0, cy = 0, bSide = 0, perCy = 0;
    double slope[4] = {};   // each edge's x per unit of y, taken once a strip rather than once a row

    // False when a corner is not finite: no rows.
    bool Make(const double (&p)[4][2])
    {
        const double *a = p[0], *b = p[1], *c = p[2], *d = p[3];
        pts[0] = a;
        pts[1] = b;
        pts[2] = c;
        pts[3] = d;
        minY = maxY = a[1];
        for (const double* q : pts) {
            minY = std::min(minY, q[1]);
            maxY = std::max(maxY, q[1]);
        }
        if (!std::isfinite(minY) || !std::isfinite(maxY))
            return false;
        ex = b[0] - a[0];
        ey = b[1] - a[1];
        fx = d[0] - a[0];
        fy = d[1] - a[1];
        gx = a[0] - b[0] + c[0] - d[0];
        gy = a[1] - b[1] + c[1] - d[1];
        k2 = Cross(gx, gy, fx, fy);
        convex = TurnsOneWay(pts);
        cx = c[0] - a[0];
        cy = c[1] - a[1];
        bSide = Cross(cx, cy, b[0] - a[0], b[1] - a[1]);
        if (convex && !(PlaneThrough(a, b, c, 1.0, 1.0, &planes[0]) && PlaneThrough(a, c, d, 1.0, 0.0, &planes[1])))
            convex = false;
        for (int i = 0; i < 4; ++i) {
            const double* q = pts[i];
            const double* r = pts[(i + 1) & 3];
            slope[i] = q[1] == r[1] ? 0.0 : (r[0] - q[0]) / (r[1] - q[1]);
        }
        perCy = cy != 0 ? 1.0 / cy : 0.0;
        return true;
    }

    // u of a point: 0 when it has none, 1 when it lies outside the quad, 2 inside (the far
    // end, v = 1, belongs to the next strip).
    int Solve(double px, double py, double* uOut) const
    {
        constexpr double kEps = 1e-9;
        const double* a = pts[0];
        const double hx = px - a[0], hy = py - a[1];
        const double k1 = Cross(ex, ey, fx, fy) + Cross(hx, hy, gx, gy);
        const double k0 = Cross(hx, hy, ex, ey);
        double u, v;
        auto solveU = [&](double vv) {
            const double dx = ex + gx * vv, dy = ey + gy * vv;
            return std::fabs(dx) > std::fabs(dy) ? (hx - fx * vv) / dx : (hy - fy * vv) / dy;
        };
        if (std::fabs(k2) <= 1e-9 * std::fabs(k1)) {
            if (k1 == 0)
                return 0;
            v = -k0 / k1;
            u = solveU(v);
        } else {
            double w = k1 * k1 - 4.0 * k0 * k2;
            if (w < 0)
                return 0;
            w = std::sqrt(w);
            const double ik2 = 0.5 / k2;
            v = (-k1 - w) * ik2;
            u = solveU(v);
            if (!(u >= -kEps && u <= 1 + kEps && v >= -kEps && v < 1)) {
                v = (-k1 + w) * ik2;
                u = solveU(v);
            }
        }
        if (!std::isfinite(u))
            return 0;
        *uOut = u;
        return u >= -kEps && u <= 1 + kEps && v >= -kEps && v < 1 ? 2 : 1;
    }
};

// The edges of a quad that cross a row, and where the row enters and leaves it. Between two
// corners the same edges cross every row: found again only past a corner.
class CRowEdges {
public:
    // Where the row at yc meets the quad: from x0 to x1, each flagged when it lies on c-d, the
    // next strip's near edge (a pixel centre on it is the next strip's); false when it misses.
    bool Across(const QuadShape& s, double yc, double* x0, double* x1, bool* x0Far, bool* x1Far)
    {
        if (!(yc > m_lo && yc < m_hi))
            Find(s, yc);
        if (m_pair) {
            // Most rows: two slanted edges, the first's x taken on a tie as the loop below takes
            // it. A row of ~5 pixels spent a quarter of its set-up here.
            const double a = m_x[0] + (yc - m_y[0]) * m_slope[0];
            const double b = m_x[1] + (yc - m_y[1]) * m_slope[1];
            if (std::fabs(a) < 1e300 && std::fabs(b) < 1e300) {
                const bool bLeft = b < a, bRight = b > a;
                *x0 = bLeft ? b : a;
                *x0Far = m_far[bLeft ? 1 : 0];
                *x1 = bRight ? b : a;
                *x1Far = m_far[bRight ? 1 : 0];
                return true;
            }
        }
        *x0 = 1e300;
        *x1 = -1e300;
        *x0Far = *x1Far = false;
        for (int k = 0; k < m_count; ++k) {
            const int i = m_edges[k];
            const double* p = s.pts[i];
            const double* q = s.pts[(i + 1) & 3];
            double lo, hi;
            if (p[1] == q[1]) {
                lo = std::min(p[0], q[0]);
                hi = std::max(p[0], q[0]);
            } else {
                lo = hi = p[0] + (yc - p[1]) * s.slope[i];
            }
            if (lo < *x0) {
                *x0 = lo;
                *x0Far = i == 2;
            }
            if (hi > *x1) {
                *x1 = hi;
                *x1Far = i == 2;
            }
        }
        return *x0 <= *x1;
    }

private:
    // A row through a corner asks all four, as the edges meet there.
    void Find(const QuadShape& s, double yc)
    {
        m_lo = -std::numeric_limits<double>::infinity();
        m_hi = std::numeric_limits<double>::infinity();
        m_count = 0;
        bool onCorner = false;
        for (int i = 0; i < 4; ++i) {
            const double y = s.pts[i][1];
            if (y < yc)
                m_lo = std::max(m_lo, y);
            else if (y > yc)
                m_hi = std::min(m_hi, y);
            else
                onCorner = true;
        }
        for (int i = 0; i < 4; ++i) {
            const double* p = s.pts[i];
            const double* q = s.pts[(i + 1) & 3];
            if ((yc < p[1] && yc < q[1]) || (yc > p[1] && yc > q[1]))
                continue;
            m_edges[m_count++] = i;
        }
        if (onCorner)
            m_hi = m_lo;   // this row only
        m_pair = m_count == 2 && !onCorner;
        for (int k = 0; k < m_count && m_pair; ++k) {
            const int i = m_edges[k];
            const double* p = s.pts[i];
            m_pair = p[1] != s.pts[(i + 1) & 3][1];
            m_x[k] = p[0];
            m_y[k] = p[1];
            m_slope[k] = s.slope[i];
            m_far[k] = i == 2;
        }
    }

    // The edges that cross the rows strictly between the corners at m_lo and m_hi.
    double m_lo = 0, m_hi = 0;
    int m_edges[4] = {}, m_count = 0;
    // Two slanted edges, their first corner's x and y, slope, and whether each is c-d.
    bool m_pair = false;
    double m_x[2] = {}, m_y[2] = {}, m_slope[2] = {};
    bool m_far[2] = {};
};

// A strip's levels, ground bins across.
struct Bins {
    double perU;                    // bins from nadir to far edge
    double count;
    const std::uint8_t* levels;
    const std::uint8_t* looks;      // how well the ping sees each bin; the levels where none
};

// A row of a convex quad: n pixels from the one whose centre is hx0, hy from the nadir corner.
// The diagonal splits the row where Cross(c - a, h) changes sign; each side steps its bin by a
// constant. put(i, level, look) lays pixel i. Inline: it is the painter's inner loop.
template <class Put>
[[gnu::always_inline]] inline void FillConvexRow(const QuadShape& s, const Bins& bins, double hx0, double hy, int n,
                                                 Put put)
{
    const double s0 = Cross(s.cx, s.cy, hx0, hy);   // at pixel i: s0 - cy i
    // Pixels before split lie on s0's side: all n unless the diagonal crosses the row.
    // Without a branch: where it crosses is a guess no predictor wins.
    const double at = s0 * s.perCy;
    const bool crosses = (s.cy != 0) & (at >= 0) & (at < n);
    const int split = static_cast<int>(crosses ? at : n - 1.0) + 1;
    // The first pixels' side: s0's, or where s0 is on the diagonal, the side of the pixels just
    // before a split there (cy's).
    const double firstSide = s0 != 0 ? s0 : s.cy;
    const bool firstOnB = (firstSide > 0) == (s.bSide > 0);
    auto fill = [&](int from, int to, const Plane& pl) {
        if (from >= to)
            return;
        const double j0 = (pl.ux * (hx0 + from) + pl.uy * hy) * bins.perU, dj = pl.ux * bins.perU;
        const double first = j0, last = j0 + dj * (to - 1 - from);
        // Indexes are never negative here: converted as signed, which is one instruction.
        if (std::min(first, last) >= 0 && std::max(first, last) < bins.count) {
            for (int i = 0; i < to - from; ++i) {
                const auto j = static_cast<std::int64_t>(j0 + dj * i);
                put(from + i, bins.levels[j], bins.looks[j]);
            }
        } else {
            for (int i = 0; i < to - from; ++i) {
                const double j = std::max(j0 + dj * i, 0.0);
                const bool in = j < bins.count;
                put(from + i, in ? bins.levels[static_cast<std::int64_t>(j)] : std::uint8_t(0),
                    in ? bins.looks[static_cast<std::int64_t>(j)] : std::uint8_t(0));
            }
        }
    };
    fill(0, split, firstOnB ? s.planes[0] : s.planes[1]);
    fill(split, n, firstOnB ? s.planes[1] : s.planes[0]);
}

// A convex row laid straight into a tile's cells by the overlap rule.
[[gnu::always_inline]] inline void LayConvexRow(MosaicOverlap overlap, const QuadShape& s, const Bins& bins,
                                                double hx0, double hy, int n, std::uint8_t* cells)
{
    switch (overlap) {
    case MosaicOverlap::Newest:
        FillConvexRow(s, bins, hx0, hy, n, [cells](int i, std::uint8_t v, std::uint8_t) {
            CMosaicCanvas::LayAt<MosaicOverlap::Newest>(cells, i, v);
        });
        break;
    case MosaicOverlap::Brightest:
        FillConvexRow(s, bins, hx0, hy, n, [cells](int i, std::uint8_t v, std::uint8_t) {
            CMosaicCanvas::LayAt<MosaicOverlap::Brightest>(cells, i, v);
        });
        break;
    case MosaicOverlap::Mean:
        FillConvexRow(s, bins, hx0, hy, n, [cells](int i, std::uint8_t v, std::uint8_t) {
            CMosaicCanvas::LayAt<MosaicOverlap::Mean>(cells, i, v);
        });
        break;
    case MosaicOverlap::BetterLook:
        FillConvexRow(s, bins, hx0, hy, n, [cells](int i, std::uint8_t v, std::uint8_t look) {
            CMosaicCanvas::LayAt<MosaicOverlap::BetterLook>(cells, i, v, look);
        });
        break;
    }
}

// A row of a quad folded over itself: every pixel solved.
void FillSolvedRow(const QuadShape& s, const Bins& bins, std::int64_t col0, double yc, int n, std::uint8_t* out,
                   std::uint8_t* looks)
{
    for (int i = 0; i < n; ++i) {
        double u;
        std::uint8_t level = 0, look = 0;
        if (s.Solve(static_cast<double>(col0 + i) + 0.5, yc, &u) == 2) {
            const double j = std::max(u, 0.0) * bins.perU;
            level = j < bins.count ? bins.levels[static_cast<std::int64_t>(j)] : 0;
            look = j < bins.count ? bins.looks[static_cast<std::int64_t>(j)] : 0;
        }
        out[i] = level;
        looks[i] = look;
    }
}

// The pixel columns whose centres lie from x0 to x1, a centre on the next strip's near edge
// left to it; false when none does, or more than an int counts (no strip of a ping on a grid
// that fits a file).
bool Columns(double x0, double x1, bool x0Far, bool x1Far, std::int64_t* col0, std::int64_t* col1)
{
    *col0 = x0Far ? FloorToInt(x0 - 0.5) + 1 : CeilToInt(x0 - 0.5);
    *col1 = x1Far ? CeilToInt(x1 - 0.5) - 1 : FloorToInt(x1 - 0.5);
    return *col1 >= *col0 && *col1 - *col0 < std::numeric_limits<int>::max();
}

} // namespace

// Flattened: its steps inlined whole, the painter does fewer instructions a row than it did as
// one long function (a tenth fewer than that, an eighth fewer than the steps called apart).
[[gnu::flatten]] void CMosaicEngine::FillQuad(const Quad& quad, std::vector<std::uint8_t>& run, int band)
{
    // Row by row: the span between the edges, its levels laid into the tile held or handed to
    // the canvas as one run.
    QuadShape shape;
    if (!shape.Make(quad.p))
        return;
    const Bins bins{quad.binsPerU, static_cast<double>(quad.bins), quad.levels,
                    quad.looks ? quad.looks : quad.levels};
    const auto row0 = static_cast<std::int64_t>(std::ceil(shape.minY - 0.5));
    const auto row1 = static_cast<std::int64_t>(std::floor(shape.maxY - 0.5));
    // The engine's members share their cache lines with what the placing thread writes a
    // ping, and every byte laid might alias them: a painter reads them once, here.
    CMosaicCanvas& canvas = *m_canvas;
    const bool track = m_trackChanges && band < 0;
    const int bands = canvas.Bands();
    const MosaicOverlap overlap = canvas.Overlap();
    // The tile row last found to be this band's: its rows need no asking again.
    std::int64_t bandTileRow = std::numeric_limits<std::int64_t>::min();
    CRowEdges edges;
    // The tile the last row was laid into; a row within it is laid in place.
    constexpr int kTile = CMosaicCanvas::kTileSize;
    const int cellBytes = static_cast<int>(canvas.CellBytes());
    std::uint8_t* tileCells = nullptr;
    std::int64_t tileCol0 = 0, tileRow0 = 0;
    for (std::int64_t row = row0; row <= row1; ++row) {
        if (band >= 0 && bands > 1) {
            const std::int64_t tileRow = CMosaicCanvas::FloorDiv(row, kTile);
            if (tileRow != bandTileRow) {
                const int at = canvas.BandOf(row);
                if (at != band) {
                    // On to the first row of this band's next tile row.
                    row = (tileRow + (band - at + bands) % bands) * kTile - 1;
                    continue;
                }
                bandTileRow = tileRow;
            }
        }
        const double yc = row + 0.5;
        double x0, x1;
        bool x0Far, x1Far;
        std::int64_t col0, col1;
        if (!edges.Across(shape, yc, &x0, &x1, &x0Far, &x1Far) || !Columns(x0, x1, x0Far, x1Far, &col0, &col1))
            continue;
        const int n = static_cast<int>(col1 - col0 + 1);
        // The levels, then the looks.
        if (run.size() < 2 * static_cast<std::size_t>(n))
            run.resize(2 * static_cast<std::size_t>(n));
        if (!tileCells || row < tileRow0 || row >= tileRow0 + kTile || col0 < tileCol0 || col0 >= tileCol0 + kTile) {
            tileCol0 = CMosaicCanvas::FloorDiv(col0, kTile) * kTile;
            tileRow0 = CMosaicCanvas::FloorDiv(row, kTile) * kTile;
            tileCells = canvas.TileCells(band >= 0 ? band : canvas.BandOf(row), tileCol0 / kTile, tileRow0 / kTile);
        }
        // The run within the tile held: laid in place as its levels are found.
        const bool inTile = col1 < tileCol0 + kTile;
        std::uint8_t* const cells = tileCells + cellBytes * ((row - tileRow0) * kTile + (col0 - tileCol0));
        const double hx0 = static_cast<double>(col0) + 0.5 - shape.pts[0][0], hy = yc - shape.pts[0][1];
        if (shape.convex && inTile) {
            LayConvexRow(overlap, shape, bins, hx0, hy, n, cells);
        } else {
            std::uint8_t* out = run.data();
            std::uint8_t* looks = out + n;
            if (shape.convex)
                FillConvexRow(shape, bins, hx0, hy, n, [out, looks](int i, std::uint8_t v, std::uint8_t look) {
                    out[i] = v;
                    looks[i] = look;
                });
            else
                FillSolvedRow(shape, bins, col0, yc, n, out, looks);
            if (inTile) {
                canvas.Lay(cells, n, out, looks);
            } else {
                // Across a tile's edge: the canvas finds each tile, and the one held may be gone.
                canvas.PutRun(band >= 0 ? band : canvas.BandOf(row), col0, row, n, out, looks);
                tileCells = nullptr;
            }
        }
        if (track)
            NoteChanged(row, col0, col1);
    }
}
