/*
 * Takes a keychain-backed store through one life of a stored key, then through a session whose bus
 * cannot be reached. Each step checks both the call's own success and the optional inside it,
 * since an absent key is a successful answer with no value. The first case needs its steps in
 * order, for each relies on what the one before left stored.
 */
#include "keychain/QtKeychainStore.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace pelorin::base;
using namespace pelorin::keychain;

// Runs only against the throw-away, unlocked keyring that tools/test-session.sh
// starts (it sets the marker), never against a developer's own keyring.
TEST(QtKeychainStore, RemembersReplacesAndForgetsTheCustomerKey) {
    if (!std::getenv("PELORIN_TEST_KEYRING")) {
        if (std::getenv("CI"))
            FAIL() << "CI must run the tests inside tools/test-session.sh";
        GTEST_SKIP() << "not inside the test keyring session; run through ./run.sh test";
    }
    QtKeychainStore store("Pelorin4ManagerTest", "CustomerKey");
    // Clearing first also drops a key that an interrupted earlier run left behind.
    ASSERT_TRUE(store.removeKey().ok()) << "removing what is not there is no failure";

    Result<std::optional<std::string>> empty = store.readKey();
    ASSERT_TRUE(empty.ok()) << empty.message();
    EXPECT_FALSE(empty.value());

    ASSERT_TRUE(store.writeKey("KEY&with=odd chars").ok());
    ASSERT_TRUE(store.writeKey("SECOND-KEY").ok());
    Result<std::optional<std::string>> read = store.readKey();
    ASSERT_TRUE(read.ok()) << read.message();
    EXPECT_EQ(read.value(), "SECOND-KEY");

    ASSERT_TRUE(store.removeKey().ok());
    Result<std::optional<std::string>> gone = store.readKey();
    ASSERT_TRUE(gone.ok()) << gone.message();
    EXPECT_FALSE(gone.value());
}

TEST(QtKeychainStore, WithoutASessionBusTheStoreIsUnavailableNotFatal) {
    QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    QtKeychainStore store("Pelorin4ManagerTestNoBus", "CustomerKey");
    Result<std::optional<std::string>> r = store.readKey();
    // The address goes back before any assertion, because a failed ASSERT returns at once and
    // would leave later tests with the broken bus.
    if (saved.isEmpty())
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
        qputenv("DBUS_SESSION_BUS_ADDRESS", saved);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.code(), ErrorCode::Unavailable);
    EXPECT_FALSE(r.message().empty()) << "the log says why the key is not remembered";
}
