#pragma once

// The chat pane's motions: how long they take and the curves they follow.
//
// - Rows coming into view bring the end of the transcript into view with an ease-out of half a second.
// - A row that grows (a streamed answer) keeps the end in view with a short ease-in-out.
// - The input bar changes its face (the send button's colours, the bar's enabling) with a critically damped spring
//   whose response is half a second: it settles without overshooting.

#include <QEasingCurve>

namespace vb::ui::motion {

inline constexpr int rowsShownMs = 500;
inline constexpr int rowGrowsMs = 200;
inline constexpr int springMs = 500;

[[nodiscard]] QEasingCurve easeOut();
[[nodiscard]] QEasingCurve easeInOut();
// A critically damped spring of response springMs, normalised to end exactly at 1 after springMs.
[[nodiscard]] QEasingCurve criticallyDampedSpring();

} // namespace vb::ui::motion
