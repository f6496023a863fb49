#pragma once
// A geographic position with the operator's display digits and format, its text forms,
// flat-earth distance, great-circle bearing, metre offsets and UTM on WGS 84.
#include <string>

// Degrees and radians through pi held as a single (3.1415927410125732), as everywhere in
// the navigation geometry.
constexpr double DEG_TO_RAD = 0.017453293005625408;
constexpr double RAD_TO_DEG = 57.29577791868205;
constexpr double METRES_PER_DEGREE = 111240.0;     // projections of the navigation element
constexpr double METRES_PER_NAUTICAL_MILE = 1852.0;
constexpr double NAUTICAL_MILES_PER_METRE = 0.00053996;

// The longitude difference to - from taken the short way round, into (-180, 180].
double LongitudeDifference(double from, double to);
// A longitude brought into (-180, 180].
double NormalizedLongitude(double longitude);

class CLocation {
public:
    enum Format { FORMAT_DEGREES = 0, FORMAT_DEGREES_MINUTES = 1, FORMAT_DMS = 2, FORMAT_UTM = 3 };

    CLocation();
    CLocation(double latitude, double longitude);
    CLocation(double latitude, double longitude, int digits, int format);
    CLocation(const CLocation& other) = default;
    CLocation& operator=(const CLocation& other) = default;
    virtual ~CLocation() = default;

    void Reset();

    void SetLatitude(double latitude);
    void SetLongitude(double longitude);
    void Normalize();
    void SetDigits(int digits);
    void SetFormat(int format);
    int GetDigits() const { return m_digits; }
    int GetFormat() const { return m_format; }

    double GetLatitude() const { return m_latitude; }
    double GetLongitude() const { return m_longitude; }
    bool IsLatitudeValid() const;
    bool IsLongitudeValid() const;

    // Metres on a flat earth, the longitude difference (the short way round) scaled by the
    // cosine of the mean latitude.
    double DistanceTo(const CLocation& other) const;
    // Initial great-circle bearing, 0 <= bearing < 360.
    double BearingTo(const CLocation& other) const;
    // Moves by metres north and east (negative: south, west); no normalising.
    void Offset(double north, double east);

    std::string FormatLatitude(bool withSymbols) const;
    std::string FormatLongitude(bool withSymbols) const;
    std::string GetLatitudeLabel(bool shortForm) const;
    std::string GetLongitudeLabel(bool shortForm) const;

    void ParseLatitude(const std::string& text);
    void ParseLongitude(const std::string& text);
    // Format 3: first the northing text, then the easting text, each with its zone.
    void Parse(const std::string& first, const std::string& second);

    // zone receives "%d%c" (at most 4 characters and the terminator).
    static int ToUTM(double* easting, double* northing, char* zone, double latitude, double longitude);
    static int FromUTM(double* latitude, double* longitude, double northing, double easting,
                       const char* zone);
    static char GetUTMBandLetter(double latitude);

private:
    std::string FormatCoordinate(double value, bool isLatitude, bool withSymbols) const;
    static double ParseCoordinate(const std::string& text, std::string* rest);

    int m_digits;
    double m_latitude;
    double m_longitude;
    int m_format;
};
