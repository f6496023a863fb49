/*
 * Keeps one position in decimal degrees, south and west negative, and turns it into text and back
 * in the format stored with it. Output goes through FormatCoordinate, which calls ToUTM for the
 * UTM format; Parse reads either two angles or a northing, an easting and a zone that it hands to
 * FromUTM. The setters and parsers finish in Normalize, whereas the constructors and Offset store
 * their values without it.
 */
#include "data/Location.h"

#include "data/SDSDefs.h"
#include "platform/Format.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kDefaultDigits = 4;
constexpr int kDefaultFormat = CLocation::FORMAT_DEGREES_MINUTES;
const char kDegreeSign[] = "\xC2\xB0";   // UTF-8; the parser also takes the lone 0xB0 byte

// WGS 84 and UTM.
constexpr double kSemiMajor = 6378137.0;
constexpr double kSemiMinor = 6356752.314245;
// FromUTM uses this rounded constant while ToUTM derives its own eccentricity from the two axes,
// so a change of ellipsoid has to touch all three values.
constexpr double kEccentricitySq = 0.00669438;
constexpr double kScale = 0.9996;
constexpr double kFalseEasting = 500000.0;
constexpr double kFalseNorthing = 10000000.0;

// Skips the separator found at pos (length len) and any spaces after it.
std::size_t SkipSeparator(const std::string& s, std::size_t pos, std::size_t len)
{
    pos += len;
    while (pos < s.size() && s[pos] == ' ')
        ++pos;
    return pos;
}

// Reads the number in front of a separator: the symbol, else two spaces, else one space.
// Returns the number and moves text to what follows the separator.
double ReadField(std::string& text, char symbol)
{
    // The symbol is searched for in the whole text before spaces are tried. Without symbols "12 30
    // 45 N" splits at its first space: "12" is converted and "30 45 N" stays in text for the next
    // call.
    std::size_t pos = text.find(symbol);
    std::size_t len = 1;
    if (pos == std::string::npos) {
        pos = text.find("  ");
        len = 2;
    }
    if (pos == std::string::npos) {
        pos = text.find(' ');
        len = 1;
    }
    if (pos == std::string::npos) {
        double value = platform::ParseDouble(text.c_str());
        text.clear();
        return value;
    }
    double value = platform::ParseDouble(text.substr(0, pos).c_str());
    text = text.substr(SkipSeparator(text, pos, len));
    return value;
}

} // namespace

// fmod keeps the sign of d and leaves it within one turn, so a single correction is enough: from
// 179 to -179 gives -358, then 2. Exactly -180 becomes 180.
double LongitudeDifference(double from, double to)
{
    double d = to - from;
    if (d > 180.0 || d <= -180.0) {
        d = std::fmod(d, 360.0);
        if (d > 180.0)
            d -= 360.0;
        else if (d <= -180.0)
            d += 360.0;
    }
    return d;
}

double NormalizedLongitude(double longitude)
{
    return LongitudeDifference(0.0, longitude);
}

CLocation::CLocation()
    : m_digits(kDefaultDigits), m_latitude(NO_VALUE_D), m_longitude(NO_VALUE_D),
      m_format(kDefaultFormat)
{
}

CLocation::CLocation(double latitude, double longitude)
    : m_digits(kDefaultDigits), m_latitude(latitude), m_longitude(longitude),
      m_format(kDefaultFormat)
{
}

CLocation::CLocation(double latitude, double longitude, int digits, int format)
    : m_digits(digits), m_latitude(latitude), m_longitude(longitude), m_format(format)
{
}

// Digits and format return to their defaults along with the position, so a chosen format has to be
// set again afterwards.
void CLocation::Reset()
{
    *this = CLocation();
}

void CLocation::SetLatitude(double latitude)
{
    m_latitude = latitude;
    Normalize();
}

void CLocation::SetLongitude(double longitude)
{
    m_longitude = longitude;
    Normalize();
}

