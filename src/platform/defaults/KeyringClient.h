#pragma once

#include <QString>
#include <QThread>

#include <chrono>
#include <optional>

class QObject;

namespace vb {

// Runs keyring jobs on a thread of its own (the jobs need an event loop) and waits for them with a time limit, so
// callers on any thread, the main thread included, get a plain answer.
class KeyringClient final {
public:
    enum class Outcome { ok, notFound, unavailable };
    struct Reply {
        Outcome outcome = Outcome::unavailable;
        QString text;
    };

    explicit KeyringClient(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    ~KeyringClient();
    KeyringClient(const KeyringClient&) = delete;
    KeyringClient& operator=(const KeyringClient&) = delete;

    [[nodiscard]] Reply read(const QString& name);
    [[nodiscard]] Outcome write(const QString& name, const QString& secret);
    Outcome remove(const QString& name);

    // True when a session bus exists and the keyring answers a read.
    [[nodiscard]] static bool answers();

private:
    enum class Kind { read, write, remove };
    Reply run(Kind kind, const QString& name, const QString& secret);

    std::chrono::milliseconds m_timeout;
    QThread m_thread;
    QObject* m_context = nullptr;
};

} // namespace vb
