#pragma once
// Takes the slow trend out of an irregularly sampled signal and smooths what is left: a long
// moving average follows the trend at a fixed rate in time, a short one smooths the
// difference between each reading and that trend.
#include "data/MovingAverage.h"

class CDetrendedAverage {
public:
    CDetrendedAverage();

    void Add(double value, double timeSeconds);
    // The short average of value minus trend.
    double GetValue() const { return m_short.GetAverage(); }

private:
    CMovingAverage m_long;
    CMovingAverage m_short;
    double m_lastTime = 0;
    bool m_started = false;
};
