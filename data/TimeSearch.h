#pragma once
// The binary search by time shared by the element lists: the index i with
// time(i) <= t <= time(i + 1), meeting the pair from the middle; -1 when none.
#include <cstddef>

inline int FindTimeIndex(const double* times, std::size_t count, double startTime, double endTime, double t)
{
    if (count == 0 || t < startTime || t > endTime)
        return -1;
    if (count == 1)
        return 0;
    std::size_t lo = 0, hi = count;
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (mid + 1 < count && times[mid] <= t && t <= times[mid + 1])
            return static_cast<int>(mid);
        if (t > times[mid])
            lo = mid;
        else
            hi = mid;
        // Unreachable while endTime is the last time; guards against a stalled search.
        if (hi - lo == 1 && lo == mid && t > times[mid] && !(mid + 1 < count && t <= times[mid + 1]))
            break;
    }
    return -1;
}
