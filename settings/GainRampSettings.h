#pragma once
// A gain ramp: two sets of up to eight gain values, two blocks of further values, an
// overall gain and flags. Serialisable rather than a registry group.
#include "data/Serializable.h"

class CGainBins {
public:
    static constexpr int MAX_BINS = 8;

    CGainBins();
    CGainBins(const CGainBins& other);
    CGainBins& operator=(const CGainBins& other);
    virtual ~CGainBins();

    void Reset();

    int Count;                 // values in use, at most MAX_BINS
    double Values[MAX_BINS];   // each 0..1
};

class CGainRampSettings : public ISerializable {
public:
    CGainRampSettings();
    CGainRampSettings(const CGainRampSettings& other);
    CGainRampSettings& operator=(const CGainRampSettings& other);
    ~CGainRampSettings() override;

    void Reset();
    // Takes only the two bin sets; a null source changes nothing.
    void CopyBins(const CGainRampSettings* source);

    std::string GetClassName() const override;
    int GetVersion() const override;
    int Serialize(CArchive& ar) override;

    bool FirstFlag;            // not archived
    bool SecondFlag;
    double Gain;               // 0..1
    bool FirstBinsEnabled;
    bool SecondBinsEnabled;
    CGainBins FirstBins;
    CGainBins SecondBins;
    double FirstBlock[CGainBins::MAX_BINS];
    double SecondBlock[CGainBins::MAX_BINS];
};
