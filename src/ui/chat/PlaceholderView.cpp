#include "ui/chat/PlaceholderView.h"

#include "app/QuestionReadiness.h"
#include "chat/ChatBot.h"
#include "chat/ChatBotWiring.h"
#include "store/LocalDataHouse.h"
#include "ui/chat/InputBar.h"
#include "ui/chat/Transcript.h"
#include "ui/rules/SendRules.h"

#include <QApplication>
#include <QMessageBox>
#include <QVBoxLayout>

#include <algorithm>

namespace vb::ui {

namespace {

int g_hintCloseMs = PlaceholderView::defaultHintCloseMs;

int hintIndex(SendHint hint)
{
    return static_cast<int>(hint);
}

} // namespace

PlaceholderView::PlaceholderView(ChatBot& chatBot, store::LocalDataHouse& store, QWidget* parent)
    : QWidget(parent)
    , m_chatBot(chatBot)
    , m_store(store)
{
    setObjectName(QStringLiteral("placeholderView"));
    setFocusPolicy(Qt::NoFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_transcript = new Transcript(chatBot, this);
    m_bar = new InputBar(this);
    column->addWidget(m_transcript, 1);
    column->addWidget(m_bar);

    m_syncTimer.setSingleShot(true);
    connect(&m_syncTimer, &QTimer::timeout, this, &PlaceholderView::sync);
    connect(&m_chatBot, &ChatBot::conversationChanged, this, &PlaceholderView::scheduleSync);
    connect(&m_chatBot, &ChatBot::generatingChanged, this, &PlaceholderView::generatingChanged);
    // A reply's last pieces show at its end rather than up to an interval later: in the next turn of the event
    // loop, so the drawing does not lengthen the turn that delivered them.
    connect(&m_chatBot, &ChatBot::replyEnded, this, [this] {
        if (m_syncTimer.isActive()) {
            m_syncTimer.start(0);
        }
    });
    connect(m_bar->editor(), &QPlainTextEdit::textChanged, this, [this] { updateFace(); });
    connect(m_bar->sendButton(), &QAbstractButton::clicked, this,
        [this] { sendQuestion(m_bar->sendButton()->canSendFace()); });

    m_generating = m_chatBot.generating();
    m_bar->setAvailable(!m_generating, false);
    m_transcript->sync();
    updateFace();
}

QString PlaceholderView::text() const
{
    return m_bar->editor()->toPlainText();
}

void PlaceholderView::setText(const QString& text)
{
    m_bar->editor()->setPlainText(text);
}

bool PlaceholderView::canSend() const
{
    return questionCanBeSent(m_chatBot.generating(), text());
}

void PlaceholderView::updateFace(bool animated)
{
    m_bar->sendButton()->setCanSend(canSend(), animated);
}

void PlaceholderView::scheduleSync()
{
    // Another conversation is shown at once: until then the rows are the last one's, and a resize or a scroll in
    // between would measure them against the new one.
    if (!m_transcript->showsCurrentConversation()) {
        m_syncTimer.stop();
        sync();
        return;
    }
    if (m_syncTimer.isActive()) {
        return;
    }
    // A change after a quiet spell shows at once; within a stream at most once per interval.
    const qint64 since = m_lastSync.isValid() ? m_lastSync.elapsed() : syncIntervalMs;
    m_syncTimer.start(static_cast<int>(std::max<qint64>(0, syncIntervalMs - since)));
}

void PlaceholderView::sync()
{
    m_lastSync.restart();
    m_transcript->sync();
    // Lay the rows out now, so the new text, the grown row and the scroll reach the screen in one drawing.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

void PlaceholderView::generatingChanged(bool generating)
{
    // Every streamed piece repeats the flag: only a change counts.
    if (generating == m_generating) {
        return;
    }
    m_generating = generating;
    if (generating) {
        m_barHadFocus = m_bar->isAncestorOf(QApplication::focusWidget());
        m_bar->setAvailable(false, true);
        // The new question's row shows at once, not a timer tick later.
        m_syncTimer.stop();
        sync();
    } else {
        m_bar->setAvailable(true, true);
        if (m_barHadFocus || QApplication::focusWidget() == nullptr
            || !window()->isAncestorOf(QApplication::focusWidget())) {
            m_bar->editor()->setFocus(Qt::OtherFocusReason);
        }
        m_barHadFocus = false;
    }
    updateFace(true);
}

void PlaceholderView::sendQuestion(bool canSend)
{
    SendState state;
    state.canSend = canSend;
    if (canSend) {
        state.filesCount = m_store.getFilesCount();
        // Without a document the keys and the model are not asked (the keyring may be slow to answer).
        if (state.filesCount > 0) {
            const QuestionReadiness readiness = questionReadiness();
            state.llmName = readiness.llmName;
            state.anyKey = readiness.anyKey;
            state.localModelReady = readiness.localModelReady;
        }
        state.localModelHintRaised = isLocalModelServerReadyAlert();
    }
    const SendDecision decision = decideSend(state);
    if (decision.hint) {
        showHint(*decision.hint);
        return;
    }
    if (!decision.handOver) {
        return;
    }
    const QString question = text();
    const QString rewrite = retrievalRewrite(question, m_store.getCurFocusChatType());
    m_chatBot.answer(question.toStdString(), rewrite.toStdString(), false, chatTables(m_store));
    m_bar->editor()->clear();
    updateFace();
}

QMessageBox* PlaceholderView::hintBox(SendHint hint) const
{
    return m_hints[static_cast<std::size_t>(hintIndex(hint))];
}

void PlaceholderView::showHint(SendHint hint)
{
    auto& slot = m_hints[static_cast<std::size_t>(hintIndex(hint))];
    if (slot) {
        return;
    }
    auto* box = new QMessageBox(QMessageBox::NoIcon, QString(), sendHintTitle(hint), QMessageBox::Ok, window());
    box->setObjectName(QStringLiteral("sendHint"));
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    slot = box;
    connect(box, &QDialog::finished, this, [this, index = hintIndex(hint), box] {
        auto& shown = m_hints[static_cast<std::size_t>(index)];
        if (shown == box) {
            shown = nullptr;
        }
    });
    // This showing closes by itself after a while; the timer goes with the box, so it never closes a later one.
    auto* closer = new QTimer(box);
    closer->setSingleShot(true);
    connect(closer, &QTimer::timeout, box, [box] { box->done(QMessageBox::Ok); });
    closer->start(g_hintCloseMs);
    box->open();
}

void PlaceholderView::setHintCloseMs(int milliseconds)
{
    g_hintCloseMs = milliseconds;
}

} // namespace vb::ui