// Clamps latitude but wraps longitude, by one turn at most: 190 becomes -170, while 550 comes down
// to 190. Both 180 and -180 stay as they are, unlike in NormalizedLongitude. Values that IsValue
// refuses are left alone, so a missing coordinate stays missing.
void CLocation::Normalize()
{
    if (IsLatitudeValid()) {
        if (m_latitude > 90.0)
            m_latitude = 90.0;
        else if (m_latitude < -90.0)
            m_latitude = -90.0;
    }
    if (IsLongitudeValid()) {
        if (m_longitude > 180.0)
            m_longitude -= 360.0;
        else if (m_longitude < -180.0)
            m_longitude += 360.0;
    }
}

void CLocation::SetDigits(int digits)
{
    m_digits = digits < 0 ? 0 : (digits > 8 ? 8 : digits);
}

// Numbers above FORMAT_UTM are kept; FormatCoordinate shows them as degrees and minutes through
// its default case.
void CLocation::SetFormat(int format)
{
    m_format = format < 0 ? 0 : format;
}

bool CLocation::IsLatitudeValid() const
{
    return IsValue(m_latitude);
}

bool CLocation::IsLongitudeValid() const
{
    return IsValue(m_longitude);
}

double CLocation::DistanceTo(const CLocation& other) const
{
    double dLat = other.m_latitude - m_latitude;
    double meanLat = (other.m_latitude + m_latitude) / 2.0;
    // Two positions either side of 180 degrees are close, not a world apart.
    const bool both = IsLongitudeValid() && other.IsLongitudeValid();
    double dLon = (both ? LongitudeDifference(m_longitude, other.m_longitude) : other.m_longitude - m_longitude) *
                  std::cos(meanLat * DEG_TO_RAD);
    // Both differences are in degrees of arc here, converted at 60 nautical miles a degree: one
    // degree due north gives 111120 m.
    double degrees = std::sqrt(dLat * dLat + dLon * dLon);
    return degrees * 60.0 * METRES_PER_NAUTICAL_MILE;
}

double CLocation::BearingTo(const CLocation& other) const
{
    double phi1 = m_latitude * DEG_TO_RAD;
    double phi2 = other.m_latitude * DEG_TO_RAD;
    double lambda1 = m_longitude * DEG_TO_RAD;
    double lambda2 = other.m_longitude * DEG_TO_RAD;
    double y = std::sin(lambda1 - lambda2) * std::cos(phi2);
    double x = std::cos(phi1) * std::sin(phi2) - std::sin(phi1) * std::cos(phi2) * std::cos(lambda1 - lambda2);
    // The longitude difference was taken as from minus to, so atan2 yields a counter-clockwise
    // angle, and subtracting it from 360 makes it clockwise. For a target due east on the equator
    // atan2 gives -90, the sum is 450 and fmod leaves 90.
    double bearing = std::fmod(360.0 - std::atan2(y, x) * RAD_TO_DEG, 360.0);
    return bearing >= 360.0 ? 0.0 : bearing;
}

void CLocation::Offset(double north, double east)
{
    double dLat = std::fabs(north) * NAUTICAL_MILES_PER_METRE / 60.0;
    if (north < 0)
        dLat = -dLat;
    double dLon = std::fabs(east) * NAUTICAL_MILES_PER_METRE;
    double c = std::cos(m_latitude * DEG_TO_RAD);
    // At latitude 90 DEG_TO_RAD lands just past a quarter turn and the cosine comes out slightly
    // negative. The test then skips a division that would blow up the longitude step and flip its
    // sign.
    if (c > 0)
        dLon /= c;
    dLon /= 60.0;
    if (east < 0)
        dLon = -dLon;
    m_latitude += dLat;
    m_longitude += dLon;
}

