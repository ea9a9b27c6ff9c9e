#include "keychain/QtKeychainStore.h"

#include <QEventLoop>
#include <qt6keychain/keychain.h>

namespace {

// QtKeychain jobs report through a signal; the manager's callers want an
// answer, so wait for it in a local loop. The callers (start-up, Connect) are
// in the middle of a handler: clicks, keys and the window's close request
// wait until they are done instead of running inside them.
CredentialStore::Result run(QKeychain::Job& job) {
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);

    CredentialStore::Result r;
    switch (job.error()) {
    case QKeychain::NoError:
        r.available = true;
        r.found = true;
        break;
    case QKeychain::EntryNotFound:
        r.available = true;
        break;
    default:
        r.error = job.errorString().toStdString();
        break;
    }
    return r;
}

} // namespace

QtKeychainStore::QtKeychainStore(QString service, QString key)
    : service_(std::move(service)), key_(std::move(key)) {}

CredentialStore::Result QtKeychainStore::readKey() {
    QKeychain::ReadPasswordJob job(service_);
    job.setKey(key_);
    Result r = run(job);
    if (r.found)
        r.value = job.textData().toStdString();
    return r;
}

CredentialStore::Result QtKeychainStore::writeKey(const std::string& key) {
    QKeychain::WritePasswordJob job(service_);
    job.setKey(key_);
    job.setTextData(QString::fromStdString(key));
    return run(job);
}

CredentialStore::Result QtKeychainStore::removeKey() {
    QKeychain::DeletePasswordJob job(service_);
    job.setKey(key_);
    return run(job);
}
