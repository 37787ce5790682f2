#include "chat/ChatBot.h"

#include "platform/http/HttpClient.h"

#include "app/ProviderTable.h"
#include "chat/ChatBotWiring.h"
#include "chat/Prompt.h"
#include "platform/core/Diagnostic.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainThread.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <atomic>

namespace vb {

namespace {

const QString kConversationsKey = QStringLiteral("conversations");
const QString kUnreadableKey = QStringLiteral("conversations.unreadable");

// A question left without a reply when the application last ended: no call of this run will answer it.
constexpr char kInterruptedReply[] = "The reply was interrupted.";
// A reply that ended properly without any text (and without a text of its provider's own saying so).
constexpr char kNoAnswer[] = "The model returned no answer.";

// Streamed pieces are saved at most this often; every other change is saved at once.
constexpr int kStreamSaveIntervalMs = 250;

std::atomic<ChatBot*> g_knowledgeChatBot{ nullptr };

template <typename List> auto findById(List& list, const QUuid& id)
{
    return std::find_if(list.begin(), list.end(), [&](const auto& item) { return item.id == id; });
}

// The dialog `target` addresses in `dialogs` (at its index while it is still there, else by id); null when gone.
template <typename Dialogs> auto dialogIn(Dialogs& dialogs, const AnswerTarget& target) -> decltype(&dialogs.front())
{
    const auto hinted = static_cast<std::size_t>(target.dialogIndex);
    if (target.dialogIndex >= 0 && hinted < dialogs.size() && dialogs[hinted].id == target.dialogId) {
        return &dialogs[hinted];
    }
    const auto it = findById(dialogs, target.dialogId);
    return it == dialogs.end() ? nullptr : &*it;
}

// Keeps a stored text that did not read whole, never over an earlier one; gives the key it is kept under.
QString keepUnreadableText(UserDefaults& defaults, const std::string& text)
{
    QString key = kUnreadableKey;
    if (const auto earlier = defaults.jsonText(key)) {
        if (*earlier == text) {
            return key;
        }
        key += QStringLiteral("-") + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddhhmmsszzz"));
        if (const auto same = defaults.jsonText(key); same && *same == text) {
            return key;
        }
    }
    defaults.setJsonText(key, text);
    return key;
}

} // namespace

const std::vector<std::string>& ChatBot::providerNames()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const ProviderIdentity& row : providerTable()) {
            out.emplace_back(row.name);
        }
        return out;
    }();
    return names;
}

ChatBot::ChatBot(ChatBotDependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_dependencies(std::move(dependencies))
    , m_defaults(m_dependencies.defaults ? *m_dependencies.defaults : UserDefaults::standard())
{
    m_cancel = std::make_shared<http::CancelToken>();
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(kStreamSaveIntervalMs);
    connect(&m_saveTimer, &QTimer::timeout, this, &ChatBot::writeConversations);
    if (auto* app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, &ChatBot::flushConversations);
    }

    loadConversations();

    if (m_dependencies.providers) {
        for (const auto& name : providerNames()) {
            if (auto client = m_dependencies.providers(name, *this)) {
                m_clients.emplace(name, std::move(client));
            }
        }
    }

    const auto focused = m_dependencies.focusedChatId ? m_dependencies.focusedChatId() : std::nullopt;
    if (focused) {
        if (const auto it = findById(m_conversations, *focused); it != m_conversations.end()) {
            assignConversation(*it, Save::now);
        }
    }
}

ChatBot::~ChatBot()
{
    // A provider call may wait for the main thread to take its last pieces: serve the hops until every call
    // has returned, or the wait below would never end.
    while (m_answerTasks.runningCount() > 0) {
        if (isMainThread()) {
            QCoreApplication::processEvents();
        }
        QThread::msleep(1);
    }
    m_answerTasks.shutdown();
    flushConversations();
    ChatBot* self = this;
    g_knowledgeChatBot.compare_exchange_strong(self, nullptr);
}

void ChatBot::shutdown()
{
    if (m_shutDown) {
        return;
    }
    m_shutDown = true;
    m_cancel->cancel();
    // The calls end soon after the cancel; each may still wait for the main thread to take its last pieces.
    while (m_answerTasks.runningCount() > 0) {
        if (isMainThread()) {
            QCoreApplication::processEvents();
        }
        QThread::msleep(1);
    }
    if (isMainThread()) {
        QCoreApplication::processEvents(); // the pieces and ends posted last
    }
    flushConversations();
}

