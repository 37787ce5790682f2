#include "platform/defaults/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <cmath>

namespace vb {

namespace {

void restrictToOwner(const QString& path)
{
    if (QFileInfo::exists(path)) {
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
}

// Every write here is synced at once, under the lock. QSettings would flush once more later, on its own, from an
// event posted to the thread that made it (the main thread, whichever thread wrote): outside the lock, waiting for
// a write on another thread to end or re-reading the whole file, which holds the conversations, it stalls the
// window for tens of milliseconds. The event is withdrawn after each sync; one that is delivered all the same (it
// came before the sync ended) does nothing.
class SyncedSettings final : public QSettings {
public:
    using QSettings::QSettings;

protected:
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::UpdateRequest) {
            return true;
        }
        return QSettings::event(event);
    }
};

} // namespace

UserDefaults& UserDefaults::standard()
{
    static UserDefaults* const instance = [] {
        const QString folder
            = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/vellumbright");
        auto* defaults = new UserDefaults(folder + QStringLiteral("/vellumbright.conf"));
        if (auto* app = QCoreApplication::instance()) {
            defaults->moveToThread(app->thread());
        }
        return defaults;
    }();
    return *instance;
}

UserDefaults::UserDefaults(const QString& filePath)
{
    QDir().mkpath(QFileInfo(filePath).absolutePath());
    m_settings = std::make_unique<SyncedSettings>(filePath, QSettings::IniFormat);
    restrictToOwner(filePath);
}

UserDefaults::~UserDefaults()
{
    sync();
}

QString UserDefaults::filePath() const
{
    std::lock_guard lock(m_mutex);
    return m_settings->fileName();
}

bool UserDefaults::contains(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    return m_settings->contains(key);
}

void UserDefaults::syncNow()
{
    m_settings->sync();
    restrictToOwner(m_settings->fileName());
    // Written already: the flush the change asked for would find nothing left to do.
    QCoreApplication::removePostedEvents(m_settings.get(), QEvent::UpdateRequest);
}

void UserDefaults::remove(const QString& key)
{
    {
        std::lock_guard lock(m_mutex);
        m_settings->remove(key);
        syncNow();
    }
    emit changed(key);
}

void UserDefaults::store(const QString& key, const QString& text)
{
    {
        std::lock_guard lock(m_mutex);
        m_settings->setValue(key, text);
        syncNow();
    }
    emit changed(key);
}

std::optional<QString> UserDefaults::string(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    const QVariant v = m_settings->value(key);
    if (!v.isValid()) {
        return std::nullopt;
    }
    return v.toString();
}

void UserDefaults::setString(const QString& key, const QString& value)
{
    store(key, value);
}

std::optional<bool> UserDefaults::boolean(const QString& key) const
{
    const auto text = string(key);
    if (!text) {
        return std::nullopt;
    }
    if (*text == QLatin1String("true") || *text == QLatin1String("1")) {
        return true;
    }
    if (*text == QLatin1String("false") || *text == QLatin1String("0")) {
        return false;
    }
    return std::nullopt;
}

void UserDefaults::setBool(const QString& key, bool value)
{
    store(key, value ? QStringLiteral("true") : QStringLiteral("false"));
}

std::optional<std::int64_t> UserDefaults::integer(const QString& key) const
{
    const auto text = string(key);
    if (!text) {
        return std::nullopt;
    }
    bool ok = false;
    const qlonglong v = text->toLongLong(&ok);
    if (!ok) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(v);
}

void UserDefaults::setInteger(const QString& key, std::int64_t value)
{
    store(key, QString::number(static_cast<qlonglong>(value)));
}

std::optional<double> UserDefaults::number(const QString& key) const
{
    const auto text = string(key);
    if (!text) {
        return std::nullopt;
    }
    bool ok = false;
    const double v = text->toDouble(&ok);
    if (!ok || !std::isfinite(v)) {
        return std::nullopt;
    }
    return v;
}

void UserDefaults::setNumber(const QString& key, double value)
{
    store(key, QString::number(value, 'g', 17));
}

std::optional<std::string> UserDefaults::jsonText(const QString& key) const
{
    const auto text = string(key);
    if (!text) {
        return std::nullopt;
    }
    return text->toStdString();
}

void UserDefaults::setJsonText(const QString& key, const std::string& json)
{
    store(key, QString::fromStdString(json));
}

void UserDefaults::sync()
{
    std::lock_guard lock(m_mutex);
    syncNow();
}

} // namespace vb
