#include "ui/settings/SettingsField.h"

#include "app/SettingsValues.h"
#include "ui/common/Colors.h"
#include "ui/settings/SettingsPictures.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace vb::ui {

SettingsField::SettingsField(const QString& name, const QString& placeholder, Kind kind,
    std::function<QString(const QString&)> rule, QWidget* parent)
    : QWidget(parent)
    , m_name(name)
    , m_kind(kind)
    , m_rule(std::move(rule))
{
    setObjectName(QStringLiteral("field:") + name);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(4);
    column->addLayout(line);

    m_edit = new QLineEdit(this);
    m_edit->setObjectName(name);
    m_edit->setPlaceholderText(placeholder);
    m_edit->setAccessibleName(placeholder);
    m_edit->setClearButtonEnabled(false);
    line->addWidget(m_edit, 1);
    if (m_kind == Kind::secret) {
        m_edit->setEchoMode(QLineEdit::Password);
        m_reveal = new QToolButton(this);
        m_reveal->setObjectName(QStringLiteral("reveal:") + name);
        m_reveal->setCheckable(true);
        m_reveal->setAutoRaise(true);
        m_reveal->setFocusPolicy(Qt::NoFocus);
        m_reveal->setIconSize(QSize(16, 16));
        connect(m_reveal, &QToolButton::toggled, this, &SettingsField::setRevealed);
        line->addWidget(m_reveal);
        updateRevealIcon();
    }
    m_hint = new QLabel(this);
    m_hint->setObjectName(QStringLiteral("hint:") + name);
    m_hint->setWordWrap(true);
    m_hint->setTextFormat(Qt::PlainText);
    QFont small = m_hint->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    m_hint->setFont(small);
    m_hint->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(systemColor(SystemColor::red))));
    m_hint->hide();
    column->addWidget(m_hint);

    m_stored = settingsValue(name);
    m_edit->setText(m_stored);
    m_edit->setCursorPosition(0); // a long address shows its beginning
    m_edit->setToolTip(placeholder);
    if (m_rule) {
        setHint(m_rule(m_stored));
    }

    m_writeTimer.setSingleShot(true);
    m_writeTimer.setInterval(writeDelayMs);
    connect(&m_writeTimer, &QTimer::timeout, this, &SettingsField::flush);
    connect(m_edit, &QLineEdit::textEdited, this, [this] { m_writeTimer.start(); });
    connect(m_edit, &QLineEdit::returnPressed, this, &SettingsField::flush);
    connect(m_edit, &QLineEdit::editingFinished, this, &SettingsField::flush);
}

SettingsField::~SettingsField()
{
    flush();
}

QString SettingsField::hint() const
{
    return m_hint->isHidden() ? QString() : m_hint->text();
}

void SettingsField::flush()
{
    m_writeTimer.stop();
    const QString text = m_edit->text();
    if (text.trimmed() == m_stored) {
        return;
    }
    const bool kept = storeSettingsValue(m_name, text);
    m_stored = text.trimmed();
    if (!kept) {
        setHint(QStringLiteral("Key could not be saved"));
        return;
    }
    setHint(m_rule ? m_rule(text) : QString());
}

void SettingsField::reload()
{
    if (m_edit->hasFocus() || m_writeTimer.isActive()) {
        return;
    }
    m_stored = settingsValue(m_name);
    if (m_edit->text() != m_stored) {
        m_edit->setText(m_stored);
        m_edit->setCursorPosition(0);
        setHint(m_rule ? m_rule(m_stored) : QString());
    }
}

void SettingsField::setHint(const QString& text)
{
    m_hint->setText(text);
    m_hint->setVisible(!text.isEmpty());
}

void SettingsField::setRevealed(bool revealed)
{
    m_edit->setEchoMode(revealed ? QLineEdit::Normal : QLineEdit::Password);
    updateRevealIcon();
}

void SettingsField::updateRevealIcon()
{
    const bool revealed = m_reveal->isChecked();
    m_reveal->setIcon(tintedSettingsPicture(revealed ? QStringLiteral("eye.slash") : QStringLiteral("eye"),
        QSize(16, 16), systemColor(SystemColor::secondaryText), devicePixelRatioF()));
    const QString text = revealed ? QStringLiteral("Hide key") : QStringLiteral("Show key");
    m_reveal->setToolTip(text);
    m_reveal->setAccessibleName(text);
}

} // namespace vb::ui
