// The chat pane's motions: how long each takes and the curve it follows. A motion that became ten times shorter, or
// an ease-out that became linear, would still pass every window test.

#include "ui/chat/Motion.h"

#include <QEasingCurve>

#include <gtest/gtest.h>

#include <functional>

namespace {

struct Curve {
    const char* name;
    std::function<QEasingCurve()> make;
    int durationMs;
    int expectedMs;
    // The curve's value a quarter, half and three quarters of the way; it starts at 0 and ends at 1.
    double quarter;
    double half;
    double threeQuarters;
};

const Curve kCurves[] = {
    // cubic-bezier(0, 0, 0.58, 1): fast at first, settling at the end.
    { "rows shown: ease-out", &vb::ui::motion::easeOut, vb::ui::motion::rowsShownMs, 500, 0.3781, 0.6846, 0.9065 },
    // cubic-bezier(0.42, 0, 0.58, 1): slow at both ends, symmetric about the middle.
    { "last row grows: ease-in-out", &vb::ui::motion::easeInOut, vb::ui::motion::rowGrowsMs, 200, 0.1292, 0.5, 0.8708 },
    // 1 - (1 + ωt)·e^(-ωt) with ω = 2π per response, scaled to reach 1 at the end.
    { "input bar: critically damped spring", &vb::ui::motion::criticallyDampedSpring, vb::ui::motion::springMs, 500,
        0.4720, 0.8323, 0.9618 },
};

} // namespace

TEST(ChatMotion, EachMotionTakesItsTimeAndFollowsItsCurve)
{
    for (const Curve& c : kCurves) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.durationMs, c.expectedMs);
        const QEasingCurve curve = c.make();
        EXPECT_NEAR(curve.valueForProgress(0.0), 0.0, 1e-9);
        EXPECT_NEAR(curve.valueForProgress(0.25), c.quarter, 2e-3);
        EXPECT_NEAR(curve.valueForProgress(0.5), c.half, 2e-3);
        EXPECT_NEAR(curve.valueForProgress(0.75), c.threeQuarters, 2e-3);
        EXPECT_NEAR(curve.valueForProgress(1.0), 1.0, 1e-9);
    }
}

// Every motion moves one way only: a view that came into place or a button that changed its face never swings past
// it and back. For the spring this is what critically damped means.
TEST(ChatMotion, EveryCurveRisesWithoutOvershooting)
{
    for (const Curve& c : kCurves) {
        SCOPED_TRACE(c.name);
        const QEasingCurve curve = c.make();
        double previous = 0;
        for (int step = 0; step <= 1000; ++step) {
            const double value = curve.valueForProgress(step / 1000.0);
            ASSERT_GE(value, previous - 1e-12) << "falls back at " << step / 1000.0;
            ASSERT_LE(value, 1.0 + 1e-12) << "overshoots at " << step / 1000.0;
            previous = value;
        }
    }
}
