#include "keychain/QtKeychainStore.h"

#include <QEventLoop>
#include <qt6keychain/keychain.h>

namespace pelorin::keychain {

namespace {

// QtKeychain jobs report through a signal; the manager's callers want an
// answer, so wait for it in a local loop. The callers (start-up, Connect) are
// in the middle of a handler: clicks, keys and the window's close request
// wait until they are done instead of running inside them. The answer is
// whether the job found its entry.
base::Result<bool> run(QKeychain::Job& job) {
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);

    switch (job.error()) {
    case QKeychain::NoError:
        return true;
    case QKeychain::EntryNotFound:
        return false;
    default:
        return base::Result<bool>::Fail(base::ErrorCode::Unavailable,
                                        job.errorString().toStdString());
    }
}

} // namespace

QtKeychainStore::QtKeychainStore(QString service, QString key)
    : service_(std::move(service)), key_(std::move(key)) {}

base::Result<std::optional<std::string>> QtKeychainStore::readKey() {
    QKeychain::ReadPasswordJob job(service_);
    job.setKey(key_);
    const base::Result<bool> found = run(job);
    if (!found.ok())
        return found.status();
    if (!found.value())
        return std::optional<std::string>();
    return std::optional<std::string>(job.textData().toStdString());
}

base::Status QtKeychainStore::writeKey(const std::string& key) {
    QKeychain::WritePasswordJob job(service_);
    job.setKey(key_);
    job.setTextData(QString::fromStdString(key));
    return run(job).status();
}

base::Status QtKeychainStore::removeKey() {
    QKeychain::DeletePasswordJob job(service_);
    job.setKey(key_);
    return run(job).status();
}

} // namespace pelorin::keychain
