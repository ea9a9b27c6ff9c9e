#include "gui/WindowFit.h"

#include <QScreen>

#include <algorithm>
#include <cmath>

namespace pelorin::gui {

namespace {

// Device pixels are whole; a hair of rounding must not cost a step.
bool Fits(double scale, QSize design, QSize frame, QSize available) {
    const auto width = static_cast<int>(std::lround(design.width() * scale)) + frame.width();
    const auto height = static_cast<int>(std::lround(design.height() * scale)) + frame.height();
    return width <= available.width() && height <= available.height();
}

} // namespace

double FittingScale(double scale, QSize designSize, QSize frame, QSize available) {
    if (Fits(scale, designSize, frame, available))
        return scale;
    const double floor = std::min(scale, MinimumScale);
    // Multiples of the step strictly below the scale, largest first.
    double step = std::ceil(scale / ScaleStep - 1e-9) - 1;
    for (double candidate = step * ScaleStep; candidate > floor; candidate -= ScaleStep)
        if (Fits(candidate, designSize, frame, available))
            return candidate;
    return floor;
}

QPoint PlaceInside(const QRect& available, QSize outerSize) {
    auto along = [](int start, int room, int length) {
        return length >= room ? start : start + (room - length) / 2;
    };
    return {along(available.left(), available.width(), outerSize.width()),
            along(available.top(), available.height(), outerSize.height())};
}

std::optional<QByteArray> ScaleFactorThatFits(const QScreen& screen, const QByteArray& current) {
    bool set = false;
    double factor = current.toDouble(&set);
    if (!set || factor <= 0)
        factor = 1;
    // The screen's own scale (its DPI setting) times QT_SCALE_FACTOR.
    const double scale = screen.devicePixelRatio();
    const QSize available = screen.availableGeometry().size() * scale;
    const double fitting = FittingScale(scale, {800, 600}, FrameAllowance, available);
    if (fitting >= scale)
        return std::nullopt;
    return QByteArray::number(factor * fitting / scale);
}

} // namespace pelorin::gui
