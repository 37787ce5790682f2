#include "ui/chat/Transcript.h"

#include "chat/ChatBot.h"
#include "ui/chat/ChatMetrics.h"
#include "ui/chat/DialogView.h"

#include <QScrollBar>
#include <QVBoxLayout>

namespace vb::ui {

namespace {

// The margin above the first row and below the last.
constexpr int kSceneMargin = 20;

const std::vector<Dialog>& dialogsOf(const std::optional<Conversation>& conversation)
{
    static const std::vector<Dialog> none;
    return conversation ? conversation->dialogs : none;
}

} // namespace

Transcript::Transcript(ChatBot& chatBot, QWidget* parent)
    : QScrollArea(parent)
    , m_chatBot(chatBot)
{
    setObjectName(QStringLiteral("transcript"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::NoFocus);
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("transcriptRows"));
    auto* outer = new QVBoxLayout(m_content);
    outer->setContentsMargins(0, kSceneMargin, 0, kSceneMargin);
    outer->setSpacing(0);
    m_rowsLayout = new QVBoxLayout;
    m_rowsLayout->setSpacing(metrics::defaultSpacing);
    outer->addLayout(m_rowsLayout);
    outer->addStretch(1);
    setWidget(m_content);
    viewport()->setAutoFillBackground(false);
    m_content->setAutoFillBackground(false);

    QScrollBar* bar = verticalScrollBar();
    connect(bar, &QScrollBar::rangeChanged, this, [this](int, int maximum) {
        if (m_followEnd) {
            m_scrolling = true;
            verticalScrollBar()->setValue(maximum);
            m_scrolling = false;
        }
    });
    connect(bar, &QScrollBar::valueChanged, this, [this](int value) {
        if (m_scrolling) {
            return;
        }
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

void Transcript::sync()
{
    const auto& conversation = m_chatBot.conversation();
    const std::vector<Dialog>& dialogs = dialogsOf(conversation);
    const bool same = conversation.has_value() == m_hasConversation
        && (!conversation || conversation->id == m_conversationId)
        && dialogs.size() >= static_cast<std::size_t>(m_first) + m_rows.size();
    bool rowsMatch = same;
    for (std::size_t k = 0; rowsMatch && k < m_rows.size(); ++k) {
        rowsMatch = m_rows[k]->dialogId() == dialogs[static_cast<std::size_t>(m_first) + k].id;
    }
    if (!rowsMatch) {
        rebuild();
        return;
    }
    bool endChanged = false;
    for (std::size_t k = 0; k < m_rows.size(); ++k) {
        const bool changed = m_rows[k]->setDialog(dialogs[static_cast<std::size_t>(m_first) + k]);
        endChanged = endChanged || (changed && k + 1 == m_rows.size());
    }
    for (std::size_t i = static_cast<std::size_t>(m_first) + m_rows.size(); i < dialogs.size(); ++i) {
        auto* view = new DialogView(dialogs[i], m_content);
        m_rowsLayout->addWidget(view);
        view->show();
        m_rows.push_back(view);
        endChanged = true;
    }
    if (endChanged) {
        scrollToEnd();
    }
}

void Transcript::rebuild()
{
    for (DialogView* view : m_rows) {
        delete view;
    }
    m_rows.clear();
    const auto& conversation = m_chatBot.conversation();
    const std::vector<Dialog>& dialogs = dialogsOf(conversation);
    m_hasConversation = conversation.has_value();
    m_conversationId = conversation ? conversation->id : QUuid();
    m_first = static_cast<int>(dialogs.size());
    if (dialogs.empty()) {
        return;
    }
    m_followEnd = true;
    buildOlder(2 * std::max(viewport()->height(), 200));
    scrollToEnd();
}

void Transcript::buildOlder(int height)
{
    const auto& dialogs = dialogsOf(m_chatBot.conversation());
    const int before = contentHeight();
    int built = 0;
    while (m_first > 0 && (built == 0 || contentHeight() - before < height)) {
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
        m_scrolling = true;
        m_content->resize(m_content->width(), m_content->layout()->totalHeightForWidth(m_content->width()));
        verticalScrollBar()->setValue(verticalScrollBar()->value() + contentHeight() - before);
        m_scrolling = false;
    }
}

int Transcript::contentHeight() const
{
    const int width = viewport()->width();
    m_content->layout()->activate();
    return m_content->layout()->totalHeightForWidth(width);
}

void Transcript::scrollToEnd()
{
    m_followEnd = true;
    m_scrolling = true;
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    m_scrolling = false;
}

void Transcript::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    if (m_first > 0 && contentHeight() < 2 * viewport()->height()) {
        buildOlder(2 * viewport()->height());
    }
}

} // namespace vb::ui
