#include "plotter/PlanGapsLayer.h"

#include "app/kit/MessageArgs.h"
#include "app/kit/PageSettings.h"
#include "mosaic/MosaicLayer.h"
#include "plan/PingLines.h"
#include "plan/PlanGaps.h"
#include "plan/SurveyLines.h"
#include "plotter/NavigationPlotter.h"
#include "recording/DataManager.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

// A gap narrower than this many metres is none; the mosaic's own pixels are no finer.
constexpr double kLeastWidth = 1.0;

} // namespace

struct CPlanGapsLayer::Keep {
    CPlanGaps gaps;
    CMosaicProjection grid;
};

CPlanGapsLayer::CPlanGapsLayer() : m_keep(std::make_unique<Keep>()) {}

CPlanGapsLayer::~CPlanGapsLayer()
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_running = false;
    }
    m_wake.notify_all();
    if (m_started)
        WaitForThreadEnd(m_thread);
}

void CPlanGapsLayer::SetLines(const TSurveyLines& lines)
{
    m_asked = true;
    if (SamePlan(lines.plan, m_plan))
        return;
    m_plan = lines.plan;
    m_planChanged = true;
}

bool CPlanGapsLayer::Follow(CMosaicLayer& mosaic)
{
    if (!m_asked) {
        // Made after the survey opened: the frame's lines as they stand.
        TSurveyLines lines;
        SendToMainWindow(WM_VORN_GETSURVEYLINES, MsgW<WM_VORN_GETSURVEYLINES>(&lines));
        SetLines(lines);
    }
    const CMosaicEngine* engine = mosaic.Engine();
    if (m_plan.IsEmpty() || !engine || !engine->Projection().IsOpen()) {
        // No plan, or no coverage to measure it by: nothing to draw.
        const bool had = m_engine != nullptr || m_planChanged;
        if (had)
            Hand(Job{true, {}, 0, 0, {}});
        m_held = Job();
        m_haveHeld = false;
        m_engine = nullptr;
        m_planChanged = false;
        std::lock_guard<std::mutex> hold(m_lock);
        return m_result != m_drawn;
    }
    const std::size_t count = engine->PieceCount();
    // A mosaic started again (another survey, playback gone back) may have been made where
    // the last one was: its first piece and its counts tell.
    bool restart = m_planChanged || engine != m_engine || count < m_pieces ||
                   engine->Counts().pings < m_pings || (m_pieces > 0 && engine->PieceAt(0) != m_firstPiece);
    // A side with no line beside it asks for what the swath reaches: the sonar's largest range
    // over the survey, as the pings' lines take it; a larger one makes the plan's area again.
    // It hangs on the pings loaded alone: a plan edit or playback going back changes nothing of it.
    CDataManager* dm = mosaic.GetDataManager();
    if (dm != m_rangeOf || engine != m_engine || (dm && dm->GetSonarElementCount() < m_rangeScanned)) {
        m_rangeOf = dm;
        m_rangeScanned = 0;
        m_largestRange = 0;
    }
    if (dm) {
        const int n = dm->GetSonarElementCount();
        m_largestRange = std::max(m_largestRange, LargestRange(*dm, m_rangeScanned, n));
        m_rangeScanned = std::max(m_rangeScanned, n);
    }
    restart = restart || m_largestRange != m_loneHalfWidth;
    Job job;
    if (restart) {
        job.restart = true;
        job.plan = m_plan;
        job.epsg = engine->Projection().Epsg();
        job.loneHalfWidth = m_loneHalfWidth = m_largestRange;
        m_pieces = 0;
    }
    for (std::size_t i = m_pieces; i < count; ++i)
        job.pieces.push_back(engine->PieceAt(i));
    if (count > 0 && m_pieces == 0)
        m_firstPiece = engine->PieceAt(0);
    m_pieces = count;
    m_pings = engine->Counts().pings;
    m_engine = engine;
    m_planChanged = false;
    // New coverage goes to the worker at most every few ticks, a second's pieces at once: the
    // gaps' outline is worked out anew at each hand, which costs about the same for a tick's
    // pieces as for a second's. A new plan or mosaic goes at once.
    if (job.restart) {
        m_held = std::move(job);
        m_haveHeld = true;
    } else if (!job.pieces.empty()) {
        m_held.pieces.insert(m_held.pieces.end(), std::make_move_iterator(job.pieces.begin()),
                             std::make_move_iterator(job.pieces.end()));
        m_haveHeld = true;
    }
    if (m_haveHeld && (m_held.restart || ++m_ticksHeld >= kTicksPerHand))
        HandHeld();
    std::lock_guard<std::mutex> hold(m_lock);
    return m_result != m_drawn;
}

