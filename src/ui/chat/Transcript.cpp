#include "ui/chat/Transcript.h"

#include "chat/ChatBot.h"
#include "ui/chat/ChatMetrics.h"
#include "ui/chat/DialogView.h"
#include "ui/chat/Motion.h"

#include <QEvent>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <functional>
#include <utility>

namespace vb::ui {

namespace {

// The margin above the first row and below the last.
constexpr int kSceneMargin = 20;
// While the last row grows, the view stays at most this fraction of its height behind the end.
constexpr int kGrowthLagFraction = 5;
// The least time between two steps of the motion behind a growing row (the chat pane syncs at most this often).
constexpr qint64 kGrowthStepMs = 30;

const std::vector<Dialog>& dialogsOf(const std::optional<Conversation>& conversation)
{
    static const std::vector<Dialog> none;
    return conversation ? conversation->dialogs : none;
}

// The rows' widget: tells the transcript after its layout took a change of its rows (a row added or grown), so the
// transcript sizes it again.
class Rows final : public QWidget {
public:
    explicit Rows(std::function<void()> laidOut)
        : m_laidOut(std::move(laidOut))
    {
    }

protected:
    bool event(QEvent* event) override
    {
        const bool handled = QWidget::event(event);
        if (event->type() == QEvent::LayoutRequest) {
            m_laidOut();
        }
        return handled;
    }

private:
    std::function<void()> m_laidOut;
};

} // namespace

Transcript::Transcript(ChatBot& chatBot, QWidget* parent)
    : QScrollArea(parent)
    , m_chatBot(chatBot)
{
    setObjectName(QStringLiteral("transcript"));
    setFrameShape(QFrame::NoFrame);
    // Sized by fitContent(): the scroll area's own sizing measures rows before they are laid out at their width.
    setWidgetResizable(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::NoFocus);
    m_content = new Rows([this] { fitContent(); });
    m_content->setObjectName(QStringLiteral("transcriptRows"));
    auto* outer = new QVBoxLayout(m_content);
    outer->setContentsMargins(0, kSceneMargin, 0, kSceneMargin);
    outer->setSpacing(0);
    m_rowsLayout = new QVBoxLayout;
    m_rowsLayout->setSpacing(metrics::defaultSpacing);
    outer->addLayout(m_rowsLayout);
    outer->addStretch(1);
    setWidget(m_content);
    // The rows' widget paints the window's colour under its rows: being opaque, a scroll moves what is drawn
    // already and paints only the strip that comes into view (a motion to the end scrolls at every frame).
    viewport()->setAutoFillBackground(false);
    m_content->setBackgroundRole(QPalette::Window);
    m_content->setAutoFillBackground(true);

    m_motion = new QVariantAnimation(this);
    connect(m_motion, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        // Behind a streamed reply the view moves at the pace the rows are synced, not at every frame of the
        // display: each step paints the strip that comes into view, on top of the growing answer's own drawing.
        if (m_motionKind == Motion::rowGrows && m_lastStep.isValid() && m_lastStep.elapsed() < kGrowthStepMs) {
            return;
        }
        m_lastStep.start();
        setScrollValue(value.toInt());
    });
    connect(m_motion, &QVariantAnimation::finished, this, [this] {
        // The end may have moved once more after the last step.
        if (m_followEnd) {
            setScrollValue(verticalScrollBar()->maximum());
        }
    });

    QScrollBar* bar = verticalScrollBar();
    connect(bar, &QScrollBar::rangeChanged, this, [this](int, int maximum) {
        if (!m_followEnd) {
            return;
        }
        if (!scrollingToEnd()) {
            setScrollValue(maximum);
        } else if (m_motionKind == Motion::rowGrows) {
            followGrowth();
        } else {
            m_motion->setEndValue(maximum); // the running motion goes on to the new end
        }
    });
    connect(bar, &QScrollBar::valueChanged, this, [this](int value) {
        if (m_scrolling) {
            return;
        }
        // The user scrolls: the motion gives way.
        m_motion->stop();
        m_followEnd = value >= verticalScrollBar()->maximum();
        if (value < viewport()->height() && m_first > 0) {
            buildOlder(2 * viewport()->height());
        }
    });
}

DialogView* Transcript::row(int dialogIndex) const
{
    const int at = dialogIndex - m_first;
    if (at < 0 || at >= builtCount()) {
        return nullptr;
    }
    return m_rows[static_cast<std::size_t>(at)];
}

bool Transcript::rowsMatch() const
{
    if (!showsCurrentConversation()) {
        return false;
    }
    const std::vector<Dialog>& dialogs = dialogsOf(m_chatBot.conversation());
    if (m_first < 0 || dialogs.size() < static_cast<std::size_t>(m_first) + m_rows.size()) {
        return false;
    }
    for (std::size_t k = 0; k < m_rows.size(); ++k) {
        if (m_rows[k]->dialogId() != dialogs[static_cast<std::size_t>(m_first) + k].id) {
            return false;
        }
    }
    return true;
}

bool Transcript::showsCurrentConversation() const
{
    const auto& conversation = m_chatBot.conversation();
    return conversation.has_value() == m_hasConversation && (!conversation || conversation->id == m_conversationId);
}

