#pragma once

// The chat pane's sizes, in device-independent pixels.

namespace vb::ui::metrics {

inline constexpr int defaultPadding = 12; // the padding a view gets when no amount is given
inline constexpr int defaultSpacing = 8; // between the items of a row or column when no amount is given
inline constexpr int viewerSpacing = 10;
inline constexpr int bubbleRadius = 8;
inline constexpr int avatarWidth = 50;
inline constexpr int modelLabelPixelSize = 10;
inline constexpr int editorPixelSize = 15;
inline constexpr int editorHeight = 40;
inline constexpr int fieldPadding = 8; // inside the bordered background
inline constexpr int sendButtonSide = 56;
inline constexpr int sendButtonRadius = 10;
inline constexpr int caretWidth = 2;
inline constexpr int caretHeight = 20;
inline constexpr int caretFadeMs = 300;
inline constexpr int toggleSide = 28;

} // namespace vb::ui::metrics
