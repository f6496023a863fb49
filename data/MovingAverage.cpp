/*
 * Keeps a running sum beside the queued values, so the average needs no loop; whatever adds or
 * drops a value must adjust both.
 */
#include "data/MovingAverage.h"

#include <cstdlib>

void CMovingAverage::Add(double x)
{
    m_values.push_back(x);
    m_sum += x;
    if (static_cast<int>(m_values.size()) > m_window) {
        m_sum -= m_values.front();
        m_values.pop_front();
    }
}

double CMovingAverage::GetAverage() const
{
    return m_values.empty() ? 0.0 : m_sum / static_cast<double>(m_values.size());
}

void CMovingAverage::Clear()
{
    m_values.clear();
    m_sum = 0;
}

void CMovingAverage::SetWindowSize(int n)
{
    if (n == m_window)
        return;
    m_window = n < 1 ? 1 : n;
    while (static_cast<int>(m_values.size()) > m_window) {
        m_sum -= m_values.front();
        m_values.pop_front();
    }
}

int RoundToMultiple(int value, int multiple)
{
    if (multiple == 0)
        return value;
    const long long v = value, m = multiple;
    const long long q = v / m;
    // far is the next multiple away from zero: for 8 and 5 it is 10, and since 3 is not below 2,
    // 10 wins. long long prevents overflow in the products.
    const long long far = v * m > 0 ? m * (q + 1) : m * (q - 1);
    const long long result = std::llabs(v % m) < std::llabs(v - far) ? m * q : far;
    return static_cast<int>(result);
}
