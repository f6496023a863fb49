#pragma once
// The values the layback windows and the offsets worksheet edit, as the operator sees them
// (display units, two decimals), and their way to and from a layback event in metres. The
// windows only move text in and out; everything that can be wrong with a number is here.
#include "events/LaybackEvent.h"
#include "settings/UnitSettings.h"

#include <string>

class CSonarElement;

struct TLaybackFields {
    double XOffset = 0;             // display length units
    double YOffset = 0;
    double ZOffset = 0;
    double CableOut = 0;            // display length units
    double CatenaryAdjustment = 0.05;
    double Depth = 0;               // display depth units
    bool AutoCableOut = false;
    bool AutoDepth = false;
};

namespace layback {

// The text a value field shows: "%0.2f".
std::string FieldText(double value);
// A typed number: the whole text (spaces around it allowed) must be one finite decimal
// number; anything else is refused and leaves out untouched.
bool ParseField(const std::string& text, double* out);
// What the operator is told when a field holds no number.
extern const char* const kNotANumber;

// The record "Apply" sends: lengths to metres, the flags as set; id -1, RealTime 0.
CLaybackEvent ToEvent(const TLaybackFields& fields, const CUnitSettings& units);
// An event shown in the fields; a cable out or depth that is not set shows 0.
TLaybackFields FromEvent(const CLaybackEvent& event, const CUnitSettings& units);
// The same lengths in other display units (each value keeps its meaning).
TLaybackFields ConvertUnits(const TLaybackFields& fields, const CUnitSettings& from, const CUnitSettings& to);
// A value as the field shows it and reads it back (rounded to two decimals).
double AsShown(double value);

// Spin steps: a negative position change (the up arrow) raises the value.
double StepLength(double value, int positionChange);      // 0.5, not below 0
double StepCatenary(double value, int positionChange);    // 0.01, within 0 .. 1

// Depth picked on the waterfall, metres. Mode 1 (bottom return) needs the element's water
// depth; without it the result is false and the depth 0.
bool DepthFromPick(int mode, double slantRangeMetres, const CSonarElement* element, double* depthMetres);

} // namespace layback
