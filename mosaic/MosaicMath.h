#pragma once
// Plane arithmetic the mosaic engine's placing, painting and outline share, and the level a
// processed sample is painted at.
#include <cstdint>

// The z of the cross product of (ax, ay) and (bx, by): which way b turns from a.
inline double Cross(double ax, double ay, double bx, double by)
{
    return ax * by - ay * bx;
}

// As the views turn a processed sample into a palette index; 0 is kept for "no ping".
inline std::uint8_t LevelOf(double x)
{
    const double scaled = x * 255.0;
    std::uint8_t value = 0;
    if (scaled >= 255.0)
        value = 255;
    else if (scaled > 0.0)
        value = static_cast<std::uint8_t>(scaled);
    return value < 1 ? 1 : value;
}
