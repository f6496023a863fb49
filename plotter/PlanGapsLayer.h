#pragma once
// What of the frame's plan no swath has covered yet, drawn on the plotter as it shrinks: the
// plan's area less the coverage the live mosaic keeps. The pieces the mosaic adds are handed
// to a worker of its own, which takes them out of what is left and hands back the gaps; the
// user-interface thread only copies the new pieces and fills the gaps' outlines, tinted and
// hatched, into a picture of their own, made again only when the gaps or the view change; the
// plotter lays that picture into its own base picture when it makes that again, so that a
// paint that changes neither costs nothing more for the gaps. Without the mosaic (its layer
// off, or no survey) there is no coverage, and nothing is drawn.
#include "plan/SurveyPlan.h"
#include "platform/Wnd.h"
#include "recording/TargetExport.h"

#include <QImage>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class CDataManager;
class CMosaicEngine;
class CMosaicLayer;
class CNavigationPlotter;
struct TSurveyLines;

class CPlanGapsLayer {
public:
    CPlanGapsLayer();
    // Stops the worker and waits for it.
    ~CPlanGapsLayer();
    CPlanGapsLayer(const CPlanGapsLayer&) = delete;
    CPlanGapsLayer& operator=(const CPlanGapsLayer&) = delete;

    // The frame's lines, as it relays them; another plan starts the gaps again.
    void SetLines(const TSurveyLines& lines);
    // Hands the worker what the mosaic covered since the last call (all of it again when the
    // mosaic or the plan started again); true when gaps newer than those drawn are ready.
    bool Follow(CMosaicLayer& mosaic);
    // Takes the newest gaps and fills them, where the surface places them, into a picture of
    // the given size (premultiplied, clear where there is no gap); true when that picture
    // changed since the last call.
    bool Update(const CNavigationPlotter& surface, QSize size);
    // The picture Update made; null when there is no gap to show.
    const QImage* Picture() const { return m_shown.empty() ? nullptr : &m_picture; }
    // Hands what is held back and waits until the worker has taken it all (tests and benchmarks).
    void Settle();
    // The gaps last handed back: rings of (longitude, latitude).
    std::vector<TargetCoveragePolygon> Gaps() const;

private:
    using Piece = std::vector<std::pair<double, double>>;
    struct Job {
        bool restart = false;
        CSurveyPlan plan;
        double loneHalfWidth = 0;
        int epsg = 0;
        std::vector<Piece> pieces;   // grid metres
    };
    void Hand(Job job);
    // Hands what Follow held back.
    void HandHeld();
    void Work();
    // Takes the job handed in, works it out with the lock let go, and hands the gaps back.
    void RunPending(std::unique_lock<std::mutex>& hold);
    // The job's pieces out of the gaps; the gaps handed back.
    std::vector<TargetCoveragePolygon> Process(Job& job);

    // The worker's own: the gaps it keeps and the mosaic's grid.
    struct Keep;
    std::unique_ptr<Keep> m_keep;

    // The user-interface thread's side.
    CSurveyPlan m_plan;
    bool m_asked = false;
    bool m_planChanged = false;
    // Coverage taken from the mosaic and not yet handed: the track's ticks are 0.3 s apart.
    static constexpr int kTicksPerHand = 4;
    Job m_held;
    bool m_haveHeld = false;
    int m_ticksHeld = 0;
    const CMosaicEngine* m_engine = nullptr;
    std::size_t m_pieces = 0;
    Piece m_firstPiece;
    int m_pings = 0;
    // The sonar's largest range over the survey's pings scanned so far, and the one handed.
    const CDataManager* m_rangeOf = nullptr;
    int m_rangeScanned = 0;
    double m_largestRange = 0;
    double m_loneHalfWidth = 0;
    std::uint64_t m_drawn = 0;   // the result drawn
    std::uint64_t m_pictureOf = ~std::uint64_t(0);
    double m_pictureView[6] = {};
    QImage m_picture;   // the gaps as the view last showed them
    std::vector<TargetCoveragePolygon> m_shown;

    // Shared with the worker, under m_lock.
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_running = true;
    bool m_busy = false;
    bool m_havePending = false;
    Job m_pending;
    std::uint64_t m_result = 0;   // grows with every result handed back
    std::vector<TargetCoveragePolygon> m_gaps;
    CThread m_thread;
    bool m_started = false;
};
