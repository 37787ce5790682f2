#pragma once

#include "platform/defaults/Keyring.h"

#include <QString>
#include <QThread>

#include <chrono>
#include <optional>

class QObject;

namespace vb {

// Runs keyring jobs on a thread of its own (the jobs need an event loop) and waits for them with a time limit, so
// callers on any thread, the main thread included, get a plain answer.
class KeyringClient final : public Keyring {
public:
    explicit KeyringClient(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    ~KeyringClient() override;
    KeyringClient(const KeyringClient&) = delete;
    KeyringClient& operator=(const KeyringClient&) = delete;

    [[nodiscard]] Reply read(const QString& name) override;
    [[nodiscard]] Outcome write(const QString& name, const QString& secret) override;
    Outcome remove(const QString& name) override;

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
