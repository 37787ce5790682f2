#include "platform/cipher/MachineId.h"

#include "support/TempHome.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

using CipherTest = vbtest::TempHomeTest; // this area's tests, each in a temporary home

TEST_F(CipherTest, MachineIdPrefersTheSystemsAndOtherwiseKeepsOneMadeOnce)
{
    const QString madeFile = home.config() + "/vellumbright/machine-id";
    EXPECT_EQ(vb::getSystemUUIDFrom("a1b2c3d4e5f60718293a4b5c6d7e8f90\n", madeFile),
        QString("a1b2c3d4e5f60718293a4b5c6d7e8f90"));
    EXPECT_FALSE(QFileInfo::exists(madeFile));

    // No system id: every thread asking at once gets the same made id, kept owner-only.
    std::vector<std::thread> threads;
    std::vector<std::optional<QString>> ids(8);
    for (size_t i = 0; i < ids.size(); ++i) {
        threads.emplace_back([&, i] { ids[i] = vb::getSystemUUIDFrom({}, madeFile); });
    }
    for (auto& t : threads) {
        t.join();
    }
    std::set<QString> distinct;
    for (const auto& id : ids) {
        ASSERT_TRUE(id.has_value());
        distinct.insert(*id);
    }
    EXPECT_EQ(distinct.size(), 1u);
    EXPECT_EQ(distinct.begin()->size(), 36);
    EXPECT_EQ(QFileInfo(madeFile).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
    EXPECT_EQ(vb::getSystemUUIDFrom({}, madeFile), *distinct.begin());

    // A damaged file is not taken for an id: a new one replaces it, and is kept from then on.
    ASSERT_TRUE(vbtest::writeFile(madeFile, "garbage"));
    const auto replaced = vb::getSystemUUIDFrom({}, madeFile);
    ASSERT_TRUE(replaced.has_value());
    EXPECT_NE(*replaced, *distinct.begin());
    EXPECT_EQ(vb::getSystemUUIDFrom({}, madeFile), replaced);

    // The process's own id is stable from call to call and gives a 24-character key text.
    const auto a = vb::machineKeyText();
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(vb::machineKeyText(), a);
    EXPECT_EQ(a->size(), 24);
}