// Works in two steps: the first Format call writes the digit count and degree sign into a format
// string, where each %% becomes %, and the second fills in the numbers. The hemisphere letter
// carries the sign, so the numbers come from the absolute value.
std::string CLocation::FormatCoordinate(double value, bool isLatitude, bool withSymbols) const
{
    if (!IsValue(value))
        return "Invalid";
    const int n = m_digits;
    const char hemisphere = isLatitude ? (value >= 0 ? 'N' : 'S') : (value >= 0 ? 'E' : 'W');
    const double d = std::fabs(value);
    const std::string deg = withSymbols ? std::string(kDegreeSign) : std::string();

    switch (m_format) {
    case FORMAT_DEGREES: {
        std::string fmt = platform::Format("%%0.%df%s %%c", n, deg.c_str());
        return platform::Format(fmt.c_str(), d, hemisphere);
    }
    case FORMAT_DMS: {
        std::string fmt = withSymbols ? platform::Format("%%d%s %%d' %%0.%df\" %%c", deg.c_str(), n)
                                      : platform::Format("%%d %%d %%0.%df %%c", n);
        int wholeDegrees = static_cast<int>(d);
        // Minutes and seconds are each a remainder of the whole angle: for 12.5125, 750.75 minutes
        // leave 30 and 45045 seconds leave 45.
        int wholeMinutes = static_cast<int>(std::fmod(d * 60.0, 60.0));
        double seconds = std::fmod(d * 3600.0, 60.0);
        return platform::Format(fmt.c_str(), wholeDegrees, wholeMinutes, seconds, hemisphere);
    }
    case FORMAT_UTM: {
        double easting = 0, northing = 0;
        char zone[8] = {};
        // Either UTM half depends on both coordinates, so both members are converted whatever
        // value holds, and a partner that ToUTM refuses makes this half Invalid too.
        if (!ToUTM(&easting, &northing, zone, m_latitude, m_longitude))
            return "Invalid";
        std::string fmt = platform::Format("%%0.%df %%s", n);
        return platform::Format(fmt.c_str(), isLatitude ? northing : easting, zone);
    }
    default: {
        std::string fmt = withSymbols ? platform::Format("%%d%s %%0.%df' %%c", deg.c_str(), n)
                                      : platform::Format("%%d %%0.%df %%c", n);
        int wholeDegrees = static_cast<int>(d);
        double minutes = std::fmod(d * 60.0, 60.0);
        return platform::Format(fmt.c_str(), wholeDegrees, minutes, hemisphere);
    }
    }
}

std::string CLocation::FormatLatitude(bool withSymbols) const
{
    return FormatCoordinate(m_latitude, true, withSymbols);
}

std::string CLocation::FormatLongitude(bool withSymbols) const
{
    return FormatCoordinate(m_longitude, false, withSymbols);
}

std::string CLocation::GetLatitudeLabel(bool shortForm) const
{
    if (m_format == FORMAT_UTM)
        return shortForm ? "N:" : "Northing:";
    return shortForm ? "Lat:" : "Latitude:";
}

std::string CLocation::GetLongitudeLabel(bool shortForm) const
{
    if (m_format == FORMAT_UTM)
        return shortForm ? "E:" : "Easting:";
    return shortForm ? "Lon:" : "Longitude:";
}

// Degrees, minutes and seconds separated by symbols or spaces; rest receives the text after
// the degrees, where the hemisphere letter is looked for (a decimal-degree text has its letter
// where the minutes would be).
double CLocation::ParseCoordinate(const std::string& text, std::string* rest)
{
    // The added space gives the first ReadField a separator even for a bare number. In "12 30 45
    // N" the fields 12, 30 and 45 add up to 12.5125.
    std::string s = text + " ";
    // 0xB0 is the degree sign of the old code page and the last byte of the UTF-8 one.
    double degrees = ReadField(s, '\xB0');
    *rest = s;
    double minutes = ReadField(s, '\'');
    double seconds = platform::ParseDouble(s.c_str());
    // A coordinate past what a double holds reads as none, as a stored number does, so that
    // what is written of it reads back the same.
    const double value = degrees + minutes / 60.0 + seconds / 3600.0;
    return std::isfinite(value) ? value : 0.0;
}

