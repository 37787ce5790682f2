#pragma once

// Vets a PDF before the viewer hands it to QtPdf. A hostile file can keep QtPdf busy at full CPU for minutes, and
// meanwhile every QtPdf call in the process waits; so a child program ("vellumbright-pdf-viewcheck") first loads
// the file and reads its page sizes, and only a file it managed within the time limit is shown. The program's
// verdict is kept per path, size and modification time for the life of the process; a time-out is not (the file is
// checked again the next time it is shown).
//
// Thread contract: main thread only.

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QProcess;
class QTimer;

namespace vb::ui {

class PdfViewCheck final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PdfViewCheck)

public:
    static constexpr int defaultTimeLimitMs = 10000;

    explicit PdfViewCheck(QObject* parent = nullptr);
    ~PdfViewCheck() override;

    // Vets `path`; `done(readable)` runs on the main thread, at once when the verdict is known (a missing file, a
    // cached verdict). A new check, cancel() or the end of this object drops the one still running.
    void check(const QString& path, std::function<void(bool readable)> done);
    void cancel();
    [[nodiscard]] bool running() const { return m_process != nullptr; }

    // The verdict kept for the file as it is now; none when it has not been vetted (or only timed out).
    [[nodiscard]] static std::optional<bool> cachedVerdict(const QString& path);
    static void clearCache();
    // Benchmarks and tests: the time the child program gets (defaultTimeLimitMs unless set).
    static void setTimeLimitMs(int milliseconds);
    // Tests: the program started in place of the check program (empty: the check program).
    static void setProgramPath(const QString& program);
    [[nodiscard]] static QString programPath();

private:
    // `keep`: the verdict is the program's own, kept for the next check of the same file.
    void finish(bool readable, bool keep);

    QProcess* m_process = nullptr;
    QTimer* m_limit = nullptr;
    QString m_path;
    QString m_key;
    std::function<void(bool)> m_done;
};

} // namespace vb::ui
