#include "ui/common/TextFit.h"

#include <QFontMetricsF>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>

namespace vb::ui {

QString elidedToFit(const QString& text, const QFont& font, int width, Qt::TextElideMode mode, QPaintDevice* device)
{
    // Measured as drawText lays it out: the metrics' own elision can leave the text up to a pixel wider than asked
    // (a last "f" overhangs its advance), and drawText then clips it at the rectangle, cutting the last letter off.
    const auto drawnWidth = [&font, device](const QString& shown) {
        QTextLayout layout(shown, font, device);
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        layout.endLayout();
        return line.isValid() ? line.naturalTextWidth() : 0.0;
    };
    if (width <= 0) {
        return {};
    }
    if (drawnWidth(text) <= width) {
        return text;
    }
    const QFontMetricsF metrics(font, device);
    qreal budget = width;
    while (budget > 0) {
        const QString shown = metrics.elidedText(text, mode, budget);
        const qreal over = drawnWidth(shown) - width;
        if (over <= 0) {
            return shown;
        }
        budget -= std::max<qreal>(1, std::ceil(over));
    }
    return {};
}

} // namespace vb::ui
