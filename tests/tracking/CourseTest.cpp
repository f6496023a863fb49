#include "tracking/Course.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// A seabed falling away 0.1 m a ping under picks of a centimetre's scatter: the course learns its
// rate, carries it over pings without a pick, passes over a lone stray pick and begins again
// where the picks stay away.
TEST(SeabedCourse, LearnsTheRateAndPassesOverALoneStray)
{
    constexpr double kRate = 0.1, kGate = 0.3;
    CSeabedCourse course;
    double truth = 10;
    for (int p = 0; p < 40; ++p) {
        course.Picked(truth + (p % 2 ? 0.01 : -0.01), 1, kGate);
        truth += kRate;
    }
    EXPECT_NEAR(course.Rate(), kRate, 0.005);
    EXPECT_NEAR(course.Expected(1), truth, 0.02);
    // Two pings without a pick: the next is expected two rates on.
    truth += 2 * kRate;
    EXPECT_NEAR(course.Expected(3), truth, 0.03);
    course.Picked(truth, 3, kGate);
    truth += kRate;
    // A school picked once: neither the course nor its rate goes to it.
    course.Picked(truth - 4, 1, kGate);
    truth += kRate;
    EXPECT_NEAR(course.Rate(), kRate, 0.005);
    EXPECT_NEAR(course.Expected(1), truth, 0.03);
    // A seabed that stepped up 2 m and stays there: the course begins again from it.
    course.Picked(truth - 2, 1, kGate);
    course.Picked(truth - 2, 1, kGate);
    EXPECT_DOUBLE_EQ(course.Expected(1), truth - 2);
    EXPECT_DOUBLE_EQ(course.Rate(), 0);
}

// Nothing but a finite slant range moves the course.
TEST(SeabedCourse, IgnoresPicksThatAreNotNumbers)
{
    CSeabedCourse course;
    course.Picked(std::nan(""), 1, 0.3);
    EXPECT_FALSE(course.Known());
    course.Picked(10, 1, 0.3);
    course.Picked(std::numeric_limits<double>::infinity(), 1, 0.3);
    EXPECT_TRUE(course.Known());
    EXPECT_DOUBLE_EQ(course.Expected(1), 10);
}

} // namespace
