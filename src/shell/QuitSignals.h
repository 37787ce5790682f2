#pragma once

// SIGTERM and SIGINT become a call on the main thread. The signal handler only writes one byte to a pipe (nothing
// else is safe there); a socket notifier on the main thread reads it and calls back. A second signal ends the
// process at once. SIGPIPE is ignored, so a
// client that goes away mid-reply never ends the process.
//
// Thread contract: create and destroy on the main thread, once per process; the callback runs on the main thread.

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace vb {

class QuitSignals final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QuitSignals)

public:
    explicit QuitSignals(std::function<void(int signalNumber)> onSignal, QObject* parent = nullptr);
    // Puts the default handlers back.
    ~QuitSignals() override;

private:
    void readSignals();

    std::function<void(int)> m_onSignal;
    int m_readFd = -1;
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace vb
