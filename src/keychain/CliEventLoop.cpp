/*
 * Holds a QCoreApplication for as long as the object lives, and gives out the program's paths and
 * a new keychain store.
 */
#include "keychain/CliEventLoop.h"

#include "keychain/QtKeychainStore.h"

#include <QCoreApplication>

namespace pelorin::keychain {

// Qt keeps the reference to argc, so argc and argv must outlive this object.
CliEventLoop::CliEventLoop(int& argc, char** argv)
    : app_(std::make_unique<QCoreApplication>(argc, argv)) {}

CliEventLoop::~CliEventLoop() = default;

std::string CliEventLoop::executablePath() const {
    return QCoreApplication::applicationFilePath().toStdString();
}

std::string CliEventLoop::executableFolder() const {
    return QCoreApplication::applicationDirPath().toStdString();
}

std::unique_ptr<app::CredentialStore> CliEventLoop::credentialStore() {
    return std::make_unique<QtKeychainStore>();
}

} // namespace pelorin::keychain
