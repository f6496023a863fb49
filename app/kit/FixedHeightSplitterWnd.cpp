/*
 * Keeps a list of ideal heights beside the sizes QSplitter holds, and moves values between the
 * two. RecalcLayout pushes the ideals into the splitter, on each resize among others; a drag goes
 * the other way, its heights becoming the new ideals. The release of a handle then corrects the
 * first row and lays out again.
 */
#include "app/kit/FixedHeightSplitterWnd.h"

#include <QChildEvent>
#include <QMouseEvent>
#include <QSplitterHandle>

#include <algorithm>
#include <numeric>

namespace {

class CRowHandle : public QSplitterHandle {
public:
    CRowHandle(Qt::Orientation o, FixedHeightSplitterWnd* parent) : QSplitterHandle(o, parent), owner_(parent) {}

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // The base class ends the drag first, so the snap below works on the final heights.
        QSplitterHandle::mouseReleaseEvent(event);
        if (event->button() == Qt::LeftButton)
            owner_->OnLButtonUp();
    }

private:
    FixedHeightSplitterWnd* owner_;
};

} // namespace

FixedHeightSplitterWnd::FixedHeightSplitterWnd(QWidget* parent) : QSplitter(Qt::Vertical, parent)
{
    setObjectName("FixedHeightSplitterWnd");
    setChildrenCollapsible(true);
    setHandleWidth(4);
    QObject::connect(this, &QSplitter::splitterMoved, this, [this] {
        if (!applying_)
            TakeCurrentHeights();
    });
}

QSplitterHandle* FixedHeightSplitterWnd::createHandle()
{
    return new CRowHandle(orientation(), this);
}

void FixedHeightSplitterWnd::childEvent(QChildEvent* event)
{
    QSplitter::childEvent(event);
    if (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildRemoved)
        ideal_.resize(static_cast<std::size_t>(std::max(0, count())), 0);
}

void FixedHeightSplitterWnd::SetRowInfo(int row, int idealHeight)
{
    if (row < 0)
        return;
    if (static_cast<std::size_t>(row) >= ideal_.size())
        ideal_.resize(static_cast<std::size_t>(row) + 1, 0);
    ideal_[static_cast<std::size_t>(row)] = std::max(0, idealHeight);
}

int FixedHeightSplitterWnd::GetIdealHeight(int row) const
{
    return row >= 0 && static_cast<std::size_t>(row) < ideal_.size() ? ideal_[static_cast<std::size_t>(row)] : 0;
}

int FixedHeightSplitterWnd::GetRowHeight(int row) const
{
    const QList<int> current = sizes();
    return row >= 0 && row < current.size() ? current[row] : 0;
}

void FixedHeightSplitterWnd::RecalcLayout()
{
    const int rows = count();
    if (rows == 0)
        return;
    const QList<int> current = sizes();
    int total = std::accumulate(current.begin(), current.end(), 0);
    // With all sizes 0 the widget's own height counts, less the handles: 500 high with 3 rows
    // gives 500 - 2 * 4 = 492.
    if (total <= 0)
        total = std::max(0, height() - handleWidth() * (rows - 1));
    QList<int> next;
    int used = 0;
    // For a total of 500 and ideals of 32 and 100 before the last row, that row gets 368.
    for (int row = 0; row + 1 < rows; ++row) {
        const int h = GetIdealHeight(row);
        next << h;
        used += h;
    }
    // The last row takes the rest, and keeps its own ideal height when nothing is left.
    next << std::max(total - used, total > used ? 0 : GetIdealHeight(rows - 1));
    // While this is set, a splitterMoved signal is not taken for a drag, so the ideals are not
    // overwritten by the sizes being applied.
    applying_ = true;
    setSizes(next);
    applying_ = false;
}

void FixedHeightSplitterWnd::OnLButtonUp()
{
    const int height = GetRowHeight(0);
    // A first row dragged to 50 goes back to 32, and the last row gains the 18; a height of 0
    // means hidden and stays.
    if (height != 0 && height != kFixedRowHeight) {
        SetRowInfo(0, kFixedRowHeight);
        RecalcLayout();
    }
}

void FixedHeightSplitterWnd::TakeCurrentHeights()
{
    const QList<int> current = sizes();
    // A closed row is stored as 0 and so stays closed at the next layout.
    for (int row = 0; row < current.size(); ++row)
        SetRowInfo(row, current[row]);
}

void FixedHeightSplitterWnd::resizeEvent(QResizeEvent* event)
{
    // The base class fits the rows to the new size first; RecalcLayout then restores the ideals
    // within that total, so the last row absorbs the change.
    QSplitter::resizeEvent(event);
    RecalcLayout();
}
