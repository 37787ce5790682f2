#pragma once

// The chat engine's one object: the conversations (kept in the user defaults under "conversations"), the current
// conversation the chat pane shows, the `generating` flag, the seven provider clients, and answering a question
// from the nearest passages of the current chat's vector table.
//
// Thread contract:
// - The object lives on the main thread and is created there (by the shell, before the HTTP server starts). Every
//   member that reads or changes the published state (conversations, conversation, dialogs, generating) and every
//   AnswerSink call runs on the main thread only; signals are emitted there after the value changed.
// - `answer(const PluginSearchRequest&)` may run on any thread at the same time: it reads only the dependencies
//   given at construction, which are immutable afterwards and thread-safe themselves.
// - Provider calls run on the worker threads of "answer_task"; their results reach this object through the main
//   thread only.

#include "chat/Conversation.h"
#include "chat/PluginSearch.h"
#include "chat/ProviderClient.h"
#include "chat/Retrieval.h"
#include "platform/dispatch/ConcurrentQueue.h"
#include "platform/dispatch/SerialQueue.h"

#include <QObject>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace vb {

class UserDefaults;

// The chat tables a question can be searched in: the handle of a chat id's table, or null when it has none.
using ChatTableLookup = std::function<VectorEngineHandle(const QUuid& chatId)>;

struct ChatBotDependencies {
    ProviderFactory providers; // makes the seven clients; a name it has no client for stays unsupported
    UserDefaults* defaults = nullptr; // where "conversations" lives; the standard user defaults when null
    // Any thread. Unset: the application's (currentModelSelection, customEndpointUrl of ChatBotWiring.h).
    std::function<ModelSelection()> modelSelection;
    std::function<std::string()> customEndpointUrl;
    std::function<std::optional<QUuid>()> focusedChatId; // at creation, on the main thread
    std::function<VectorEngineHandle(const std::string& docId)> pluginTable; // any thread
    std::shared_ptr<const SentenceEmbedder> embedding; // null: answers go without passages
    std::shared_ptr<const PassageSearch> search;
};

class ChatBot final : public QObject, public AnswerSink {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChatBot)
    Q_PROPERTY(bool generating READ generating NOTIFY generatingChanged)

public:
    // A failure with a user-facing text.
    class RequestError : public std::runtime_error {
    public:
        explicit RequestError(const std::string& error)
            : std::runtime_error(error)
        {
        }
        [[nodiscard]] std::string error() const { return what(); }
    };

    // The provider family names, in the order the clients are made.
    static const std::vector<std::string>& providerNames();

    explicit ChatBot(ChatBotDependencies dependencies, QObject* parent = nullptr);
    ~ChatBot() override;

    // --- published state (main thread) ---
    [[nodiscard]] const std::vector<Conversation>& conversations() const { return m_conversations; }
    [[nodiscard]] const std::optional<Conversation>& conversation() const { return m_conversation; }
    // Makes `value` current; when the list holds a conversation with its id, that element becomes `value` and is
    // saved (a conversation not in the list is not added).
    void setConversation(std::optional<Conversation> value);
    [[nodiscard]] bool generating() const { return m_generating; }
    void setGenerating(bool value);
    // The current conversation's dialogs (none without one).
    [[nodiscard]] std::vector<Dialog> dialogs() const;
    // Replaces them; without a current conversation a new "New Chat" one is made current first.
    void setDialogs(std::vector<Dialog> dialogs);
    // Makes `value` current, appending it to the list when its id is new; `generating` then says whether its last
    // dialog still awaits a reply that a provider call of this process is running for.
    void switchTo(std::optional<Conversation> value);
    // Whether the provider call answering that dialog still runs: more of its reply may come. `generating` falls
    // with the first piece; this stays true until the reply has ended and everything it brought is in the dialog.
    [[nodiscard]] bool isAnswering(const QUuid& dialogId) const { return m_answering.count(dialogId) > 0; }
    // Sets the title of the conversation with that id (current or stored).
    void setTitle(const std::string& title, const QUuid& conversationId);

    // --- answering (main thread) ---
    // Asks `question` in the current conversation (a new dialog unless `retry`), searching with `rewriteText`
    // when it is not empty. Returns once the prompt is handed to the provider call, which runs on its own.
    void answer(
        const std::string& question, const std::string& rewriteText, bool retry, const ChatTableLookup& chat2engine);
    // Asks the last question again, into a cleared last dialog; nothing without a dialog.
    void regenerate(const ChatTableLookup& chat2engine);

    // --- plug-in search (any thread) ---
    [[nodiscard]] LLMResponse answer(const PluginSearchRequest& request) const;
    [[nodiscard]] LLMResponse answer(const std::string& tableId, const std::string& query,
        const std::string& llmPublisher, const std::string& model, std::int64_t topn,
        const std::vector<ShowField>& packFields) const
    {
        return answer(PluginSearchRequest{ tableId, query, llmPublisher, model, topn, packFields });
    }

    // --- replies (main thread; the provider clients hop here) ---
    void setBotStreamMessage(const std::string& piece, const AnswerTarget& target) override;
    void dialogFailed(const std::string& errorText, const AnswerTarget& target) override;
    // A reply that left its dialog without text or error gets "The model returned no answer." (not after the quit).
    void answerEnded(const AnswerTarget& target) override;

    // Saves what is still waiting to be saved and returns once every change is in the user defaults.
    void flushConversations();

    // The quit: takes no more questions, cancels the provider calls running (what they delivered stays as the
    // answer), waits for them while serving the main thread's queue, and saves the conversations. Idempotent.
    void shutdown();

    [[nodiscard]] bool hasEmbedding() const { return m_dependencies.embedding != nullptr; }
    [[nodiscard]] ProviderClient* client(const std::string& providerName) const;
    [[nodiscard]] ModelSelection modelSelection() const;

