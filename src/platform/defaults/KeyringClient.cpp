/*
 * Talks to the desktop keyring through QtKeychain on a dedicated thread. Each call posts a job
 * onto that thread and blocks the caller until the job's finished signal fulfils a promise or the
 * timeout passes. A context object living on that thread receives the posted lambdas. read, write
 * and remove all go through run, which maps the library's error to ok, notFound or unavailable.
 */
#include "platform/defaults/KeyringClient.h"

#include <QMetaObject>
#include <QObject>

#include <qt6keychain/keychain.h>

#include <future>
#include <memory>

namespace vb {

namespace {

const QString kService = QStringLiteral("vellumbright");

// Every error other than success and a missing entry counts as unavailable.
KeyringClient::Outcome outcomeOf(QKeychain::Error error)
{
    switch (error) {
    case QKeychain::NoError:
        return KeyringClient::Outcome::ok;
    case QKeychain::EntryNotFound:
        return KeyringClient::Outcome::notFound;
    default:
        return KeyringClient::Outcome::unavailable;
    }
}

} // namespace

KeyringClient::KeyringClient(std::chrono::milliseconds timeout)
    : m_timeout(timeout)
{
    m_thread.setObjectName(QStringLiteral("keyring"));
    m_context = new QObject;
    m_context->moveToThread(&m_thread);
    // The context is deleted on its own thread when the destructor stops that thread's loop.
    QObject::connect(&m_thread, &QThread::finished, m_context, &QObject::deleteLater);
    m_thread.start();
}

KeyringClient::~KeyringClient()
{
    m_thread.quit();
    m_thread.wait();
}

KeyringClient::Reply KeyringClient::run(Kind kind, const QString& name, const QString& secret)
{
    // The promise is shared with the lambda, so it stays alive after the caller has given up
    // waiting.
    auto done = std::make_shared<std::promise<Reply>>();
    auto answer = done->get_future();
    QMetaObject::invokeMethod(
        m_context,
        [kind, name, secret, done] {
            QKeychain::Job* job = nullptr;
            if (kind == Kind::read) {
                job = new QKeychain::ReadPasswordJob(kService);
            } else if (kind == Kind::write) {
                auto* write = new QKeychain::WritePasswordJob(kService);
                write->setTextData(secret);
                job = write;
            } else {
                job = new QKeychain::DeletePasswordJob(kService);
            }
            // The job is freed by the library after finished is emitted.
            job->setAutoDelete(true);
            job->setInsecureFallback(false); // never the clear-text settings fallback of the library
            job->setKey(name);
            QObject::connect(job, &QKeychain::Job::finished, [done](QKeychain::Job* finished) {
                Reply reply;
                reply.outcome = outcomeOf(finished->error());
                // Only a read job carries text; write and remove replies leave it empty.
                if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(finished)) {
                    reply.text = read->textData();
                }
                done->set_value(reply);
            });
            job->start();
        },
        Qt::QueuedConnection);
    // On timeout a default Reply is returned: outcome unavailable, text empty.
    if (answer.wait_for(m_timeout) != std::future_status::ready) {
        return {};
    }
    return answer.get();
}

KeyringClient::Reply KeyringClient::read(const QString& name)
{
    return run(Kind::read, name, {});
}

KeyringClient::Outcome KeyringClient::write(const QString& name, const QString& secret)
{
    return run(Kind::write, name, secret).outcome;
}

KeyringClient::Outcome KeyringClient::remove(const QString& name)
{
    return run(Kind::remove, name, {}).outcome;
}

bool KeyringClient::answers()
{
    // Without a session bus address there is no keyring service to ask, so no probe is made.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        return false;
    }
    KeyringClient probe(std::chrono::seconds(3));
    // notFound still proves that the keyring answered; only unavailable or the 3-second timeout
    // gives false.
    return probe.read(QStringLiteral("keyring-probe")).outcome != Outcome::unavailable;
}

} // namespace vb
