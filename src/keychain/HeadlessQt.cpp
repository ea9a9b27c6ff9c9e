/*
 * Keeps a QCoreApplication alive and answers path queries through Qt's static functions, which
 * rely on it.
 */
#include "keychain/HeadlessQt.h"

#include "keychain/QtKeychainStore.h"

#include <QCoreApplication>

namespace pelorin::keychain {

HeadlessQt::HeadlessQt(int& argc, char** argv)
    : app_(std::make_unique<QCoreApplication>(argc, argv)) {}

// Defined here, where QCoreApplication is a complete type, as the unique_ptr needs to delete it.
HeadlessQt::~HeadlessQt() = default;

std::string HeadlessQt::executablePath() const {
    return QCoreApplication::applicationFilePath().toStdString();
}

std::string HeadlessQt::executableFolder() const {
    return QCoreApplication::applicationDirPath().toStdString();
}

std::unique_ptr<app::CredentialStore> HeadlessQt::credentialStore() {
    return std::make_unique<QtKeychainStore>();
}

} // namespace pelorin::keychain
