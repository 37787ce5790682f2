/*
 * Builds one settings row per catalogue entry: a radio button, a picture, and a column whose
 * contents depend on the provider kind found by name in the provider table. Hosted providers get a
 * key field. The local provider gets a failure mark, a download bar and a CustomModelSection, and
 * only one of these three shows at a time. The custom endpoint gets three fields. Every known kind
 * except custom also gets a model menu. refresh(entry) re-reads shared state into the widgets;
 * reloadField and flushFields forward to the SettingsField whose setting name matches.
 */
#include "ui/settings/ProviderRow.h"

#include "app/ProviderTable.h"
#include "app/SettingsValues.h"
#include "app/SharedState.h"
#include "localmodels/LocalModelRuntime.h"
#include "localmodels/ModelSettings.h"
#include "ui/common/Colors.h"
#include "ui/settings/PopupMenu.h"
#include "ui/settings/RadioButton.h"
#include "ui/settings/SettingsField.h"
#include "ui/settings/SettingsPictures.h"
#include "ui/settings/StatusViews.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vb::ui {

namespace {

// Used both for the label's fixed size and for the pixmap size requested.
constexpr int pictureSize = 45;

bool hasModelMenu(const ProviderIdentity* provider)
{
    // An unknown provider (null) and the custom endpoint get no menu.
    return provider != nullptr && provider->kind != ProviderKind::custom;
}

SettingsField* keyField(const ProviderIdentity& provider, QWidget* column)
{
    // The field stores under the provider's keySetting and uses the secret kind.
    return new SettingsField(QString::fromLatin1(provider.keySetting), QString::fromLatin1(provider.keyFieldText),
        SettingsField::Kind::secret, {}, column);
}

QLabel* smallRedLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    QFont small = label->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    label->setFont(small);
    // Stays hidden until setHint gives it text; plain text shows the hint literally.
    label->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(systemColor(SystemColor::red))));
    label->hide();
    return label;
}

} // namespace

CustomModelSection::CustomModelSection(std::function<void()> chooseModel, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("customModelSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("huggingFaceModel"));
    m_field->setPlaceholderText(QStringLiteral("HuggingFace Model"));
    m_field->setAccessibleName(QStringLiteral("HuggingFace Model"));
    // Starts from the shared repository name; refresh keeps it in step afterwards.
    m_field->setText(globalUsingLLMModel().customerizedModel());
    column->addWidget(m_field);
    m_hint = smallRedLabel(this);
    m_hint->setObjectName(QStringLiteral("hint:huggingFaceModel"));
    column->addWidget(m_hint);

    m_choose = new QPushButton(QStringLiteral("Choose model"), this);
    m_choose->setObjectName(QStringLiteral("chooseModel"));
    m_choose->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(systemColor(SystemColor::red))));
    QSizePolicy keepPlace = m_choose->sizePolicy();
    // This starts out retained; refresh then sets it for each state.
    keepPlace.setRetainSizeWhenHidden(true);
    m_choose->setSizePolicy(keepPlace);
    connect(m_choose, &QPushButton::clicked, this, [chooseModel = std::move(chooseModel)] {
        // An empty action makes the button do nothing rather than call an empty function.
        if (chooseModel) {
            chooseModel();
        }
    });
    column->addWidget(m_choose, 0, Qt::AlignHCenter);
    m_mark = new FailureMark(this);
    column->addWidget(m_mark, 0, Qt::AlignHCenter);
    m_progress = new CustomerizedModelDownloadingProgressView(this);
    column->addWidget(m_progress);

    // textEdited fires only for user edits, not for setText in refresh, so writing the shared name
    // here cannot loop back. Each keystroke also clears a stale hint.
    connect(m_field, &QLineEdit::textEdited, this, [this](const QString& text) {
        setHint({});
        globalUsingLLMModel().setCustomerizedModel(text);
    });
    connect(m_field, &QLineEdit::returnPressed, this, &CustomModelSection::submit);
}

QString CustomModelSection::hint() const
{
    // Reads as empty while the label is hidden.
    return m_hint->isHidden() ? QString() : m_hint->text();
}

void CustomModelSection::submit()
{
    const QString repo = m_field->text();
    // A non-empty hint stops the submission before anything is started.
    if (const QString hint = repositoryIdHint(repo); !hint.isEmpty()) {
        setHint(hint);
        return;
    }
    // startSingleGGUF runs even for an empty field, but only a non-empty one shows the message
    // when it returns false.
    if (!startSingleGGUF() && !repo.isEmpty()) {
        setHint(QStringLiteral("Your model is still being checked or downloaded"));
    }
}

void CustomModelSection::setHint(const QString& text)
{
    m_hint->setText(text);
    m_hint->setVisible(!text.isEmpty());
}

void CustomModelSection::refresh(bool showButton)
{
    const QString repo = globalUsingLLMModel().customerizedModel();
    // A focused field keeps what the user is typing; e.g. it holds "a/b-" while the shared name is
    // still "a/b".
    if (!m_field->hasFocus() && m_field->text() != repo) {
        m_field->setText(repo);
    }
    const CustomSectionView view = customSectionView(showButton);
    // The button keeps its place while hidden only as long as its alternative is the one that applies.
    m_choose->setVisible(view.kind == CustomStateKind::chooseButton && view.buttonVisible);
    QSizePolicy policy = m_choose->sizePolicy();
    policy.setRetainSizeWhenHidden(view.kind == CustomStateKind::chooseButton);
    m_choose->setSizePolicy(policy);
    // The mark's text and the bar's amount are set every time, so whichever one shows next already
    // has current values.
    m_mark->setVisible(view.kind == CustomStateKind::failureMark);
    m_mark->setStatusText(view.markText);
    m_progress->setVisible(view.kind == CustomStateKind::downloadBar);
    m_progress->setDownloadAmount(view.percent);
}

