#include "ui/sidebar/ChatFileView.h"

#include "ui/common/Colors.h"
#include "ui/common/Icons.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace vb::ui {

namespace {

constexpr qreal kRadius = 5;
constexpr int kTextGap = 8;

} // namespace

ChatFileView::ChatFileView(const QString& name, const QString& imgname, Backdrop backdrop, QWidget* parent)
    : QWidget(parent)
    , m_name(name)
    , m_imgname(imgname)
    , m_backdrop(backdrop)
{
    setObjectName(QStringLiteral("chatFileView"));
    setToolTip(name);
    setAccessibleName(name);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QString ChatFileView::elidedName(const QString& name, const QFont& font, int width, QPaintDevice* device)
{
    // Measured as drawText lays it out: the metrics' own elision can leave the text up to a pixel wider than asked
    // (a last "f" overhangs its advance), and drawText then clips it at the rectangle, cutting the last letter off.
    const auto drawnWidth = [&font, device](const QString& text) {
        QTextLayout layout(text, font, device);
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
    if (drawnWidth(name) <= width) {
        return name;
    }
    const QFontMetricsF metrics(font, device);
    qreal budget = width;
    while (budget > 0) {
        const QString shown = metrics.elidedText(name, Qt::ElideMiddle, budget);
        const qreal over = drawnWidth(shown) - width;
        if (over <= 0) {
            return shown;
        }
        budget -= std::max<qreal>(1, std::ceil(over));
    }
    return {};
}

QSize ChatFileView::sizeHint() const
{
    return { padding * 2 + iconSide + kTextGap + fontMetrics().horizontalAdvance(m_name), rowHeight };
}

QSize ChatFileView::minimumSizeHint() const
{
    return { padding * 2 + iconSide, rowHeight };
}

void ChatFileView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_backdrop != Backdrop::none) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(systemColor(m_backdrop == Backdrop::highlighted ? SystemColor::blue : SystemColor::black15));
        painter.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
    }
    const QColor textColor = palette().color(QPalette::WindowText);
    const QFontMetrics metrics = fontMetrics();
    const int room = width() - 2 * padding - iconSide - kTextGap;
    const QString shown = elidedName(m_name, font(), room, this);
    const int contentWidth = iconSide + kTextGap + metrics.horizontalAdvance(shown);
    const int left = centred() ? (width() - contentWidth) / 2 : padding;
    const int top = (height() - iconSide) / 2;
    paintIcon(painter, QRectF(left, top, iconSide, iconSide), m_imgname, textColor);
    painter.setPen(textColor);
    painter.drawText(QRect(left + iconSide + kTextGap, top, room, iconSide), Qt::AlignLeft | Qt::AlignVCenter, shown);
}

void ChatFileView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void ChatFileView::mouseReleaseEvent(QMouseEvent* event)
{
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    if (click) {
        event->accept();
        emit clicked();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

} // namespace vb::ui
