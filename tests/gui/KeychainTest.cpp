#include "gui/QtKeychainStore.h"

#include <gtest/gtest.h>

#include <cstdlib>

// Runs against the Secret Service of the test session (tools/test-session.sh
// starts a throw-away, unlocked keyring).
TEST(QtKeychainStore, RemembersReplacesAndForgetsTheCustomerKey) {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        if (std::getenv("CI"))
            FAIL() << "CI must run the tests inside tools/test-session.sh";
        GTEST_SKIP() << "no session bus; run through ./run.sh test";
    }
    QtKeychainStore store("Pelorin4ManagerTest", "CustomerKey");
    store.removeKey();

    CredentialStore::Result empty = store.readKey();
    ASSERT_TRUE(empty.available) << empty.error;
    EXPECT_FALSE(empty.found);

    ASSERT_TRUE(store.writeKey("KEY&with=odd chars").available);
    ASSERT_TRUE(store.writeKey("SECOND-KEY").available);
    CredentialStore::Result read = store.readKey();
    EXPECT_TRUE(read.found);
    EXPECT_EQ(read.value, "SECOND-KEY");

    store.removeKey();
    EXPECT_FALSE(store.readKey().found);
}

TEST(QtKeychainStore, WithoutASessionBusTheStoreIsUnavailableNotFatal) {
    QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    QtKeychainStore store("Pelorin4ManagerTestNoBus", "CustomerKey");
    CredentialStore::Result r = store.readKey();
    if (saved.isEmpty())
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
        qputenv("DBUS_SESSION_BUS_ADDRESS", saved);
    EXPECT_FALSE(r.available && r.found);
}