ModelSelection ChatBot::modelSelection() const
{
    if (m_dependencies.modelSelection) {
        return m_dependencies.modelSelection();
    }
    return currentModelSelection();
}

ProviderClient* ChatBot::client(const std::string& providerName) const
{
    const auto it = m_clients.find(providerName);
    return it == m_clients.end() ? nullptr : it->second.get();
}

// --- the stored list ---

void ChatBot::loadConversations()
{
    const auto text = m_defaults.jsonText(kConversationsKey);
    if (!text) {
        return;
    }
    auto recovered = recoverConversations(*text);
    m_conversations = std::move(recovered.conversations);
    bool interrupted = false;
    for (auto& conversation : m_conversations) {
        for (auto& dialog : conversation.dialogs) {
            if (dialog.isAwaitingReply()) {
                dialog.errorMsg = kInterruptedReply;
                interrupted = true;
            }
        }
    }
    if (interrupted) {
        writeConversations();
    }
    if (recovered.damaged) {
        const QString keptUnder = keepUnreadableText(m_defaults, *text);
        diagnosticOnce("conversations-unreadable",
            "conversations: the stored list did not read whole; kept " + std::to_string(m_conversations.size())
                + " conversations, dropped " + std::to_string(recovered.droppedConversations) + " conversations and "
                + std::to_string(recovered.droppedDialogs) + " dialogs; the stored text is kept under "
                + keptUnder.toStdString());
    }
}

void ChatBot::writeConversations()
{
    m_saveTimer.stop();
    m_saveDue = false;
    // Encoding and writing the whole list takes long for a long history: the main thread only copies it, and a
    // write that a newer one has overtaken is skipped.
    auto snapshot = std::make_shared<const std::vector<Conversation>>(m_conversations);
    const std::uint64_t generation = ++*m_latestSave;
    m_saveQueue.async([defaults = &m_defaults, snapshot = std::move(snapshot), generation, latest = m_latestSave] {
        if (generation == latest->load()) {
            defaults->setJsonText(kConversationsKey, conversationsToText(*snapshot));
        }
    });
}

void ChatBot::flushConversations()
{
    if (m_saveDue) {
        writeConversations();
    }
    m_saveQueue.sync([] {});
}

void ChatBot::conversationsEdited(Save save)
{
    emit conversationsChanged();
    if (save == Save::now) {
        writeConversations();
        return;
    }
    m_saveDue = true;
    if (!m_saveTimer.isActive()) {
        m_saveTimer.start();
    }
}

// --- published state ---

void ChatBot::assignConversation(std::optional<Conversation> value, Save save)
{
    if (value) {
        if (const auto it = findById(m_conversations, value->id); it != m_conversations.end()) {
            *it = *value;
            conversationsEdited(save);
        }
    }
    m_conversation = std::move(value);
    emit conversationChanged();
}

void ChatBot::setConversation(std::optional<Conversation> value)
{
    assignConversation(std::move(value), Save::now);
}

void ChatBot::setGenerating(bool value)
{
    m_generating = value;
    emit generatingChanged(value);
}

std::vector<Dialog> ChatBot::dialogs() const
{
    return m_conversation ? m_conversation->dialogs : std::vector<Dialog>{};
}

void ChatBot::setDialogs(std::vector<Dialog> dialogs)
{
    setDialogsSaving(std::move(dialogs), Save::now);
}

void ChatBot::setDialogsSaving(std::vector<Dialog> dialogs, Save save)
{
    if (!m_conversation) {
        switchTo(Conversation{});
    }
    Conversation changed = *m_conversation;
    changed.dialogs = std::move(dialogs);
    assignConversation(std::move(changed), save);
}

void ChatBot::switchTo(std::optional<Conversation> value)
{
    if (value && findById(m_conversations, value->id) == m_conversations.end()) {
        // Appended here and written once by the assignment below.
        m_conversations.push_back(*value);
    }
    const bool awaiting = value && !value->dialogs.empty() && value->dialogs.back().isAwaitingReply()
        && m_answering.count(value->dialogs.back().id) > 0;
    assignConversation(std::move(value), Save::now);
    setGenerating(awaiting);
}

