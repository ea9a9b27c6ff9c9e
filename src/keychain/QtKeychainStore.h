#pragma once

#include "app/CredentialStore.h"

#include <QString>

// The credential store through QtKeychain: the login keychain on macOS, the
// Secret Service here. Never falls back to a plain file.
class QtKeychainStore final : public CredentialStore {
  public:
    explicit QtKeychainStore(QString service = "Pelorin4Manager", QString key = "CustomerKey");

    Result<std::optional<std::string>> readKey() override;
    Status writeKey(const std::string& key) override;
    Status removeKey() override;

  private:
    QString service_;
    QString key_;
};