signals:
    void conversationChanged();
    void conversationsChanged();
    void generatingChanged(bool generating);
    // The provider call answering that dialog has returned: its reply, text or error, is whole.
    void replyEnded(const QUuid& dialogId);

private:
    enum class Save { now, coalesced };

    void loadConversations();
    // Emits and saves after an element of m_conversations was changed in place.
    void conversationsEdited(Save save);
    void writeConversations();
    void assignConversation(std::optional<Conversation> value, Save save);
    void setDialogsSaving(std::vector<Dialog> dialogs, Save save);

    // Changes the dialog `target` addresses, then applies the `generating` rule of a reply.
    void changeTargetDialog(const AnswerTarget& target, Save save, const std::function<void(Dialog&)>& change);
    void endReply(const AnswerTarget& target);
    [[nodiscard]] const Dialog* targetDialog(const AnswerTarget& target) const;
    // The last step of every answer, after everything the call handed over: `failure` is what it threw.
    void providerCallReturned(const AnswerTarget& target, const std::optional<std::string>& failure);

    std::string buildAnswerPrompt(const std::string& question, const std::string& rewriteText, const QUuid& chatId,
        const ChatTableLookup& chat2engine) const;
    void runProviderCall(const std::string& prompt, const AnswerTarget& target);

    const ChatBotDependencies m_dependencies;
    UserDefaults& m_defaults;
    std::map<std::string, std::unique_ptr<ProviderClient>> m_clients; // filled once in the constructor

    std::vector<Conversation> m_conversations;
    std::optional<Conversation> m_conversation;
    bool m_generating = false;
    // The dialogs whose provider call runs now (by dialog id): only these can still get a reply. An id leaves when
    // its call's last hop has run (providerCallReturned).
    std::set<QUuid> m_answering;

    // Saving: changes are written by "conversations_save" from a copy of the list, streamed pieces at most every
    // quarter second (m_saveTimer), everything else at once.
    QTimer m_saveTimer;
    bool m_saveDue = false;
    std::shared_ptr<std::atomic<std::uint64_t>> m_latestSave = std::make_shared<std::atomic<std::uint64_t>>(0);
    SerialQueue m_saveQueue{ "conversations_save" };

    std::shared_ptr<http::CancelToken> m_cancel; // every provider call's; cancelled by shutdown()
    bool m_shutDown = false;

    ConcurrentQueue m_answerTasks{ "answer_task" }; // last: stopped (and awaited) before the rest goes
};

// The process-wide chat bot (`knowledgeChatBot`), which the window and the plug-in search share.
// createKnowledgeChatBot makes it on the main thread, once (a later call gives the first one), and it lives as long
// as the process; the shell calls it before the HTTP server starts. knowledgeChatBot() is null until then and may be
// read from any thread. setKnowledgeChatBot installs another one (tests); a chat bot uninstalls itself when it goes.
ChatBot& createKnowledgeChatBot(ChatBotDependencies dependencies);
[[nodiscard]] ChatBot* knowledgeChatBot();
void setKnowledgeChatBot(ChatBot* chatBot);

} // namespace vb
