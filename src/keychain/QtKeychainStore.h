#pragma once

#include "app/CredentialStore.h"

#include <QString>

namespace pelorin::keychain {

// The credential store through QtKeychain: the login keychain on macOS, the
// Secret Service here. Never falls back to a plain file.
class QtKeychainStore final : public app::CredentialStore {
  public:
    explicit QtKeychainStore(QString service = "Pelorin4Manager", QString key = "CustomerKey");

    base::Result<std::optional<std::string>> readKey() override;
    base::Status writeKey(const std::string& key) override;
    base::Status removeKey() override;

  private:
    QString service_;
    QString key_;
};

} // namespace pelorin::keychain