void CPlanGapsLayer::HandHeld()
{
    if (m_haveHeld)
        Hand(std::move(m_held));
    m_held = Job();
    m_haveHeld = false;
    m_ticksHeld = 0;
}

void CPlanGapsLayer::Hand(Job job)
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (job.restart || !m_havePending) {
            m_pending = std::move(job);
        } else {
            m_pending.pieces.insert(m_pending.pieces.end(), std::make_move_iterator(job.pieces.begin()),
                                    std::make_move_iterator(job.pieces.end()));
        }
        m_havePending = true;
    }
    if (!m_started) {
        m_started = m_thread.Start([this] { Work(); });
        if (!m_started) {
            // Without a thread of its own the work is done here, as it comes.
            std::unique_lock<std::mutex> hold(m_lock);
            RunPending(hold);
            return;
        }
    }
    m_wake.notify_all();
}

void CPlanGapsLayer::Work()
{
    std::unique_lock<std::mutex> hold(m_lock);
    for (;;) {
        m_wake.wait(hold, [this] { return !m_running || m_havePending; });
        if (!m_running)
            return;
        RunPending(hold);
        m_wake.notify_all();
    }
}

void CPlanGapsLayer::RunPending(std::unique_lock<std::mutex>& hold)
{
    Job job = std::move(m_pending);
    m_pending = Job();
    m_havePending = false;
    m_busy = true;
    hold.unlock();
    std::vector<TargetCoveragePolygon> gaps = Process(job);
    hold.lock();
    m_gaps = std::move(gaps);
    ++m_result;
    m_busy = false;
}

std::vector<TargetCoveragePolygon> CPlanGapsLayer::Process(Job& job)
{
    Keep& keep = *m_keep;
    if (job.restart) {
        keep.gaps = CPlanGaps();
        if (job.plan.IsEmpty() || !keep.grid.Open(job.epsg) || !keep.gaps.SetPlan(job.plan, job.loneHalfWidth, nullptr))
            keep.gaps = CPlanGaps();
    }
    if (!keep.gaps.HasPlan())
        return {};
    std::vector<TargetCoveragePolygon> covered;
    covered.reserve(job.pieces.size());
    for (const Piece& piece : job.pieces) {
        std::vector<double> xs, ys;
        for (const auto& [x, y] : piece) {
            xs.push_back(x);
            ys.push_back(y);
        }
        if (xs.size() < 3 || !keep.grid.Inverse(static_cast<int>(xs.size()), xs.data(), ys.data()))
            continue;
        TargetCoverageRing ring;
        for (std::size_t i = 0; i < xs.size(); ++i)
            ring.emplace_back(xs[i], ys[i]);
        ring.push_back(ring.front());
        covered.push_back({std::move(ring)});
    }
    keep.gaps.Subtract(covered);
    return keep.gaps.Gaps(kLeastWidth);
}

void CPlanGapsLayer::Settle()
{
    HandHeld();
    std::unique_lock<std::mutex> hold(m_lock);
    m_wake.wait(hold, [this] { return !m_started || (!m_havePending && !m_busy); });
}

std::vector<TargetCoveragePolygon> CPlanGapsLayer::Gaps() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_gaps;
}

bool CPlanGapsLayer::Update(const CNavigationPlotter& surface, QSize size)
{
    bool changed = false;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_result != m_drawn) {
            changed = !m_shown.empty() || !m_gaps.empty();
            m_shown = m_gaps;
            m_drawn = m_result;
        }
    }
    if (m_shown.empty())
        return changed;
    const double view[6] = {surface.GetNorth(), surface.GetSouth(), surface.GetEast(), surface.GetWest(),
                            static_cast<double>(size.width()), static_cast<double>(size.height())};
    if (m_pictureOf == m_drawn && std::equal(view, view + 6, m_pictureView))
        return changed;
    // Holes are filled no more than the area around them: odd-even.
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    for (const TargetCoveragePolygon& gap : m_shown)
        for (const TargetCoverageRing& ring : gap) {
            QPolygonF outline;
            for (const auto& [lon, lat] : ring)
                outline << QPointF(surface.GeoToPixel(lat, lon));
            path.addPolygon(outline);
            path.closeSubpath();
        }
    if (m_picture.size() != size)
        m_picture = QImage(size, QImage::Format_ARGB32_Premultiplied);
    m_picture.fill(Qt::transparent);
    QPainter fill(&m_picture);
    fill.setPen(QPen(QColor(230, 90, 0), 1));
    fill.setBrush(QColor(255, 140, 0, 70));
    fill.drawPath(path);
    fill.setPen(Qt::NoPen);
    fill.setBrush(QBrush(QColor(230, 90, 0, 160), Qt::BDiagPattern));
    fill.drawPath(path);
    m_pictureOf = m_drawn;
    std::copy(view, view + 6, m_pictureView);
    return true;
}
