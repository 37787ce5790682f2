/*
 * Runs a separate check program on a PDF and reports through a callback whether that program
 * loaded the file within a time limit, keeping the program's own answers in a process-wide table.
 * check() answers at once from the file's state or the table; otherwise it starts a QProcess and a
 * single-shot timer. Whichever comes first (the process ending, a failure to start, or the
 * time-out) calls finish(). finish() takes the callback, tears everything down through cancel(),
 * stores the verdict only when the process itself answered, and then reports.
 */
#include "ui/chat/PdfViewCheck.h"

#include "platform/core/Diagnostic.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <sys/resource.h>

#include <map>

namespace vb::ui {

namespace {

constexpr char kProgramName[] = "vellumbright-pdf-viewcheck";
#ifndef VB_SANITIZER_BUILD
// The child may use this much memory; a file that needs more is not shown. (A sanitized child could not even start
// under it: its runtime reserves terabytes of address space for shadow memory.)
constexpr rlim_t kChildAddressSpace = rlim_t(4) << 30;
#endif

// Process-wide and shared by every instance; a new limit applies only to checks started
// afterwards, since each timer is started with it.
int g_timeLimitMs = PdfViewCheck::defaultTimeLimitMs;
QString g_program;

// A function-local static, built on first use; entries are never removed except by clearCache().
std::map<QString, bool>& verdicts()
{
    static std::map<QString, bool> table;
    return table;
}

// Path, size and modification time: a file changed since it was vetted is vetted again.
QString verdictKey(const QFileInfo& info)
{
    // The newline separators keep the three fields apart; a rewrite that changes the size or the
    // modification time gives a new key, so the old verdict is simply not found.
    return info.absoluteFilePath() + QLatin1Char('\n') + QString::number(info.size()) + QLatin1Char('\n')
        + QString::number(info.lastModified().toMSecsSinceEpoch());
}

} // namespace

PdfViewCheck::PdfViewCheck(QObject* parent)
    : QObject(parent)
{
}

PdfViewCheck::~PdfViewCheck()
{
    cancel();
}

// Search order: the override, beside the executable, the libexec directory, the build path if one
// is defined, and finally the path beside the executable even when it is not executable, so that
// start() fails and FailedToStart is reported.
QString PdfViewCheck::programPath()
{
    if (!g_program.isEmpty()) {
        return g_program;
    }
    const QString beside = QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(kProgramName);
    if (QFileInfo(beside).isExecutable()) {
        return beside;
    }
    const QString libexec = QCoreApplication::applicationDirPath() + QStringLiteral("/../libexec/vellumbright/")
        + QLatin1String(kProgramName);
    if (QFileInfo(libexec).isExecutable()) {
        return libexec;
    }
#ifdef VB_PDF_VIEWCHECK_BUILD_PATH
    return QStringLiteral(VB_PDF_VIEWCHECK_BUILD_PATH);
#else
    return beside;
#endif
}

std::optional<bool> PdfViewCheck::cachedVerdict(const QString& path)
{
    const QFileInfo info(path);
    // Unlike check(), a missing file gives no verdict rather than false.
    if (!info.isFile()) {
        return std::nullopt;
    }
    const auto found = verdicts().find(verdictKey(info));
    if (found == verdicts().end()) {
        return std::nullopt;
    }
    return found->second;
}

void PdfViewCheck::clearCache()
{
    verdicts().clear();
}

void PdfViewCheck::setTimeLimitMs(int milliseconds)
{
    g_timeLimitMs = milliseconds;
}

void PdfViewCheck::setProgramPath(const QString& program)
{
    g_program = program;
}

void PdfViewCheck::cancel()
{
    // Cleared first, so a check that is cancelled never reports.
    m_done = nullptr;
    if (m_limit) {
        m_limit->stop();
        m_limit->deleteLater();
        m_limit = nullptr;
    }
    if (m_process) {
        QProcess* process = m_process;
        m_process = nullptr;
        // The object is detached before the kill, so the finished signal that waitForFinished can
        // emit no longer reaches finish().
        process->disconnect(this);
        process->kill();
        process->waitForFinished(1000);
        process->deleteLater(); // this may run inside one of its signals
    }
}

void PdfViewCheck::check(const QString& path, std::function<void(bool)> done)
{
    // Drops any previous check, whose callback then never runs.
    cancel();
    const QFileInfo info(path);
    // Answered false without caching, so the file is checked again once it exists.
    if (!info.isFile() || !info.isReadable()) {
        done(false);
        return;
    }
    m_path = path;
    m_key = verdictKey(info);
    // A cached verdict calls done synchronously, before check() returns.
    if (const auto found = verdicts().find(m_key); found != verdicts().end()) {
        done(found->second);
        return;
    }
    m_done = std::move(done);

    m_process = new QProcess(this);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the child run without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    m_process->setProcessEnvironment(environment);
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Only the exit code counts: the child's output is discarded and its errors go to this
    // process's stderr.
    m_process->setStandardOutputFile(QProcess::nullDevice());
#ifndef VB_SANITIZER_BUILD
    // This runs in the child before the program starts; it caps its address space, so an
    // allocation beyond the limit fails in the child rather than here.
    m_process->setChildProcessModifier([] {
        const rlimit limit{ kChildAddressSpace, kChildAddressSpace };
        ::setrlimit(RLIMIT_AS, &limit);
    });
#endif
    connect(m_process, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
        // A crash or a non-zero exit counts as unreadable and is kept like a success.
        finish(status == QProcess::NormalExit && exitCode == 0, true);
    });
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // Only a failure to start is handled here; the verdict is not kept, so a later check tries
        // the program again.
        if (error == QProcess::FailedToStart) {
            diagnosticOnce("pdf-viewcheck-start", "The PDF check program did not start; documents are not shown");
            finish(false, false);
        }
    });
    m_limit = new QTimer(this);
    m_limit->setSingleShot(true);
    connect(m_limit, &QTimer::timeout, this, [this] {
        diagnostic("The PDF viewer does not show " + m_path.toStdString() + ": it takes too long to open");
        // Not kept: on a machine busy reading documents a large file can take this long; the next look checks again.
        finish(false, false);
    });
    // The timer starts before the process does, so the time spent starting counts toward the
    // limit.
    m_limit->start(g_timeLimitMs);
    m_process->start(programPath(), { info.absoluteFilePath() });
}

void PdfViewCheck::finish(bool readable, bool keep)
{
    // The callback and key are taken before cancel() clears m_done, and the callback runs last,
    // because it may start a new check that overwrites m_key.
    auto done = std::move(m_done);
    const QString key = m_key;
    cancel();
    if (keep) {
        verdicts()[key] = readable;
    }
    if (done) {
        done(readable);
    }
}

} // namespace vb::ui
