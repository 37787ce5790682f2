// Test entry point: a QCoreApplication exists for every test (signals, main-thread hops, QStandardPaths), and the
// process starts from a clean slate of environment that could point tests at the user's real files.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Provider and hub addresses come from the user defaults of the temporary home each test makes.
    ::unsetenv("http_proxy");
    ::unsetenv("https_proxy");
    ::unsetenv("HTTP_PROXY");
    ::unsetenv("HTTPS_PROXY");
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
