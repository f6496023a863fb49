#pragma once
// A running mean over a window of the latest values, and rounding to a multiple.
#include <deque>

class CMovingAverage {
public:
    CMovingAverage() = default;

    void Add(double x);
    // The mean of the values held; 0 while none is held.
    double GetAverage() const;
    void Clear();
    // At least 1; the oldest values beyond the new window are dropped.
    void SetWindowSize(int n);
    int GetWindowSize() const { return m_window; }
    int GetCount() const { return static_cast<int>(m_values.size()); }

private:
    int m_window = 12;
    double m_sum = 0;
    std::deque<double> m_values;   // oldest first
};

// The multiple of multiple nearest to value, halfway away from zero; multiple must not be 0.
int RoundToMultiple(int value, int multiple);