void CLocation::ParseLatitude(const std::string& text)
{
    std::string rest;
    double value = ParseCoordinate(text, &rest);
    if (rest.find('S') != std::string::npos)
        value = -value;
    m_latitude = value;
    Normalize();
}

void CLocation::ParseLongitude(const std::string& text)
{
    std::string rest;
    double value = -ParseCoordinate(text, &rest);   // west unless the text says east
    if (rest.find('E') != std::string::npos)
        value = -value;
    m_longitude = value;
    Normalize();
}

namespace {

struct UtmText {
    double number = 0;
    int zone = 0;
    char letter = 0;
};

// Splits "4649776 33T" into number 4649776, zone 33 and letter T. Without digits after the space,
// zone and letter stay 0, which Parse takes as no zone given. A zone outside 1 to 999 becomes 0,
// but its letter is kept.
UtmText ReadUtmText(const std::string& text)
{
    UtmText t;
    std::size_t space = text.find(' ');
    std::string head = space == std::string::npos ? text : text.substr(0, space);
    std::string rest = space == std::string::npos ? std::string() : text.substr(space + 1);
    t.number = platform::ParseDouble(head.c_str());
    const char* p = rest.c_str();
    char* end = nullptr;
    long zone = std::strtol(p, &end, 10);
    if (end != p) {
        t.zone = zone > 0 && zone < 1000 ? static_cast<int>(zone) : 0;
        t.letter = *end;
    }
    return t;
}

} // namespace

void CLocation::Parse(const std::string& first, const std::string& second)
{
    if (m_format != FORMAT_UTM) {
        ParseLatitude(first);
        ParseLongitude(second);
        return;
    }
    UtmText north = ReadUtmText(first);
    UtmText east = ReadUtmText(second);
    int zone = north.zone;
    char letter = north.letter;
    // Zone and letter are taken together from one text: the easting's pair is used when the
    // northing text gave neither. If both lack them, the zone text starts with 0 and FromUTM
    // refuses it.
    if (zone <= 0 && letter == 0) {
        zone = east.zone;
        letter = east.letter;
    }
    char zoneText[16];
    std::snprintf(zoneText, sizeof zoneText, "%d%c", zone, letter);
    // A rejected input leaves the outputs, and so the position, as they were.
    double latitude = m_latitude, longitude = m_longitude;
    FromUTM(&latitude, &longitude, north.number, east.number, zoneText);
    m_latitude = latitude;
    m_longitude = longitude;
    Normalize();
}

// A lower edge belongs to the band above it, so 48 gives U and 47.9 gives T. Latitudes outside -80
// to 84, and NaN, fall through to Z, a letter FromUTM refuses.
char CLocation::GetUTMBandLetter(double latitude)
{
    if (latitude <= 84 && latitude >= 72) return 'X';
    if (latitude < 72 && latitude >= 64) return 'W';
    if (latitude < 64 && latitude >= 56) return 'V';
    if (latitude < 56 && latitude >= 48) return 'U';
    if (latitude < 48 && latitude >= 40) return 'T';
    if (latitude < 40 && latitude >= 32) return 'S';
    if (latitude < 32 && latitude >= 24) return 'R';
    if (latitude < 24 && latitude >= 16) return 'Q';
    if (latitude < 16 && latitude >= 8) return 'P';
    if (latitude < 8 && latitude >= 0) return 'N';
    if (latitude < 0 && latitude >= -8) return 'M';
    if (latitude < -8 && latitude >= -16) return 'L';
    if (latitude < -16 && latitude >= -24) return 'K';
    if (latitude < -24 && latitude >= -32) return 'J';
    if (latitude < -32 && latitude >= -40) return 'H';
    if (latitude < -40 && latitude >= -48) return 'G';
    if (latitude < -48 && latitude >= -56) return 'F';
    if (latitude < -56 && latitude >= -64) return 'E';
    if (latitude < -64 && latitude >= -72) return 'D';
    if (latitude < -72 && latitude >= -80) return 'C';
    return 'Z';
}

