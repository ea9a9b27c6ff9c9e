#pragma once

#include <string>

// The platform's credential store (the login keychain, the Secret Service)
// holding the remembered customer key in one entry of the manager's own. The
// key never goes into a settings file.
class CredentialStore {
  public:
    virtual ~CredentialStore() = default;

    struct Result {
        bool available = false; // false: the store could not be used at all
        bool found = false;     // reads: the entry exists
        std::string value;
        std::string error; // why the store was not available
    };

    virtual Result readKey() = 0;
    virtual Result writeKey(const std::string& key) = 0;
    virtual Result removeKey() = 0;
};

// For machines and tests without any credential store.
class NoCredentialStore final : public CredentialStore {
  public:
    Result readKey() override { return {false, false, {}, "no credential store"}; }
    Result writeKey(const std::string&) override { return readKey(); }
    Result removeKey() override { return readKey(); }
};
