#include "ui/settings/APIKeyConfigurator.h"

#include "app/Catalogues.h"
#include "app/Globals.h"
#include "app/ProviderTable.h"
#include "app/SettingsValues.h"
#include "app/SharedState.h"
#include "localmodels/ModelSettings.h"
#include "platform/defaults/SecretStore.h"
#include "platform/defaults/UserDefaults.h"
#include "ui/settings/CustomerizedModelShowNote.h"
#include "ui/settings/ProviderRow.h"

#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace vb::ui {

namespace {

constexpr int sectionMargin = 20;
constexpr int rowSpacing = 20;
constexpr int minimumVisibleHeight = 120;

} // namespace

APIKeyConfigurator::APIKeyConfigurator(
    APIKeys& apiKeys, SelectLLMModel& selection, LocalModelStatus& localModelStatus, QWidget* parent)
    : QWidget(parent)
    , m_apiKeys(apiKeys)
    , m_selection(selection)
    , m_localModelStatus(localModelStatus)
{
    setObjectName(QStringLiteral("apiKeyConfigurator"));
    // The panel itself holds the focus when it opens, so no field is being edited before the user clicks one.
    setFocusPolicy(Qt::StrongFocus);
    setFixedWidth(panelWidth);

    // Each showing takes the custom endpoint's stored values into the shared ones, as the row's fields show them.
    takeCustomEndpointSettings();

    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("settingsScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setWidget(apiKeySection());
    m_layout->addWidget(m_scroll);

    m_refreshTimer.setSingleShot(true);
    m_refreshTimer.setInterval(0);
    connect(&m_refreshTimer, &QTimer::timeout, this, &APIKeyConfigurator::refresh);
    // Publishers may be on any thread: the connections deliver on this thread.
    for (const auto signal : { &SelectLLMModel::llmNameChanged, &SelectLLMModel::usingModelChanged,
             &SelectLLMModel::customerizedModelChanged, &SelectLLMModel::curModelStatusChanged,
             &SelectLLMModel::localModelDownloadingShowPercentChanged }) {
        connect(&m_selection, signal, this, &APIKeyConfigurator::scheduleRefresh);
    }
    for (const ProviderIdentity& provider : providerTable()) {
        if (provider.sharedKeyChanged != nullptr) {
            connect(&m_apiKeys, provider.sharedKeyChanged, this, &APIKeyConfigurator::scheduleRefresh);
        }
    }
    connect(&m_localModelStatus, &LocalModelStatus::downloadStatusChanged, this, &APIKeyConfigurator::scheduleRefresh);
    connect(&m_localModelStatus, &LocalModelStatus::servingStatusChanged, this, &APIKeyConfigurator::scheduleRefresh);
    const auto storedValueChanged = [this](const QString& name) {
        if (!settingsValueNames().contains(name)) {
            return;
        }
        for (ProviderRow* row : m_rows) {
            row->reloadField(name);
        }
    };
    connect(&SecretStore::standard(), &SecretStore::changed, this, storedValueChanged);
    connect(&UserDefaults::standard(), &UserDefaults::changed, this, storedValueChanged);
    setFocus();
}

APIKeyConfigurator::~APIKeyConfigurator()
{
    // Nothing typed is lost, and the chooser goes with the panel without calling back into it.
    for (ProviderRow* row : m_rows) {
        row->flushFields();
    }
    if (m_note != nullptr) {
        m_note->disconnect(this);
        delete m_note;
    }
}

QSize APIKeyConfigurator::sizeHint() const
{
    if (m_note != nullptr) {
        return m_note->sizeHint();
    }
    int height = m_section->sizeHint().height();
    if (const QScreen* screen = this->screen()) {
        height = std::min(height, screen->availableGeometry().height());
    }
    return { panelWidth, height };
}

CustomerizedModelShowNote* APIKeyConfigurator::note() const
{
    return m_note.data();
}

ProviderRow* APIKeyConfigurator::row(const QString& llm) const
{
    const auto found = std::find_if(m_rows.begin(), m_rows.end(), [&](ProviderRow* r) { return r->llm() == llm; });
    return found == m_rows.end() ? nullptr : *found;
}

QWidget* APIKeyConfigurator::apiKeySection()
{
    m_section = new QWidget;
    m_section->setObjectName(QStringLiteral("apiKeySection"));
    m_rowsLayout = new QVBoxLayout(m_section);
    m_rowsLayout->setContentsMargins(sectionMargin, sectionMargin, sectionMargin, sectionMargin);
    m_rowsLayout->setSpacing(rowSpacing);
    auto* title = new QLabel(QStringLiteral("Models and API Keys"), m_section);
    title->setObjectName(QStringLiteral("settingsTitle"));
    QFont font = title->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.3);
    title->setFont(font);
    title->setAlignment(Qt::AlignHCenter);
    m_rowsLayout->addWidget(title);
    for (const LLMStruct& entry : globalSupportedLLMs().snapshot()) {
        m_rows.push_back(buildProviderRow(entry));
        m_rowsLayout->addWidget(m_rows.back());
    }
    m_rowsLayout->addStretch(1);
    return m_section;
}