void Transcript::sync()
{
    if (!rowsMatch()) {
        rebuild();
        return;
    }
    const std::vector<Dialog>& dialogs = dialogsOf(m_chatBot.conversation());
    bool lastChanged = false;
    for (std::size_t k = 0; k < m_rows.size(); ++k) {
        const bool changed = m_rows[k]->setDialog(dialogs[static_cast<std::size_t>(m_first) + k]);
        lastChanged = lastChanged || (changed && k + 1 == m_rows.size());
    }
    bool added = false;
    for (std::size_t i = static_cast<std::size_t>(m_first) + m_rows.size(); i < dialogs.size(); ++i) {
        auto* view = new DialogView(dialogs[i], m_content);
        m_rowsLayout->addWidget(view);
        view->show();
        m_rows.push_back(view);
        added = true;
    }
    if (added) {
        scrollToEnd(Motion::rowsShown);
    } else if (lastChanged) {
        scrollToEnd(Motion::rowGrows);
    }
}

void Transcript::rebuild()
{
    m_motion->stop();
    for (DialogView* view : m_rows) {
        delete view;
    }
    m_rows.clear();
    const auto& conversation = m_chatBot.conversation();
    const std::vector<Dialog>& dialogs = dialogsOf(conversation);
    m_hasConversation = conversation.has_value();
    m_conversationId = conversation ? conversation->id : QUuid();
    m_first = static_cast<int>(dialogs.size());
    m_followEnd = true;
    if (dialogs.empty()) {
        fitContent();
        return;
    }
    buildOlder(2 * std::max(viewport()->height(), 200));
    fitContent();
    // Another conversation's rows come into view from the top of those built.
    setScrollValue(0);
    scrollToEnd(Motion::rowsShown);
}

void Transcript::buildOlder(int height)
{
    // A resize or a scroll can come between a switch of conversation and the sync that follows it: the rows built
    // are then another conversation's, and m_first is no index into this one.
    if (!rowsMatch()) {
        sync();
        return;
    }
    const auto& dialogs = dialogsOf(m_chatBot.conversation());
    const int width = viewport()->width();
    const int before = contentHeight(width);
    int built = 0;
    while (m_first > 0 && (built == 0 || contentHeight(width) - before < height)) {
        for (int n = 0; n < batchSize && m_first > 0; ++n) {
            --m_first;
            auto* view = new DialogView(dialogs[static_cast<std::size_t>(m_first)], m_content);
            m_rowsLayout->insertWidget(0, view);
            view->show(); // now, so the layout measures it
            m_rows.push_front(view);
            ++built;
        }
    }
    if (built > 0 && !m_followEnd) {
        // Keep what the user looks at in place: the rows above it moved it down.
        const int grown = contentHeight(width) - before;
        fitContent();
        setScrollValue(verticalScrollBar()->value() + grown);
    }
}

int Transcript::contentHeight(int width) const
{
    QLayout* layout = m_content->layout();
    layout->activate();
    return layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
}

void Transcript::fitContent()
{
    const int width = viewport()->width();
    const QSize fitted(width, std::max(viewport()->height(), contentHeight(width)));
    if (m_content->size() != fitted) {
        m_content->resize(fitted);
    }
}

void Transcript::setScrollValue(int value)
{
    m_scrolling = true;
    verticalScrollBar()->setValue(value);
    m_scrolling = false;
}

void Transcript::scrollToEnd(Motion motion)
{
    m_followEnd = true;
    if (motion == Motion::rowGrows) {
        followGrowth();
    } else if (scrollingToEnd()) {
        // The running motion takes the new end as its target: motions never queue behind each other.
        m_motion->setEndValue(verticalScrollBar()->maximum());
    } else {
        startMotion(Motion::rowsShown, verticalScrollBar()->value());
    }
}

void Transcript::followGrowth()
{
    QScrollBar* bar = verticalScrollBar();
    // However fast the row grows, its bottom stays within a short glide of the view's: what the motion could not
    // keep up with is skipped.
    const int nearest = bar->maximum() - viewport()->height() / kGrowthLagFraction;
    if (bar->value() < nearest) {
        startMotion(Motion::rowGrows, nearest);
    } else if (scrollingToEnd()) {
        // A stream's pieces retarget the running motion: restarting it would begin slowly again at every piece.
        m_motionKind = Motion::rowGrows;
        m_motion->setEndValue(bar->maximum());
    } else {
        startMotion(Motion::rowGrows, bar->value());
    }
}

void Transcript::startMotion(Motion motion, int from)
{
    m_motion->stop();
    m_motionKind = motion;
    const bool shown = motion == Motion::rowsShown;
    m_motion->setDuration(shown ? motion::rowsShownMs : motion::rowGrowsMs);
    m_motion->setEasingCurve(shown ? motion::easeOut() : motion::easeInOut());
    m_motion->setStartValue(from);
    m_motion->setEndValue(verticalScrollBar()->maximum());
    m_lastStep.start();
    setScrollValue(from); // at once, whatever the pace of the steps
    m_motion->start();
}

bool Transcript::scrollingToEnd() const
{
    return m_motion->state() == QAbstractAnimation::Running;
}

void Transcript::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    if (!rowsMatch()) {
        sync();
        return;
    }
    fitContent();
    // The rows' widget is as high as the view or its rows, whichever is higher.
    if (m_first > 0 && m_content->height() < 2 * viewport()->height()) {
        buildOlder(2 * viewport()->height());
    }
}

} // namespace vb::ui