void ChatBot::setTitle(const std::string& title, const QUuid& conversationId)
{
    if (m_conversation && m_conversation->id == conversationId) {
        Conversation changed = *m_conversation;
        changed.title = title;
        assignConversation(std::move(changed), Save::now);
        return;
    }
    const auto it = findById(m_conversations, conversationId);
    if (it == m_conversations.end()) {
        return;
    }
    it->title = title;
    conversationsEdited(Save::now);
}

// --- replies ---

void ChatBot::changeTargetDialog(const AnswerTarget& target, Save save, const std::function<void(Dialog&)>& change)
{
    if (target.hasConversation) {
        // The dialog is changed where it is, in the current conversation and in the stored list: a reply arrives
        // in many small pieces, and copying a long conversation for each of them would hold up the main thread.
        const auto changeIn = [&](std::vector<Dialog>& dialogs) {
            Dialog* dialog = dialogIn(dialogs, target);
            if (dialog != nullptr) {
                change(*dialog);
            }
            return dialog != nullptr;
        };
        const bool current = m_conversation && m_conversation->id == target.conversationId;
        bool changed = current && changeIn(m_conversation->dialogs);
        if (const auto stored = findById(m_conversations, target.conversationId); stored != m_conversations.end()) {
            changed = changeIn(stored->dialogs) || changed;
        }
        if (changed) {
            conversationsEdited(save);
            if (current) {
                emit conversationChanged();
            }
        }
    }
    endReply(target);
}

void ChatBot::endReply(const AnswerTarget& target)
{
    if (!target.hasConversation) {
        if (!m_conversation) {
            setGenerating(false);
        }
        return;
    }
    if (!m_conversation || m_conversation->id != target.conversationId) {
        return;
    }
    // Only a reply to the newest question clears the flag: a late piece of an earlier reply must not announce
    // that the question just asked has been answered.
    const auto& dialogs = m_conversation->dialogs;
    if (!dialogs.empty() && dialogs.back().id == target.dialogId) {
        setGenerating(false);
    }
}

void ChatBot::setBotStreamMessage(const std::string& piece, const AnswerTarget& target)
{
    changeTargetDialog(target, Save::coalesced, [&](Dialog& dialog) { dialog.botMessage += piece; });
}

const Dialog* ChatBot::targetDialog(const AnswerTarget& target) const
{
    if (!target.hasConversation) {
        return nullptr;
    }
    if (m_conversation && m_conversation->id == target.conversationId) {
        return dialogIn(m_conversation->dialogs, target);
    }
    const auto stored = findById(m_conversations, target.conversationId);
    return stored == m_conversations.end() ? nullptr : dialogIn(stored->dialogs, target);
}

void ChatBot::dialogFailed(const std::string& errorText, const AnswerTarget& target)
{
    if (m_shutDown) {
        // Stopped by the quit: what arrived stays as the answer, without an error over it.
        answerEnded(target);
        return;
    }
    changeTargetDialog(target, Save::now, [&](Dialog& dialog) { dialog.errorMsg = errorText; });
}

void ChatBot::answerEnded(const AnswerTarget& target)
{
    // Left without text and without an error, the dialog would wait for a reply for the rest of the run, and read
    // as interrupted after a restart, though its reply came and was empty. A reply cut short by the quit keeps its
    // state: it was interrupted.
    if (const Dialog* dialog = targetDialog(target); !m_shutDown && dialog != nullptr && dialog->isAwaitingReply()) {
        changeTargetDialog(target, Save::now, [](Dialog& ended) { ended.errorMsg = kNoAnswer; });
        return;
    }
    if (m_saveDue) {
        writeConversations(); // the reply is whole: no need to wait for the timer
    }
    endReply(target);
}

void ChatBot::providerCallReturned(const AnswerTarget& target, const std::optional<std::string>& failure)
{
    if (failure) {
        dialogFailed(*failure, target);
    } else {
        // A client may end an answer without telling (its stream gave nothing): the call's return ends it.
        answerEnded(target);
    }
    m_answering.erase(target.dialogId);
    emit replyEnded(target.dialogId);
}

// --- answering ---