// Returns 1 with all outputs set, or 0 with those that are not null cleared. Latitudes between the
// UTM limits and the poles are still projected, with Z as their letter.
int CLocation::ToUTM(double* easting, double* northing, char* zone, double latitude, double longitude)
{
    auto fail = [&] {
        if (easting) *easting = 0;
        if (northing) *northing = 0;
        if (zone) zone[0] = '\0';
        return 0;
    };
    if (!easting || !northing || !zone)
        return fail();
    // Negated comparisons refuse NaN too, since a comparison with NaN is false.
    if (!(std::fabs(latitude) <= 90.0) || !(std::fabs(longitude) <= 180.0))
        return fail();

    const double a = kSemiMajor, b = kSemiMinor;
    const double e2p = (a * a - b * b) / (b * b);
    const double c = a * a / b;

    // Adding 31 keeps the value positive, so the cast rounds down: longitude 15 gives 33.5, hence
    // zone 33, whose central meridian is 33 x 6 - 183 = 15.
    int zoneNumber = static_cast<int>(longitude / 6.0 + 31.0);
    if (zoneNumber > 60)      // 180 E belongs to the last zone
        zoneNumber = 60;
    const char letter = GetUTMBandLetter(latitude);
    const double centralMeridian = zoneNumber * 6.0 - 183.0;

    const double phi = latitude * DEG_TO_RAD;
    const double dl = (longitude - centralMeridian) * DEG_TO_RAD;
    const double A = std::cos(phi) * std::sin(dl);
    if (1.0 - A == 0.0)
        return fail();
    const double xi = 0.5 * std::log((1.0 + A) / (1.0 - A));
    if (std::cos(dl) == 0.0)
        return fail();
    const double eta = std::atan(std::tan(phi) / std::cos(dl)) - phi;
    const double cos2 = std::cos(phi) * std::cos(phi);
    const double nu = c / std::sqrt(1.0 + e2p * cos2) * kScale;
    const double zeta = e2p / 2.0 * xi * xi * cos2;

    // These terms form the series for the meridian's length from the equator to phi. B is that
    // length in metres at the central scale, negative in the south.
    const double A1 = std::sin(2.0 * phi);
    const double A2 = A1 * cos2;
    const double J2 = phi + A1 / 2.0;
    const double J4 = (3.0 * J2 + A2) / 4.0;
    const double J6 = (5.0 * J4 + A2 * cos2) / 3.0;
    const double alpha = 3.0 / 4.0 * e2p;
    const double beta = 5.0 / 3.0 * alpha * alpha;
    const double gamma = 35.0 / 27.0 * alpha * alpha * alpha;
    const double B = kScale * c * (phi - alpha * J2 + beta * J4 - gamma * J6);

    *easting = xi * nu * (1.0 + zeta / 3.0) + kFalseEasting;
    // eta is 0 on the central meridian and grows away from it. In the south n is negative until
    // the false northing lifts it: latitude -1 on the central meridian gives about -110530, stored
    // as about 9889470.
    double n = eta * nu * (1.0 + zeta) + B;
    if (n < 0)
        n += kFalseNorthing;
    *northing = n;
    char text[16];
    std::snprintf(text, sizeof text, "%d%c", zoneNumber, letter);
    std::memcpy(zone, text, std::strlen(text) + 1);   // at most "60X"
    return 1;
}

