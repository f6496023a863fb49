/*
 * Fills, moves and blends navigation fixes whose fields may each be missing. A fix starts from
 * Reset, takes the fields a payload supplies, and can then be projected along a heading, dead
 * reckoned along its course or interpolated with another. Movement goes through CHeading's
 * mathematical angle, whose sine is the north share and cosine the east share, on a flat earth at
 * METRES_PER_DEGREE.
 */
#include "data/NavElement.h"

#include "data/Heading.h"
#include "data/Location.h"
#include "data/NavRecord.h"
#include "data/SDSPayloads.h"

#include <cmath>

namespace {

// Brings an angle into 0 <= a < 360.
double WrapDegrees(double a)
{
    // fmod keeps the sign, hence the added turn. A tiny negative angle plus 360 can round to
    // exactly 360, which the last test turns into 0.
    a = std::fmod(a, 360.0);
    if (a < 0)
        a += 360.0;
    if (a >= 360.0)
        a = 0.0;
    return a;
}

// a + f x (b - a) along the shorter arc.
double InterpolateAngle(double a, double b, double f)
{
    // From 350 to 10 the difference -340 becomes 20, so halfway is 360, wrapped to 0. The single
    // correction expects both angles within 0 to 360.
    double difference = b - a;
    if (difference > 180.0)
        difference -= 360.0;
    else if (difference < -180.0)
        difference += 360.0;
    return WrapDegrees(a + f * difference);
}

} // namespace

void CNavElement::Reset()
{
    time = 0;
    secondTime = 0;
    kind = 0;
    latitude = NO_VALUE_D;
    longitude = NO_VALUE_D;
    course = NO_VALUE_D;
    heading = NO_VALUE_D;
    speed = NO_VALUE_D;
    sonarOn = false;
    range = 0;
    rangeDelay = 0;
    for (bool& on : channelOn)
        on = false;
    reserved = false;
}

int CNavElement::FromNavPayload(const void* navPayload, std::size_t length)
{
    SDSNavPayload nav;
    // The length is checked before the cast, which would otherwise cut a larger one down to its
    // low 32 bits.
    if (length > 0xFFFFFFFFu || !SDSDecodePayload(SDS_TAG_NAV, navPayload, static_cast<DWORD>(length), &nav))
        return 0;
    return FromNavPayload(nav);
}

int CNavElement::FromNavPayload(const SDSNavPayload& nav)
{
    // A payload of another kind changes nothing and returns 0, so kind has to be set before this
    // call; Reset leaves it 0.
    if (nav.kind != kind)
        return 0;
    // Exactly NO_VALUE, not "at or above": a fix keeps what its source did not give.
    if (nav.latitude != NO_VALUE_D)
        latitude = nav.latitude;
    if (nav.longitude != NO_VALUE_D)
        longitude = nav.longitude;
    if (nav.course != NO_VALUE)
        course = nav.course;
    if (nav.heading != NO_VALUE)
        heading = nav.heading;
    if (nav.speed != NO_VALUE)
        speed = nav.speed;
    return 1;
}

bool CNavElement::IsPositionValid() const
{
    return IsValue(latitude) && IsValue(longitude);
}

bool CNavElement::IsCourseValid() const
{
    return IsValue(course);
}

bool CNavElement::IsHeadingValid() const
{
    return IsValue(heading);
}

bool CNavElement::IsSpeedValid() const
{
    return IsValue(speed);
}

void CNavElement::ToNavRecord(CNavRecord* record) const
{
    if (!record)
        return;
    record->SetLatitude(latitude);
    record->SetLongitude(longitude);
    record->SetCourse(static_cast<float>(course));
    record->SetSpeed(static_cast<float>(speed));
    record->SetHeading(static_cast<float>(heading));
}

