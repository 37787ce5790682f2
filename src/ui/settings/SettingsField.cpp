#include "ui/settings/SettingsField.h"

#include "app/SettingsValues.h"
#include "ui/common/Colors.h"
#include "ui/common/TextFit.h"
#include "ui/settings/SettingsPictures.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace vb::ui {

namespace {

// QLineEdit's own room between its contents rectangle and its text.
constexpr int kTextMargin = 2;

// A line edit whose placeholder, when too long for it, loses its middle rather than its end. Qt cuts it at the end,
// and the end of the custom endpoint's example ("/chat/completions") is what tells a full address from a base one.
// Qt draws its placeholder unseen; this edit draws it again, cut in the middle.
class PlaceholderEdit final : public QLineEdit {
public:
    explicit PlaceholderEdit(QWidget* parent)
        : QLineEdit(parent)
    {
        QPalette unseen = palette();
        for (const auto group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled }) {
            unseen.setColor(group, QPalette::PlaceholderText, Qt::transparent);
        }
        setPalette(unseen);
    }

    [[nodiscard]] QString shownPlaceholder() { return fitted(placeholderRect().width()); }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QLineEdit::paintEvent(event);
        if (!text().isEmpty() || m_composing || placeholderText().isEmpty()) {
            return;
        }
        // Placed as QLineEdit places its own: one line high, centred in the contents.
        const QRect contents = placeholderRect();
        const QFontMetrics metrics = fontMetrics();
        const int lineHeight = std::max(metrics.boundingRect(placeholderText()).height(), metrics.height());
        const QRect line(
            contents.x(), contents.y() + (contents.height() - lineHeight + 1) / 2, contents.width(), lineHeight);
        QPainter painter(this);
        painter.setPen(placeholderColor());
        painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, fitted(line.width()));
    }

    void inputMethodEvent(QInputMethodEvent* event) override
    {
        // Text being composed is not in text() yet, and QLineEdit tells no one of it; its own placeholder hides
        // under it, and so must this one.
        m_composing = !event->preeditString().isEmpty();
        QLineEdit::inputMethodEvent(event);
    }

private:
    [[nodiscard]] QString fitted(int width)
    {
        return elidedToFit(placeholderText(), font(), width, Qt::ElideMiddle, this);
    }

    [[nodiscard]] QRect placeholderRect() const
    {
        QStyleOptionFrame option;
        initStyleOption(&option);
        const QRect contents
            = style()->subElementRect(QStyle::SE_LineEditContents, &option, this).marginsRemoved(textMargins());
        return contents.adjusted(kTextMargin, 0, -kTextMargin, 0);
    }

    // The colour the edit's own palette would give, had it not made the placeholder unseen.
    [[nodiscard]] QColor placeholderColor() const
    {
        const QPalette inherited = parentWidget() != nullptr ? parentWidget()->palette() : QApplication::palette(this);
        return inherited.color(palette().currentColorGroup(), QPalette::PlaceholderText);
    }

    bool m_composing = false; // an input method's pre-edit text shows
};

} // namespace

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

    m_edit = new PlaceholderEdit(this);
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

QString SettingsField::shownPlaceholder() const
{
    return static_cast<PlaceholderEdit*>(m_edit)->shownPlaceholder();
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