ProviderRow::ProviderRow(const LLMStruct& entry, ProviderRowActions actions, QWidget* parent)
    : QWidget(parent)
    , m_id(entry.id)
    , m_llm(entry.llm)
    , m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("row:") + entry.llm);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);

    // The radio calls the panel's radioPressed action directly.
    m_radio = new RadioButton(entry.llm, m_actions.radioPressed, this);
    row->addWidget(m_radio, 0, Qt::AlignVCenter);

    m_picture = new QLabel(this);
    m_picture->setObjectName(QStringLiteral("picture:") + entry.llm);
    m_picture->setFixedSize(pictureSize, pictureSize);
    m_picture->setToolTip(entry.llm);
    m_picture->setAccessibleName(entry.llm);
    // The picture is requested at the widget's device pixel ratio for the 45 px square.
    m_picture->setPixmap(settingsPicture(entry.llmIcon, QSize(pictureSize, pictureSize), devicePixelRatioF()));
    row->addWidget(m_picture, 0, Qt::AlignVCenter);

    auto* column = new QWidget(this);
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(6);
    // Stretch 1 gives the column the width left after the radio and the picture.
    row->addWidget(column, 1, Qt::AlignVCenter);

    const ProviderIdentity* provider = providerNamed(m_llm);
    if (hasModelMenu(provider)) {
        m_menu = new PopupMenu(m_llm, menuInput(m_llm, entry.serialModels), column);
        // Forwarding lets the panel schedule the refresh that the menu held back while it was
        // open.
        connect(m_menu, &PopupMenu::menuClosed, this, &ProviderRow::menuClosed);
        columnLayout->addWidget(m_menu);
    }
    // A catalogue entry the provider table does not know gets an empty column.
    if (provider != nullptr) {
        switch (provider->kind) {
        case ProviderKind::hosted:
            // The menu, if any, is already in the layout, so every field appears below it.
            m_fields.push_back(keyField(*provider, column));
            break;
        case ProviderKind::local:
            // These widgets go straight into the column layout and not into m_fields, so
            // reloadField and flushFields never touch them.
            buildLocalState(column);
            break;
        case ProviderKind::custom:
            // The endpoint address takes remoteAddressHint; key and model follow in that order.
            m_fields.push_back(new SettingsField(QString::fromLatin1(settingsname::remoteApiUrl),
                QStringLiteral("Remote API: https://api.openai.com/v1/chat/completions"), SettingsField::Kind::plain,
                &remoteAddressHint, column));
            m_fields.push_back(keyField(*provider, column));
            m_fields.push_back(new SettingsField(QString::fromLatin1(settingsname::remoteModel),
                QStringLiteral("Remote Model"), SettingsField::Kind::plain, {}, column));
            break;
        }
    }
    for (SettingsField* field : m_fields) {
        columnLayout->addWidget(field);
    }
    // Sets the radio and the local widgets' visibility; the menu is refreshed again with the same
    // input.
    refresh(entry);
}

void ProviderRow::buildLocalState(QWidget* column)
{
    // Relies on the column's QVBoxLayout, which the constructor creates before calling this.
    auto* layout = column->layout();
    m_mark = new FailureMark(column);
    layout->addWidget(m_mark);
    layout->setAlignment(m_mark, Qt::AlignHCenter);
    m_progress = new CustomerizedModelDownloadingProgressView(column);
    layout->addWidget(m_progress);
    m_custom = new CustomModelSection(m_actions.chooseModel, column);
    layout->addWidget(m_custom);
}

void ProviderRow::refresh(const LLMStruct& entry)
{
    // In use exactly when the shared llmName equals this row's llm.
    m_radio->setInUse(globalUsingLLMModel().llmName() == m_llm);
    if (m_menu != nullptr) {
        m_menu->refresh(menuInput(m_llm, entry.serialModels));
    }
    // m_custom is set only by buildLocalState, so it marks the local row.
    if (m_custom != nullptr) {
        refreshLocalState();
    }
}

void ProviderRow::refreshLocalState()
{
    const LocalStateView view = localModelStateView();
    m_mark->setVisible(view.kind == LocalStateKind::failureMark);
    m_mark->setStatusText(view.markText);
    m_progress->setVisible(view.kind == LocalStateKind::downloadBar);
    m_progress->setDownloadAmount(view.percent);
    // The view's kind picks exactly one of the three widgets; the section is refreshed only when
    // it is the one shown.
    m_custom->setVisible(view.kind == LocalStateKind::customSection);
    if (view.kind == LocalStateKind::customSection) {
        // With no action the button may show; the panel's action returns m_showButton, which
        // becomes false after the chooser closes.
        m_custom->refresh(m_actions.showButton ? m_actions.showButton() : true);
    }
}

void ProviderRow::reloadField(const QString& name)
{
    for (SettingsField* field : m_fields) {
        // Every field with a matching name reloads; a row with none ignores the change.
        if (field->name() == name) {
            field->reload();
        }
    }
}

void ProviderRow::flushFields()
{
    for (SettingsField* field : m_fields) {
        // The panel calls this on hide and on destruction so typed values are stored.
        field->flush();
    }
}

} // namespace vb::ui
