#include "keychain/QtKeychainStore.h"

#include <gtest/gtest.h>

#include <cstdlib>

// Runs only against the throw-away, unlocked keyring that tools/test-session.sh
// starts (it sets the marker), never against a developer's own keyring.
TEST(QtKeychainStore, RemembersReplacesAndForgetsTheCustomerKey) {
    if (!std::getenv("PELORIN_TEST_KEYRING")) {
        if (std::getenv("CI"))
            FAIL() << "CI must run the tests inside tools/test-session.sh";
        GTEST_SKIP() << "not inside the test keyring session; run through ./run.sh test";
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
    EXPECT_FALSE(r.available);
    EXPECT_FALSE(r.found);
    EXPECT_FALSE(r.error.empty()) << "the log says why the key is not remembered";
}
