/*
 * Shows a scrollable list of GGUF file names and lets the user pick one, by mouse or keyboard.
 * Each GGUFModelFileView paints one name as a rounded row and emits clicked when a release lands
 * inside it. CustomerizedModelShowNote keeps the picked position in m_showIndex, and clicks and
 * arrow keys all go through setShowIndex. Return and the button go through chooseGGUFFile, which
 * always ends in dismiss and so emits closed. The owner builds the sheet, calls present to show it
 * and focus it, and drops it when closed arrives.
 */
#include "ui/settings/CustomerizedModelShowNote.h"

#include "localmodels/LocalModelRuntime.h"
#include "ui/common/Colors.h"
#include "ui/common/TextFit.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace vb::ui {

namespace {

// The same inset is added around the text in sizeHint and taken off again in paintEvent; a name
// 100 px wide in a 16 px line gives a 116 x 32 hint.
constexpr int rowPadding = 8;
constexpr int rowRadius = 5;
// The height is capped by the screen in sizeHint: with 700 px available the hint is 500 x 700.
constexpr QSize chooserSize{ 500, 850 };

} // namespace

GGUFModelFileView::GGUFModelFileView(const QString& name, QWidget* parent)
    : QWidget(parent)
    , m_name(name)
{
    setObjectName(QStringLiteral("ggufFile:") + name);
    setToolTip(name);
    setAccessibleName(name);
    setCursor(Qt::PointingHandCursor);
    // Rows fill the list's width but keep the height of one line.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void GGUFModelFileView::setHighlighted(bool highlighted)
{
    // Only a real change repaints, so setShowIndex can set every row on each move.
    if (m_highlighted != highlighted) {
        m_highlighted = highlighted;
        update();
    }
}

QSize GGUFModelFileView::sizeHint() const
{
    // An empty name keeps the height of a line.
    return { fontMetrics().horizontalAdvance(m_name) + 2 * rowPadding, fontMetrics().height() + 2 * rowPadding };
}

QSize GGUFModelFileView::minimumSizeHint() const
{
    // Only the padding is required in width, so a long name shrinks and is elided instead of
    // widening a list whose horizontal scroll bar is off.
    return { 2 * rowPadding, sizeHint().height() };
}

void GGUFModelFileView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath background;
    background.addRoundedRect(QRectF(rect()), rowRadius, rowRadius);
    painter.fillPath(background, systemColor(m_highlighted ? SystemColor::blue : SystemColor::white));
    painter.setPen(systemColor(m_highlighted ? SystemColor::white : SystemColor::black));
    // Middle elision keeps both the start and the end of a long file name visible.
    const QRect text = rect().adjusted(rowPadding, rowPadding, -rowPadding, -rowPadding);
    painter.drawText(
        text, Qt::AlignLeft | Qt::AlignVCenter, elidedToFit(m_name, font(), text.width(), Qt::ElideMiddle, this));
}

void GGUFModelFileView::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
    // A press that is dragged off the row and released elsewhere emits nothing.
    if (rect().contains(event->position().toPoint())) {
        emit clicked();
    }
}

CustomerizedModelShowNote::CustomerizedModelShowNote(const QStringList& files, int showIndex, QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("ggufChooser"));
    setFrameShape(QFrame::StyledPanel);
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(12);

    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* list = new QWidget(m_scroll);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(4);
    for (const QString& file : files) {
        auto* row = new GGUFModelFileView(file, list);
        // The index is taken before push_back, so each lambda's index equals the row's position in
        // m_rows.
        const int index = static_cast<int>(m_rows.size());
        connect(row, &GGUFModelFileView::clicked, this, [this, index] { setShowIndex(index); });
        rows->addWidget(row);
        m_rows.push_back(row);
    }
    rows->addStretch(1);
    m_scroll->setWidget(list);
    column->addWidget(m_scroll, 1);

    m_choose = new QPushButton(QStringLiteral("Choose a model"), this);
    m_choose->setObjectName(QStringLiteral("chooseAModel"));
    m_choose->setFocusPolicy(Qt::NoFocus);
    // With no files the button is disabled; chooseGGUFFile still checks m_rows for the Return key.
    m_choose->setEnabled(!files.isEmpty());
    connect(m_choose, &QPushButton::clicked, this, &CustomerizedModelShowNote::chooseGGUFFile);
    column->addWidget(m_choose, 0, Qt::AlignHCenter);

    // 7 with 3 files becomes 2; with no files the upper bound is max(0, -1) = 0, and setShowIndex
    // then returns at its range check.
    m_showIndex = std::clamp(showIndex, 0, std::max(0, static_cast<int>(m_rows.size()) - 1));
    setShowIndex(m_showIndex);
}

QSize CustomerizedModelShowNote::sizeHint() const
{
    const QScreen* screen = this->screen();
    // A sheet not yet on a screen falls back to the full 850.
    const int available = screen != nullptr ? screen->availableGeometry().height() : chooserSize.height();
    return { chooserSize.width(), std::min(chooserSize.height(), available) };
}

void CustomerizedModelShowNote::present()
{
    show();
    setFocus(Qt::OtherFocusReason);
    // Without this check an empty list would be indexed at 0.
    if (!m_rows.empty()) {
        m_scroll->ensureWidgetVisible(m_rows[static_cast<size_t>(m_showIndex)]);
    }
}

void CustomerizedModelShowNote::chooseGGUFFile()
{
    // The listing call is skipped when there are no rows, and the start is queued only when it
    // reports success; the sheet closes in every case.
    if (!m_rows.empty() && vb::chooseGGUFFile(m_showIndex)) {
        startChosenGGUF();
    }
    dismiss();
}

void CustomerizedModelShowNote::dismiss()
{
    // The sheet hides before closed is emitted, and a receiver may remove and delete it.
    hide();
    emit closed();
}

void CustomerizedModelShowNote::setShowIndex(int index)
{
    // Out-of-range targets are ignored, so Up at 0 and Down on the last row leave the highlight
    // where it is.
    if (index < 0 || index >= static_cast<int>(m_rows.size())) {
        return;
    }
    m_showIndex = index;
    for (size_t i = 0; i < m_rows.size(); ++i) {
        m_rows[i]->setHighlighted(static_cast<int>(i) == index);
    }
    // While hidden, only the highlight changes; present scrolls the row into view later.
    if (isVisible()) {
        m_scroll->ensureWidgetVisible(m_rows[static_cast<size_t>(index)]);
    }
}

void CustomerizedModelShowNote::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Up:
        setShowIndex(m_showIndex - 1);
        return;
    case Qt::Key_Down:
        setShowIndex(m_showIndex + 1);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        chooseGGUFFile();
        return;
    case Qt::Key_Escape:
        // Taken here, so the settings popup around the sheet stays open.
        event->accept();
        dismiss();
        return;
    default:
        // Other keys go to the frame's default handling.
        QFrame::keyPressEvent(event);
    }
}

} // namespace vb::ui
