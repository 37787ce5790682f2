// Quitting while the text-splitter module still lists a document's image pages: the listing program is ended, the
// store file stays whole, and the next start finishes the pages, each stored once.

#include "platform/vectordb/VectorDb.h"
#include "store/LocalDataHouse.h"
#include "store/StoreDefaults.h"
#include "store/StoreTestSupport.h"
#include "support/TempHome.h"
#include "support/TestPdf.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>

using namespace vb::store;

namespace {

// A "pdfimages" first on the PATH: "-list" records its process id and sleeps (a listing that takes long) until
// `release` exists; then, and for every other call, the real program runs.
void writeSlowListing(const QString& bin, const QString& pidFile, const QString& release)
{
    QDir().mkpath(bin);
    const QString script = bin + "/pdfimages";
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("#!/bin/sh\n"
                              "if [ \"$1\" = -list ] && [ ! -e '%1' ]; then echo $$ > '%2.tmp'; mv '%2.tmp' '%2'; "
                              "exec sleep 600; fi\n"
                              "exec /usr/bin/pdfimages \"$@\"\n")
                   .arg(release, pidFile)
                   .toUtf8());
    file.close();
    QFile::setPermissions(script, QFile::permissions(script) | QFileDevice::ExeOwner);
}

// The process id the slow listing recorded, once it runs (0 when it never started).
long long waitForListing(const QString& pidFile)
{
    for (int i = 0; i < 6000 && !QFile::exists(pidFile); ++i) {
        QThread::msleep(10);
    }
    QFile file(pidFile);
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    return file.readAll().trimmed().toLongLong();
}

} // namespace

TEST(Quit, EndsARunningImageListingAndTheNextStartFinishesThePages)
{
    vbtest::TempHome home;
    const QString bin = home.path() + "/bin";
    const QString pidFile = home.path() + "/listing.pid";
    const QString release = home.path() + "/release";
    writeSlowListing(bin, pidFile, release);
    // Set before the interpreter starts, which takes its environment once.
    qputenv("PATH", (bin + ":" + qEnvironmentVariable("PATH")).toUtf8());

    const int pages = 3;
    const QString path = home.path() + "/pages.pdf";
    ASSERT_TRUE(vbtest::writeNumberedTextPdf(path.toStdString(), pages));
    const QUuid chat = QUuid::createUuid();
    {
        LocalDataHouse store(LocalDataHouse::defaultShowItemsCount, defaultStoreServices());
        EXPECT_FALSE(store.add(File::fromLocalPath(path), chat));
        const long long pid = waitForListing(pidFile);
        ASSERT_GT(pid, 0) << "the listing never started";
        store.shutdown();
        // The listing program is gone (ended and reaped), not left to run out its time.
        EXPECT_EQ(::kill(static_cast<pid_t>(pid), 0), -1);
        EXPECT_EQ(errno, ESRCH);
        tig_gamma::Close(store.chatEngine(chat));
    }
    // The store file is whole and says the document is not finished: its pictures were never answered for.
    const auto saved = vbtest::readStoreFile(home.dataDir());
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->state.chatArray.size(), 1u);
    EXPECT_FALSE(saved->state.chatArray[0].dataFlushFinished);

    QFile(release).open(QIODevice::WriteOnly);
    LocalDataHouse store(LocalDataHouse::defaultShowItemsCount, defaultStoreServices());
    store.waitForIngestion();
    EXPECT_TRUE(store.chat(chat)->dataFlushFinished);
    EXPECT_EQ(tig_gamma::RecordCount(store.chatEngine(chat)), pages); // each page's text once
}
