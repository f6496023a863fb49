#pragma once
// Plane arithmetic the mosaic engine's placing, painting and outline share.

// The z of the cross product of (ax, ay) and (bx, by): which way b turns from a.
inline double Cross(double ax, double ay, double bx, double by)
{
    return ax * by - ay * bx;
}
