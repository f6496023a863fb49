#pragma once
// What the gaps tests look for in the composed picture, and the lines they lay.
#include "plan/SurveyPlan.h"
#include "support/SceneGenerator.h"

#include <QColor>

namespace gapsprobe {

constexpr QRgb kWhite = 0xFFFFFFFF;

// Orange of the gaps' tint or hatching over the white sheet.
inline bool Tinted(QRgb c)
{
    return c != kWhite && qRed(c) > qBlue(c) + 40;
}

// A line due north from 52 N 4 E's east offset, as long as asked.
inline PlanLine NorthLine(const char* name, double east, double length)
{
    PlanLine line;
    line.name = name;
    for (double north : {0.0, length}) {
        PlanPoint p;
        scene::Offset(52.0, 4.0, east, north, &p.lat, &p.lon);
        line.points.push_back(p);
    }
    return line;
}

} // namespace gapsprobe