void ChatBot::answer(
    const std::string& question, const std::string& rewriteText, bool retry, const ChatTableLookup& chat2engine)
{
    if (m_shutDown) {
        diagnostic("The application is quitting; the question is not taken.");
        return;
    }
    const ModelSelection selection = modelSelection();
    if (!retry || dialogs().empty()) {
        auto list = dialogs();
        list.push_back(
            makeDialog(question, extractBackendModelName(selection.usingModel, selection.customerizedModel)));
        // Saved with the reply's first pieces: copying a long history here would hold up the question.
        setDialogsSaving(std::move(list), Save::coalesced);
    }
    setGenerating(true);

    AnswerTarget target;
    target.hasConversation = true;
    target.conversationId = m_conversation->id;
    target.dialogId = m_conversation->dialogs.back().id;
    target.dialogIndex = static_cast<int>(m_conversation->dialogs.size()) - 1;
    m_answering.insert(target.dialogId);

    std::string prompt = buildAnswerPrompt(question, rewriteText, target.conversationId, chat2engine);
    m_answerTasks.async([this, prompt = std::move(prompt), target] { runProviderCall(prompt, target); });
}

void ChatBot::regenerate(const ChatTableLookup& chat2engine)
{
    auto list = dialogs();
    if (list.empty()) {
        return;
    }
    auto& last = list.back();
    last.errorMsg.reset();
    last.botMessage.clear();
    // A new identity, so what an earlier reply to this question still streams cannot land in the new one.
    last.id = QUuid::createUuid();
    const std::string question = last.userMessage;
    setDialogsSaving(std::move(list), Save::coalesced);
    answer(question, std::string(), true, chat2engine);
}

std::string ChatBot::buildAnswerPrompt(const std::string& question, const std::string& rewriteText, const QUuid& chatId,
    const ChatTableLookup& chat2engine) const
{
    std::vector<std::string> passages;
    const std::string& query = rewriteText.empty() ? question : rewriteText;
    std::optional<std::vector<float>> vector;
    if (m_dependencies.embedding) {
        vector = m_dependencies.embedding->vectorFor(query);
    }
    if (vector) {
        const VectorEngineHandle table = chat2engine ? chat2engine(chatId) : nullptr;
        if (table == nullptr) {
            // Answered all the same, from the question alone.
            diagnostic("Engine is nil! chat2engine conv id is " + uuidText(chatId));
        } else if (m_dependencies.search) {
            const int count = prompt::passageCount(modelSelection());
            auto results = m_dependencies.search->search(
                table, toQueryVector(*vector), prompt::candidateCount(count), std::string(prompt::kPackFields));
            if (results) {
                passages = prompt::longestPassages(std::move(*results), count);
            }
        }
    }
    return prompt::buildPrompt(question, passages);
}

void ChatBot::runProviderCall(const std::string& prompt, const AnswerTarget& target)
{
    std::optional<std::string> failure;
    // The provider in use when the call starts, not when the question was asked.
    const std::string provider = modelSelection().llmName;
    if (ProviderClient* chosen = client(provider); chosen == nullptr) {
        failure = "Unsupported provider: " + provider;
    } else {
        try {
            chosen->getAnswer(prompt, target, m_cancel);
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "Unknown error";
        }
    }
    // Queued behind every piece the call handed over.
    runOnMain([self = QPointer<ChatBot>(this), target, failure = std::move(failure)] {
        if (self) {
            self->providerCallReturned(target, failure);
        }
    });
}

// --- plug-in search ---

LLMResponse ChatBot::answer(const PluginSearchRequest& request) const
{
    PluginSearchContext context;
    context.modelSelection = [this] {
        return modelSelection();
    };
    context.pluginTable = m_dependencies.pluginTable;
    context.customEndpointUrl = m_dependencies.customEndpointUrl ? m_dependencies.customEndpointUrl
                                                                 : std::function<std::string()>(&customEndpointUrl);
    context.embedding = m_dependencies.embedding;
    context.search = m_dependencies.search;
    return searchPluginPassages(request, context);
}

ChatBot& createKnowledgeChatBot(ChatBotDependencies dependencies)
{
    if (ChatBot* existing = g_knowledgeChatBot.load()) {
        return *existing;
    }
    if (!isMainThread()) {
        diagnostic("the chat bot must be created on the main thread; creating it there");
        ChatBot* made = nullptr;
        runOnMainBlocking([&] { made = &createKnowledgeChatBot(std::move(dependencies)); });
        return *made;
    }
    auto* bot = new ChatBot(std::move(dependencies)); // never destroyed: it serves until the process ends
    g_knowledgeChatBot.store(bot);
    return *bot;
}

ChatBot* knowledgeChatBot()
{
    return g_knowledgeChatBot.load();
}

void setKnowledgeChatBot(ChatBot* chatBot)
{
    g_knowledgeChatBot.store(chatBot);
}

} // namespace vb