ProviderRow* APIKeyConfigurator::buildProviderRow(const LLMStruct& entry)
{
    ProviderRowActions actions;
    actions.radioPressed = [](const QString& id) {
        radioButtonCallBack(id);
    };
    actions.chooseModel = [this] {
        presentNote();
    };
    actions.showButton = [this] {
        return m_showButton;
    };
    auto* row = new ProviderRow(entry, std::move(actions), m_section);
    connect(row, &ProviderRow::menuClosed, this, &APIKeyConfigurator::scheduleRefresh);
    return row;
}

void APIKeyConfigurator::scheduleRefresh()
{
    m_refreshTimer.start();
}

void APIKeyConfigurator::refresh()
{
    m_refreshTimer.stop();
    for (const LLMStruct& entry : globalSupportedLLMs().snapshot()) {
        const auto known
            = std::find_if(m_rows.begin(), m_rows.end(), [&](ProviderRow* r) { return r->id() == entry.id; });
        if (known != m_rows.end()) {
            (*known)->refresh(entry);
            continue;
        }
        // An entry added to the catalogue while the panel is open joins the end of the list.
        m_rows.push_back(buildProviderRow(entry));
        m_rowsLayout->insertWidget(m_rowsLayout->count() - 1, m_rows.back());
    }
    // A row that grew or shrank (a bar, the own-model section) resizes the popup rather than adding a scroll bar,
    // once the layouts have taken the change.
    if (isVisible()) {
        QTimer::singleShot(0, this, [this] { followSectionHeight(); });
    }
}

void APIKeyConfigurator::presentNote()
{
    if (m_note != nullptr) {
        return;
    }
    // The sheet takes the rows' place in the popup, which grows to hold it.
    m_note = new CustomerizedModelShowNote(availableGGUFModelFiles().get(), 0, this);
    connect(m_note, &CustomerizedModelShowNote::closed, this, &APIKeyConfigurator::noteClosed);
    m_scroll->hide();
    m_layout->addWidget(m_note);
    setFixedWidth(m_note->sizeHint().width());
    fitWindow();
    m_note->present();
}

void APIKeyConfigurator::noteClosed()
{
    if (m_note != nullptr) {
        m_note->disconnect(this);
        m_layout->removeWidget(m_note);
        m_note->deleteLater();
        m_note = nullptr;
    }
    m_showButton = false;
    m_scroll->show();
    setFixedWidth(panelWidth);
    fitWindow();
    setFocus();
    scheduleRefresh();
}

void APIKeyConfigurator::fitWindow()
{
    updateGeometry();
    if (QWidget* top = window(); top != this) {
        // Not adjustSize(): it holds a window to two thirds of the screen, which would scroll rows that fit. The
        // popup's frame around the panel stays as it is.
        const QSize frame = top->size() - size();
        top->resize(sizeHint() + frame);
    }
    keepOnScreen();
}

void APIKeyConfigurator::keepOnScreen()
{
    QWidget* top = window();
    const QScreen* screen = top->screen();
    if (top == this || screen == nullptr) {
        return;
    }
    // The popup opens below its button: what does not fit below scrolls, and a wider sheet moves left.
    const QRect available = screen->availableGeometry();
    QRect frame = top->geometry();
    if (frame.right() > available.right()) {
        frame.moveLeft(std::max(available.left(), available.right() - frame.width() + 1));
    }
    if (frame.bottom() > available.bottom()) {
        frame.setBottom(std::max(frame.top() + minimumVisibleHeight, available.bottom()));
    }
    if (frame != top->geometry()) {
        top->setGeometry(frame);
    }
}

void APIKeyConfigurator::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    keepOnScreen();
    // The rows know their final heights only once styled: the popup then takes them.
    QTimer::singleShot(0, this, [this] { followSectionHeight(); });
}

void APIKeyConfigurator::hideEvent(QHideEvent* event)
{
    // A window hidden at quit may never deliver the popup's deferred delete: what was typed is stored now.
    for (ProviderRow* row : m_rows) {
        row->flushFields();
    }
    QWidget::hideEvent(event);
}

void APIKeyConfigurator::followSectionHeight()
{
    const int height = m_section->sizeHint().height();
    if (m_note == nullptr && height != m_fittedHeight) {
        m_fittedHeight = height;
        fitWindow();
    }
}

} // namespace vb::ui
