#include "ui/chat/Motion.h"

#include <QPointF>

#include <cmath>
#include <numbers>

namespace vb::ui::motion {

namespace {

QEasingCurve cubicBezier(QPointF first, QPointF second)
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(first, second, QPointF(1, 1));
    return curve;
}

// x(t) = 1 - (1 + ωt)·e^(-ωt) with ω = 2π / response; over one response it reaches 98.6 %, so it is scaled to
// arrive at 1 when the animation ends instead of jumping the last 1.4 %.
qreal spring(qreal progress)
{
    const auto at = [](qreal p) {
        const qreal wt = 2 * std::numbers::pi * p;
        return 1 - (1 + wt) * std::exp(-wt);
    };
    static const qreal end = at(1.0);
    return at(progress) / end;
}

} // namespace

QEasingCurve easeOut()
{
    return cubicBezier(QPointF(0, 0), QPointF(0.58, 1));
}

QEasingCurve easeInOut()
{
    return cubicBezier(QPointF(0.42, 0), QPointF(0.58, 1));
}

QEasingCurve criticallyDampedSpring()
{
    QEasingCurve curve;
    curve.setCustomType(&spring);
    return curve;
}

} // namespace vb::ui::motion
