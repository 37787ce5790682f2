#include "platform/defaults/UserDefaults.h"

#include "support/TempHome.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using DefaultsTest = vbtest::TempHomeTest; // this area's tests, each in a temporary home

TEST_F(DefaultsTest, UserDefaultsKeepTypedValuesAcrossInstances)
{
    auto& defaults = vb::UserDefaults::standard();
    EXPECT_TRUE(defaults.filePath().startsWith(home.config()));

    defaults.setString("remote_llm_model", QString::fromUtf8("modèle/é=1;x"));
    defaults.setBool("firstOpen", false);
    defaults.setInteger("llm_port", 8080);
    defaults.setNumber("ratio", 0.25);
    defaults.setJsonText("conversations", R"([{"id":"A","title":"New Chat","dialogs":[]}])");

    vb::UserDefaults reread(defaults.filePath());
    EXPECT_EQ(reread.string("remote_llm_model"), QString::fromUtf8("modèle/é=1;x"));
    EXPECT_EQ(reread.boolean("firstOpen"), false);
    EXPECT_EQ(reread.integer("llm_port"), 8080);
    EXPECT_EQ(reread.number("ratio"), 0.25);
    EXPECT_EQ(reread.jsonText("conversations"), R"([{"id":"A","title":"New Chat","dialogs":[]}])");

    // Absent keys and text that is not of the asked type give nothing.
    EXPECT_FALSE(reread.string("missing").has_value());
    EXPECT_FALSE(reread.boolean("remote_llm_model").has_value());
    EXPECT_FALSE(reread.integer("remote_llm_model").has_value());

    defaults.remove("firstOpen");
    EXPECT_FALSE(vb::UserDefaults(defaults.filePath()).contains("firstOpen"));

    // The file may hold secrets (enciphered): owner-only.
    const auto perms = QFileInfo(defaults.filePath()).permissions();
    EXPECT_FALSE(perms & (QFileDevice::ReadGroup | QFileDevice::ReadOther));
}

TEST_F(DefaultsTest, UserDefaultsSignalEveryChangeOfAKeyEvenToTheSameValue)
{
    vb::UserDefaults defaults(home.config() + "/test.conf");
    QSignalSpy spy(&defaults, &vb::UserDefaults::changed);
    defaults.setString("gguf_file_name", "a.gguf");
    defaults.setString("gguf_file_name", "a.gguf");
    defaults.remove("gguf_file_name");
    ASSERT_EQ(spy.count(), 3);
    for (const auto& args : spy) {
        EXPECT_EQ(args.at(0).toString(), "gguf_file_name");
    }
}

TEST_F(DefaultsTest, UserDefaultsStayConsistentUnderConcurrentWriters)
{
    vb::UserDefaults defaults(home.config() + "/test.conf");
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                defaults.setInteger(QString("k%1").arg(t), i);
                (void)defaults.integer(QString("k%1").arg((t + 1) % 8));
            }
        });
    }
    for (auto& w : writers) {
        w.join();
    }
    vb::UserDefaults reread(home.config() + "/test.conf");
    for (int t = 0; t < 8; ++t) {
        EXPECT_EQ(reread.integer(QString("k%1").arg(t)), 19);
    }
}

// The conversations are written from a worker while the window streams a reply: nothing of that write may be left
// for the main thread to do afterwards (QSettings' own deferred flush re-reads or rewrites the whole file there).
TEST_F(DefaultsTest, AWriteFromAWorkerLeavesNoFlushForTheMainThread)
{
    class FlushCounter final : public QObject {
    public:
        int flushes = 0;

    protected:
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::UpdateRequest && qobject_cast<QSettings*>(watched) != nullptr) {
                ++flushes;
            }
            return false;
        }
    };
    FlushCounter counter;
    QCoreApplication::instance()->installEventFilter(&counter);

    vb::UserDefaults defaults(home.config() + "/test.conf");
    const std::string json = "[\"" + std::string(200000, 'w') + "\"]";
    std::thread writer([&] {
        defaults.setJsonText("conversations", json);
        defaults.setInteger("llm_port", 8080);
        defaults.remove("llm_port");
    });
    writer.join();
    defaults.setString("remote_llm_model", "on the main thread too");
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();

    EXPECT_EQ(counter.flushes, 0);
    // Read from the disk: another settings object on the same file in this process would share the values not yet
    // written.
    const std::string onDisk = vbtest::readFile(defaults.filePath()).value_or(std::string());
    EXPECT_NE(onDisk.find(std::string(200000, 'w')), std::string::npos) << "written all the same";
    EXPECT_NE(onDisk.find("on the main thread too"), std::string::npos) << "written all the same";
    QCoreApplication::instance()->removeEventFilter(&counter);
}
