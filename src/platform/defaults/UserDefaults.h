#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class QSettings;

namespace vb {

// The user defaults: one settings file per user (INI, under the user's configuration folder), typed values by key.
//
// Thread contract: every member may be called from any thread; values are guarded inside. `changed(key)` is emitted
// after every set or remove of that key (also when the value is the same), with no lock held, on the calling
// thread; receivers living on the main thread get it queued there. Keys holding secrets do not belong here in the
// clear: they go through the secret store, which keeps its fallback here enciphered.
class UserDefaults final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UserDefaults)

public:
    // The process-wide instance, built on first use from the user's configuration folder and never destroyed.
    static UserDefaults& standard();

    explicit UserDefaults(const QString& filePath);
    ~UserDefaults() override;

    [[nodiscard]] QString filePath() const;

    [[nodiscard]] bool contains(const QString& key) const;
    void remove(const QString& key);

    [[nodiscard]] std::optional<QString> string(const QString& key) const;
    void setString(const QString& key, const QString& value);

    // A value stored as text that does not read as the asked type gives nullopt.
    [[nodiscard]] std::optional<bool> boolean(const QString& key) const;
    void setBool(const QString& key, bool value);

    [[nodiscard]] std::optional<std::int64_t> integer(const QString& key) const;
    void setInteger(const QString& key, std::int64_t value);

    [[nodiscard]] std::optional<double> number(const QString& key) const;
    void setNumber(const QString& key, double value);

    // A JSON document kept as its text; the caller parses it (and decides what a damaged one means).
    [[nodiscard]] std::optional<std::string> jsonText(const QString& key) const;
    void setJsonText(const QString& key, const std::string& json);

    // Writes pending changes to the disk now (every set and remove already does) and reads what others wrote.
    void sync();

signals:
    void changed(const QString& key);

private:
    void store(const QString& key, const QString& text);
    // Writes the settings file; m_mutex held.
    void syncNow();

    mutable std::mutex m_mutex;
    std::unique_ptr<QSettings> m_settings;
};

} // namespace vb
