/*
 * A Qt::Popup child of its anchor, holding an APIKeyConfigurator built from the shared keys, the
 * model in use and the own model's status. showBelowAnchor sizes the popup and places it, and a
 * press on the anchor is swallowed. Hiding emits closed and schedules the popup's deletion.
 */
#include "ui/sidebar/ApiKeyPopup.h"

#include "app/SharedState.h"
#include "ui/common/Colors.h"
#include "ui/settings/APIKeyConfigurator.h"

#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>

namespace vb::ui {

ApiKeyPopup::ApiKeyPopup(QWidget& anchor)
    : QFrame(&anchor, Qt::Popup)
    , m_anchor(&anchor)
{
    setObjectName(QStringLiteral("apiKeyPopup"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_configurator
        = new APIKeyConfigurator(globalAPIKeys(), globalUsingLLMModel(), *customerizedLocalModelStatus(), this);
    layout->addWidget(m_configurator);
}

void ApiKeyPopup::showBelowAnchor()
{
    adjustSize();
    // The point 4 px below the anchor's bottom-left corner. If the anchor is gone, the screen
    // origin is used.
    QPoint where = m_anchor ? m_anchor->mapToGlobal(QPoint(0, m_anchor->height() + 4)) : QPoint();
    // Clamps x so the right edge stays on the available screen. For a screen from 0 to 1919 and a
    // popup 400 wide, x = 1700 becomes 1519. The max pins a popup wider than the screen to the
    // left edge.
    if (m_anchor != nullptr && m_anchor->screen() != nullptr) {
        const QRect available = m_anchor->screen()->availableGeometry();
        where.setX(std::clamp(where.x(), available.left(), std::max(available.left(), available.right() - width())));
    }
    move(where);
    show();
}

void ApiKeyPopup::mousePressEvent(QMouseEvent* event)
{
    // A press on the button that opened the popup keeps it open (the button opens, it never toggles).
    if (m_anchor != nullptr && !rect().contains(event->position().toPoint())) {
        const QPoint onAnchor = m_anchor->mapFromGlobal(event->globalPosition().toPoint());
        if (m_anchor->rect().contains(onAnchor)) {
            event->accept();
            return;
        }
    }
    QFrame::mousePressEvent(event);
}

void ApiKeyPopup::hideEvent(QHideEvent* event)
{
    QFrame::hideEvent(event);
    // Hiding is treated as closing. closed is emitted first, then deleteLater destroys the popup
    // and its panel once control is back in the event loop, so nothing is deleted inside its own
    // handler.
    emit closed();
    deleteLater();
}

} // namespace vb::ui
