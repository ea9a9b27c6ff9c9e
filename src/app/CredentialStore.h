#pragma once

#include "base/Result.h"

#include <optional>
#include <string>

namespace pelorin::app {

// The platform's credential store (the login keychain, the Secret Service)
// holding the remembered customer key in one entry of the manager's own. The
// key never goes into a settings file.
//
// A store that cannot be used at all fails with ErrorCode::Unavailable, its
// message saying why. A read that finds no entry is a success with no value.
class CredentialStore {
  public:
    virtual ~CredentialStore() = default;

    [[nodiscard]] virtual base::Result<std::optional<std::string>> readKey() = 0;
    [[nodiscard]] virtual base::Status writeKey(const std::string& key) = 0;
    // Removing an entry that is not there is a success.
    [[nodiscard]] virtual base::Status removeKey() = 0;
};

// For machines and tests without any credential store.
class NoCredentialStore final : public CredentialStore {
  public:
    base::Result<std::optional<std::string>> readKey() override { return unavailable(); }
    base::Status writeKey(const std::string&) override { return unavailable(); }
    base::Status removeKey() override { return unavailable(); }

  private:
    [[nodiscard]] static base::Status unavailable() {
        return base::Status::Fail(base::ErrorCode::Unavailable, "no credential store");
    }
};

} // namespace pelorin::app
