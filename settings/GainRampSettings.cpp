/*
 * Keeps, copies and archives the values of a gain ramp. Each CGainBins carries its own count, and
 * copying, storing and loading all hold the number of values handled within 0 to MAX_BINS.
 * Serialize works in both directions behind a common header: storing writes the fields in a fixed
 * order, and loading reads the same order into a temporary object that replaces this one only
 * after everything has been read.
 */
#include "settings/GainRampSettings.h"

#include <algorithm>

CGainBins::CGainBins()
{
    Reset();
}

CGainBins::CGainBins(const CGainBins& other)
{
    // The assignment fills only the first Count values; without the reset the others would be
    // uninitialised.
    Reset();
    *this = other;
}

CGainBins& CGainBins::operator=(const CGainBins& other)
{
    // The count is clamped before it bounds the loop, since the field is public and could hold any
    // number. Values past the new count keep what this object had.
    Count = std::clamp(other.Count, 0, MAX_BINS);
    for (int i = 0; i < Count; ++i)
        Values[i] = other.Values[i];
    return *this;
}

CGainBins::~CGainBins() = default;

void CGainBins::Reset()
{
    Count = MAX_BINS;
    // A rising line from 0.125 in the first bin to 1.0 in the eighth.
    for (int i = 0; i < MAX_BINS; ++i)
        Values[i] = 0.125 * (i + 1);
}

CGainRampSettings::CGainRampSettings()
{
    Reset();
}

CGainRampSettings::CGainRampSettings(const CGainRampSettings& other) : ISerializable(other)
{
    Reset();
    *this = other;
}

CGainRampSettings& CGainRampSettings::operator=(const CGainRampSettings& other)
{
    FirstFlag = other.FirstFlag;
    SecondFlag = other.SecondFlag;
    Gain = other.Gain;
    FirstBinsEnabled = other.FirstBinsEnabled;
    SecondBinsEnabled = other.SecondBinsEnabled;
    FirstBins = other.FirstBins;
    SecondBins = other.SecondBins;
    std::copy(std::begin(other.FirstBlock), std::end(other.FirstBlock), FirstBlock);
    std::copy(std::begin(other.SecondBlock), std::end(other.SecondBlock), SecondBlock);
    return *this;
}

CGainRampSettings::~CGainRampSettings() = default;

void CGainRampSettings::Reset()
{
    FirstFlag = false;
    SecondFlag = false;
    Gain = 0.15;
    FirstBinsEnabled = true;
    SecondBinsEnabled = true;
    FirstBins.Reset();
    SecondBins.Reset();
    std::fill(std::begin(FirstBlock), std::end(FirstBlock), 0.0);
    std::fill(std::begin(SecondBlock), std::end(SecondBlock), 0.0);
}

void CGainRampSettings::CopyBins(const CGainRampSettings* source)
{
    if (!source)
        return;
    FirstBins = source->FirstBins;
    SecondBins = source->SecondBins;
}

std::string CGainRampSettings::GetClassName() const
{
    return "CGainRampSettings";
}

int CGainRampSettings::GetVersion() const
{
    return 3;
}

namespace {

// A stored count followed by that many doubles; the first MAX_BINS are kept. The count
// is checked against what the archive still holds before anything is read.
bool LoadValues(CArchive& ar, double* values, int* kept)
{
    int n = 0;
    ar >> n;
    // Dividing the remaining bytes avoids the overflow a multiplication of n could bring. With 20
    // bytes left and doubles of 8 bytes, n may be at most 2.
    if (ar.Failed() || n < 0 || static_cast<std::size_t>(n) > ar.BytesLeft() / sizeof(double))
        return false;
    int count = 0;
    for (int i = 0; i < n; ++i) {
        double v = 0.0;
        ar >> v;
        // Values past MAX_BINS are read and dropped, so that the archive then stands at the start
        // of the next list.
        if (i < CGainBins::MAX_BINS)
            values[count++] = v;
    }
    if (kept)
        *kept = count;
    return !ar.Failed();
}

void StoreValues(CArchive& ar, const double* values, int count)
{
    count = std::clamp(count, 0, CGainBins::MAX_BINS);
    ar << count;
    for (int i = 0; i < count; ++i)
        ar << values[i];
}

} // namespace

int CGainRampSettings::Serialize(CArchive& ar)
{
    int header = SerializeHeader(ar);
    if (header != SERIALIZE_OK)
        return header;

    if (ar.IsStoring()) {
        ar << SecondFlag << Gain << FirstBinsEnabled << SecondBinsEnabled;
        StoreValues(ar, FirstBins.Values, FirstBins.Count);
        StoreValues(ar, SecondBins.Values, SecondBins.Count);
        // The blocks go out with as many values as their bin set holds.
        StoreValues(ar, FirstBlock, FirstBins.Count);
        StoreValues(ar, SecondBlock, SecondBins.Count);
        return ar.Failed() ? SERIALIZE_FAILED : SERIALIZE_OK;
    }

    // Read into a copy so that a short archive leaves this object as it was.
    CGainRampSettings loaded(*this);
    // The order must match the storing branch. FirstFlag is not in the archive and keeps this
    // object's value through the copy. The blocks have no count field of their own, hence the null
    // pointers below.
    ar >> loaded.SecondFlag >> loaded.Gain >> loaded.FirstBinsEnabled >> loaded.SecondBinsEnabled;
    if (ar.Failed()
        || !LoadValues(ar, loaded.FirstBins.Values, &loaded.FirstBins.Count)
        || !LoadValues(ar, loaded.SecondBins.Values, &loaded.SecondBins.Count)
        || !LoadValues(ar, loaded.FirstBlock, nullptr)
        || !LoadValues(ar, loaded.SecondBlock, nullptr))
        return SERIALIZE_FAILED;
    *this = loaded;
    return SERIALIZE_OK;
}
