#pragma once
// The builders of the transmit pulse (half periods in 200 MHz ticks) and of the receive
// matched filter (512 quantised coefficients). Each refuses values it cannot build from (a
// centre frequency not above 0, anything not finite) and then leaves its output as it was.
#include <vector>

std::vector<double> GenerateLinearChirp(const std::vector<double>& times, double f0, double duration, double f1,
                                        double phaseDegrees);

bool MakeChirpFilter(double centreKHz, double bandwidthKHz, double sampleRateMHz, double lengthUs, int n,
                     std::vector<int>& coefficients, unsigned& bitWidth, int filterBits, bool up);
bool MakeToneFilter(double centreKHz, double cycles, double sampleRateMHz, int n, std::vector<int>& coefficients,
                    unsigned& bitWidth, int filterBits);
bool MakeChirpPulse(double centreKHz, double bandwidthKHz, double lengthUs, int n, std::vector<int>& halfPeriods,
                    bool up);
bool MakeTonePulse(double centreKHz, double cycles, int n, std::vector<int>& halfPeriods);
int CoefficientBitWidth(const std::vector<int>& coefficients);