// Heading 90 and 111.24 m give a longitude step of 0.001 degrees at the equator and about 0.002 at
// latitude 60, where the cosine is one half. Either output may be null.
void CNavElement::ProjectOffset(double* dLat, double* dLon, double distance, double latitude, double heading)
{
    const double m = CHeading(heading).GetMathAngle();
    double lat = std::sin(m) * distance / METRES_PER_DEGREE;
    double lon = std::cos(m) * distance / METRES_PER_DEGREE;
    const double c = std::cos(latitude * DEG_TO_RAD);
    if (c > 0)
        lon /= c;
    if (dLat)
        *dLat = lat;
    if (dLon)
        *dLon = lon;
}

// origin is a copy, so result may point to the caller's own origin. Unlike MovePosition, this
// normalises the position through the setters.
void CNavElement::ProjectLocation(CLocation* result, CLocation origin, double distance, double heading)
{
    if (!result)
        return;
    double dLat = 0, dLon = 0;
    ProjectOffset(&dLat, &dLon, distance, origin.GetLatitude(), heading);
    result->SetLatitude(origin.GetLatitude() + dLat);
    result->SetLongitude(origin.GetLongitude() + dLon);
}

void CNavElement::MovePosition(double heading, double distance)
{
    double dLat = 0, dLon = 0;
    ProjectOffset(&dLat, &dLon, distance, latitude, heading);
    latitude += dLat;
    longitude += dLon;
}

// The result is a copy of from, its time included, with just the position moved. Speed times the
// time difference has to come out in metres: speed 5 over 60 on course 0 adds 300 / 111240 degrees
// of latitude. An earlier time moves backwards.
int CNavElement::DeadReckon(CNavElement* result, double time, CNavElement from)
{
    if (!result || !from.IsPositionValid() || !from.IsSpeedValid() || !from.IsCourseValid())
        return 0;
    *result = from;
    const double degrees = from.speed * (time - from.time) * (1.0 / METRES_PER_DEGREE);
    const double m = CHeading(from.course).GetMathAngle();
    result->latitude = from.latitude + std::sin(m) * degrees;
    double dLon = std::cos(m) * degrees;
    const double c = std::cos(from.latitude * DEG_TO_RAD);
    if (c > 0)
        dLon /= c;
    result->longitude = from.longitude + dLon;
    return 1;
}

// Position, course, speed and heading are written when both fixes have them; otherwise result
// keeps what it held, so it should be prepared beforehand.
int CNavElement::Interpolate(CNavElement* result, double time, CNavElement a, CNavElement b)
{
    if (!result)
        return 0;
    const double span = b.time - a.time;
    // f is not limited to 0..1, so a time outside the two fixes extrapolates. Equal times give 0,
    // which yields the values of a.
    const double f = span != 0 ? (time - a.time) / span : 0.0;

    result->time = a.time + f * (b.time - a.time);
    result->secondTime = a.secondTime + f * (b.secondTime - a.secondTime);
    result->kind = a.kind;
    result->sonarOn = a.sonarOn;
    result->range = a.range;
    result->rangeDelay = a.rangeDelay;
    for (int i = 0; i < 4; ++i)
        result->channelOn[i] = a.channelOn[i];

    // Longitudes 179 and -179 differ by 2 the short way, so f = 0.75 gives 180.5, normalised to
    // -179.5.
    if (a.IsPositionValid() && b.IsPositionValid()) {
        result->latitude = a.latitude + f * (b.latitude - a.latitude);
        // Between fixes either side of 180 degrees the vessel went the short way round.
        result->longitude = NormalizedLongitude(a.longitude + f * LongitudeDifference(a.longitude, b.longitude));
    }
    if (a.IsCourseValid() && b.IsCourseValid())
        result->course = InterpolateAngle(a.course, b.course, f);
    if (a.IsSpeedValid() && b.IsSpeedValid())
        result->speed = a.speed + f * (b.speed - a.speed);
    if (a.IsHeadingValid() && b.IsHeadingValid())
        result->heading = InterpolateAngle(a.heading, b.heading, f);
    return 1;
}
