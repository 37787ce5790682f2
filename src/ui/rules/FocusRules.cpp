#include "ui/rules/FocusRules.h"

namespace vb::ui {

namespace {

QString fileName(const std::optional<QUrl>& url)
{
    if (!url || !url->isValid() || url->isEmpty()) {
        return {};
    }
    return url->fileName();
}

} // namespace

FocusText focusText(const FocusedChat& chat)
{
    const QString defaultTitle = QString::fromLatin1(kDefaultTitle);
    const QString name = fileName(chat.firstFile);
    if (chat.type == store::ChatType::singleFile) {
        return { chat.hasId && !name.isEmpty() ? name : defaultTitle, QStringLiteral("Single") };
    }
    if (!chat.hasId) {
        return { defaultTitle, QStringLiteral("Multiple") };
    }
    // A batch chat whose first file has no name still says how many files it holds.
    return { name + QStringLiteral("...(Multiple ") + QString::number(chat.filesCount) + QStringLiteral(" files)"),
        QStringLiteral("Multiple") };
}

} // namespace vb::ui
