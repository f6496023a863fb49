#pragma once
// The main view's splitter: rows stacked above each other, each with an ideal height; the
// last row takes what the others leave. The first row (the range ruler) can be hidden but
// not resized: released anywhere but 0, it snaps back to its fixed height.
#include <QSplitter>

#include <vector>

class FixedHeightSplitterWnd : public QSplitter {
public:
    explicit FixedHeightSplitterWnd(QWidget* parent = nullptr);

    // Sets a row's ideal height (minimum 0); takes effect at the next RecalcLayout.
    void SetRowInfo(int row, int idealHeight);
    int GetIdealHeight(int row) const;
    // The row's current height.
    int GetRowHeight(int row) const;
    // Lays the rows out again from their ideal heights.
    void RecalcLayout();

    // The end of a drag of a row border: the first row snaps to the fixed height unless it
    // was closed.
    void OnLButtonUp();

    static constexpr int kFixedRowHeight = 32;

protected:
    QSplitterHandle* createHandle() override;
    void resizeEvent(QResizeEvent* event) override;
    void childEvent(QChildEvent* event) override;

private:
    void TakeCurrentHeights();
    std::vector<int> ideal_;
    bool applying_ = false;
};
