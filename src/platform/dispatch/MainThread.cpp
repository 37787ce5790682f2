#include "platform/dispatch/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <future>
#include <memory>

namespace vb {

bool isMainThread()
{
    auto* app = QCoreApplication::instance();
    return app == nullptr || QThread::currentThread() == app->thread();
}

void runOnMain(std::function<void()> f)
{
    auto* app = QCoreApplication::instance();
    if (app == nullptr) {
        f();
        return;
    }
    QMetaObject::invokeMethod(app, std::move(f), Qt::QueuedConnection);
}

void runOnMainBlocking(const std::function<void()>& f)
{
    auto* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() == app->thread()) {
        f();
        return;
    }
    // A promise rather than BlockingQueuedConnection: if the event loop is torn down before the call runs, the
    // functor is destroyed, the promise breaks and the waiter goes on instead of hanging.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    QMetaObject::invokeMethod(
        app,
        [&f, done = std::move(done)] {
            try {
                f();
            } catch (...) {
                return; // never into the event loop; the broken promise releases the waiter
            }
            done->set_value();
        },
        Qt::QueuedConnection);
    try {
        finished.get();
    } catch (const std::future_error&) {
    }
}

} // namespace vb