// Takes northing before easting, the reverse of ToUTM. Refusals ahead of the calculation leave the
// outputs alone; the coverage and band tests come after both are written, so a 0 can also arrive
// with new values in them.
int CLocation::FromUTM(double* latitude, double* longitude, double northing, double easting,
                       const char* zone)
{
    if (!latitude || !longitude || !zone)
        return 0;
    if (!(northing >= 0) || !(easting >= 0) || !std::isfinite(northing) || !std::isfinite(easting))
        return 0;
    char* end = nullptr;
    long zoneNumber = std::strtol(zone, &end, 10);
    if (end == zone || zoneNumber < 1 || zoneNumber > 60)
        return 0;
    const char letter = *end;
    if (letter <= 'B' || letter == 'O' || letter >= 'Y')
        return 0;

    const double a = kSemiMajor;
    const double e2 = kEccentricitySq;
    const double x = easting - kFalseEasting;
    double y = northing;
    // Letters below N are southern bands, whose northings include the false northing; taking it
    // off makes y negative there.
    if (letter < 'N')
        y -= kFalseNorthing;
    const double centralMeridian = zoneNumber * 6.0 - 183.0;

    const double root = std::sqrt(1.0 - e2);
    const double e1 = (1.0 - root) / (1.0 + root);
    const double e2p = e2 / (1.0 - e2);
    const double M = y / kScale;
    const double mu = M / (a * (1.0 - e2 / 4.0 - 3.0 * e2 * e2 / 64.0 - 5.0 * e2 * e2 * e2 / 256.0));

    // phi1 is the latitude at which the meridian's length from the equator equals M; the sine
    // terms correct the first approximation mu.
    const double phi1 = mu + (3.0 * e1 / 2.0 - 27.0 * std::pow(e1, 3) / 32.0) * std::sin(2.0 * mu)
                        + (21.0 * e1 * e1 / 16.0 - 55.0 * std::pow(e1, 4) / 32.0) * std::sin(4.0 * mu)
                        + (151.0 * std::pow(e1, 3) / 96.0) * std::sin(6.0 * mu);

    const double sin1 = std::sin(phi1);
    const double cos1 = std::cos(phi1);
    const double tan1 = std::tan(phi1);
    const double N1 = a / std::sqrt(1.0 - e2 * sin1 * sin1);
    const double T1 = tan1 * tan1;
    const double C1 = e2p * cos1 * cos1;
    const double R1 = a * (1.0 - e2) / std::pow(1.0 - e2 * sin1 * sin1, 1.5);
    // Distance from the central meridian relative to the local radius. At easting 500000 it is 0,
    // the series below vanish, and the result is phi1 on the central meridian.
    const double D = x / (N1 * kScale);

    double lat = phi1 - (N1 * tan1 / R1)
                 * (D * D / 2.0
                    - (5.0 + 3.0 * T1 + 10.0 * C1 - 4.0 * C1 * C1 - 9.0 * e2p) * std::pow(D, 4) / 24.0
                    + (61.0 + 90.0 * T1 + 298.0 * C1 + 45.0 * T1 * T1 - 252.0 * e2p - 3.0 * C1 * C1)
                      * std::pow(D, 6) / 720.0);
    lat *= RAD_TO_DEG;
    double lon = centralMeridian
                 + (D - (1.0 + 2.0 * T1 + C1) * std::pow(D, 3) / 6.0
                    + (5.0 - 2.0 * C1 + 28.0 * T1 - 3.0 * C1 * C1 + 8.0 * e2p + 24.0 * T1 * T1)
                      * std::pow(D, 5) / 120.0)
                   / cos1 * RAD_TO_DEG;

    *latitude = lat;
    *longitude = lon;
    // UTM covers 80 S to 84 N.
    if (!(lat >= -80.0 && lat <= 84.0) || !(lon >= -180.0 && lon < 180.0))
        return 0;
    // The letter must match the band of the computed latitude, so a northing from band T labelled
    // U returns 0.
    return GetUTMBandLetter(lat) == letter ? 1 : 0;
}
