#pragma once

#include <QByteArray>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

class QScreen;

namespace pelorin::gui {

// The window is drawn from a fixed design (800 x 600 points) times the
// screen's scale. A scale whose window does not fit the available area leaves
// the title, Connect and the edges off-screen, where the window cannot be
// moved back from; such a scale is lowered to the largest multiple of
// ScaleStep that fits, never below MinimumScale (unless the scale already is).
inline constexpr double ScaleStep = 0.25;
inline constexpr double MinimumScale = 0.5;

// What the window manager adds around the client area, in device pixels (a
// title bar and thin borders); not known before the window is shown.
inline constexpr QSize FrameAllowance{16, 40};

// The scale at which designSize plus frame (both in device pixels at scale 1
// and as they are) fits into available (device pixels). The scale itself when
// it fits.
[[nodiscard]] double FittingScale(double scale, QSize designSize, QSize frame, QSize available);

// Where a window of outerSize (frame included) goes in available: centred,
// and where it is larger, at available's left or top edge, so that its title
// bar stays reachable.
[[nodiscard]] QPoint PlaceInside(const QRect& available, QSize outerSize);

// The value for QT_SCALE_FACTOR under which the design fits screen, when the
// scale it is drawn at now (current, the value QT_SCALE_FACTOR holds or empty)
// is too large; nothing when it fits.
[[nodiscard]] std::optional<QByteArray> ScaleFactorThatFits(const QScreen& screen,
                                                            const QByteArray& current);

} // namespace pelorin::gui
