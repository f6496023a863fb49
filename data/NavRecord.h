/*
 * Holds one fix on top of CSDSPacket, with a marker standing in each measurement not yet filled.
 * Construction and Reset put the markers in, the setters store what they are given unchecked, and
 * the validity tests tell a reader which values to use.
 */
#pragma once
// A navigation fix as producers fill it field by field and readers take it.
#include "data/SDSDefs.h"
#include "data/SDSPacket.h"
#include "platform/Types.h"

class CNavRecord : public CSDSPacket {
public:
    CNavRecord() { Reset(); }
    CNavRecord(const CNavRecord&) = default;
    CNavRecord& operator=(const CNavRecord&) = default;
    ~CNavRecord() override = default;

    // Clears this class's own fields and leaves the packet base as it is. Time and kind go to 0,
    // which looks the same as a 0 that was set.
    void Reset()
    {
        m_timeStamp = 0;
        m_kind = 0;
        m_latitude = NO_VALUE_D;
        m_longitude = NO_VALUE_D;
        m_course = NO_VALUE;
        m_heading = NO_VALUE;
        m_speed = NO_VALUE;
    }

    double GetLatitude() const { return m_latitude; }
    void SetLatitude(double v) { m_latitude = v; }
    double GetLongitude() const { return m_longitude; }
    void SetLongitude(double v) { m_longitude = v; }
    float GetCourse() const { return m_course; }
    void SetCourse(float v) { m_course = v; }
    float GetHeading() const { return m_heading; }
    void SetHeading(float v) { m_heading = v; }
    float GetSpeed() const { return m_speed; }  // m/s
    void SetSpeed(float v) { m_speed = v; }
    DWORD GetTimeStamp() const { return m_timeStamp; }
    void SetTimeStamp(DWORD v) { m_timeStamp = v; }

    // A latitude set alone, with the longitude still at its marker, is no position.
    bool IsPositionValid() const { return IsValue(m_latitude) && IsValue(m_longitude); }
    bool IsCourseValid() const { return IsValue(m_course); }
    bool IsHeadingValid() const { return IsValue(m_heading); }

private:
    DWORD m_timeStamp;
    DWORD m_kind;
    double m_latitude;
    double m_longitude;
    float m_course;
    float m_heading;
    float m_speed;
};
