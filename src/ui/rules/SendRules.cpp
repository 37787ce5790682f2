/*
 * Applies the send button's checks in a fixed order, gives each failure its hint, and rewrites the
 * summary word of a question in a single-document chat for the retrieval. decideSend works on
 * state gathered by its caller, including the questionCanBeSent result, and returns at most one
 * hint.
 */
#include "ui/rules/SendRules.h"

#include "app/Catalogues.h"

#include <algorithm>

namespace vb::ui {

QString sendHintTitle(SendHint hint)
{
    switch (hint) {
    case SendHint::noFilesLoad:
        return QStringLiteral("Please load files first on the left sidebar, then enjoy to chat!");
    case SendHint::setAPIKey:
        return QStringLiteral("Please use local LLM or set your API KEY of OpenAI, Gemini or Anthropic in the upper "
                              "left corner of the software!");
    case SendHint::localModelServerNotReady:
        return QStringLiteral(
            "Local model is downloading or server not ready, please wait or choose an another model!");
    }
    // Reached only for a value outside the three enumerators.
    return {};
}

bool questionCanBeSent(bool generating, const QString& text)
{
    // QChar::isSpace also counts tabs and line breaks, so a text of "\n  " cannot be sent.
    return !generating && std::any_of(text.begin(), text.end(), [](QChar c) { return !c.isSpace(); });
}

SendDecision decideSend(const SendState& state)
{
    if (!state.canSend) {
        return {};
    }
    if (state.filesCount == 0) {
        return { false, SendHint::noFilesLoad };
    }
    const bool local = state.llmName == QLatin1String(provider::localLLM);
    const bool remote = state.llmName == QLatin1String(provider::remoteLLM);
    // The local and remote families pass this check without any key.
    if (!state.anyKey && !local && !remote) {
        return { false, SendHint::setAPIKey };
    }
    if (local && !state.localModelReady) {
        return { false, SendHint::localModelServerNotReady };
    }
    // While the earlier hint is still up, nothing happens: there is no hand-over and no second
    // hint.
    if (state.localModelHintRaised) {
        return {};
    }
    return { true, std::nullopt };
}

QString retrievalRewrite(const QString& question, std::optional<store::ChatType> focusedType)
{
    // An empty optional, meaning no focused chat, differs from singleFile as well.
    if (focusedType != store::ChatType::singleFile) {
        return {};
    }
    static const std::pair<QLatin1String, QLatin1String> forms[] = {
        { QLatin1String("summary"), QLatin1String("abstract") },
        { QLatin1String("Summary"), QLatin1String("Abstract") },
        { QLatin1String("SUMMARY"), QLatin1String("ABSTRACT") },
    };
    for (const auto& [word, replacement] : forms) {
        // Only the first form found is replaced: in "Summary of summary" the lowercase form
        // matches first, so "Summary" stays as written.
        if (question.contains(word, Qt::CaseSensitive)) {
            return QString(question).replace(word, replacement, Qt::CaseSensitive);
        }
    }
    return {};
}

} // namespace vb::ui
