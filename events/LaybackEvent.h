#pragma once
// The towing geometry in force from an event's time onwards.
#include "events/VORNEvent.h"

class CLaybackEvent : public CVORNEvent {
public:
    CLaybackEvent() { SetDefaults(); }
    CLaybackEvent(const CLaybackEvent&) = default;
    CLaybackEvent& operator=(const CLaybackEvent&) = default;

    void SetDefaults();

    // Towfish offset from the navigation antenna: x athwartship (+ starboard), y along-ship
    // (+ astern), metres. The measured values are the ping's (NO_VALUE when it has none).
    void GetLaybackOffsets(double& x, double& y, double measuredCableOut, double measuredDepth) const;
    // Straight-line horizontal distance of the towfish from the antenna, metres.
    double GetLayback(double measuredCableOut, double measuredDepth) const;

    double XOffset;              // tow point from the antenna, + starboard
    double YOffset;              // tow point from the antenna, + astern
    double ZOffset;              // tow point above the water
    double CableOut;             // NO_VALUE = not set
    bool AutoCableOut;           // take the ping's cable out when it has one
    double CatenaryAdjustment;   // share of the cable lost to its sag
    double DepthBelowWater;      // towfish depth; NO_VALUE = not set
    bool AutoDepth;              // take the ping's towfish depth when it has one
};
