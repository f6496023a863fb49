#pragma once
// A compass heading in degrees, clockwise from north.

class CHeading {
public:
    explicit CHeading(double degrees) : m_heading(degrees) {}

    double GetHeading() const { return m_heading; }
    // Counter-clockwise from east, in radians: 90 - heading brought into 0..360 degrees for
    // headings from 0 up to 360; others are not wrapped further.
    double GetMathAngle() const;

private:
    double m_heading;
};
