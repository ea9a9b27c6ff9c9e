#pragma once

#include "app/CredentialStore.h"

#include <memory>
#include <string>

class QCoreApplication;

namespace pelorin::keychain {

// The command line's event loop: Qt without widgets or a display, through
// which the credential store's jobs report, and the store itself. Create one
// per process, before the store is used; the header keeps Qt out of its
// users.
class CliEventLoop final {
  public:
    CliEventLoop(int& argc, char** argv);
    ~CliEventLoop();
    CliEventLoop(const CliEventLoop&) = delete;
    CliEventLoop& operator=(const CliEventLoop&) = delete;

    [[nodiscard]] std::string executablePath() const;
    [[nodiscard]] std::string executableFolder() const;
    // The platform's credential store (the login keychain, the Secret Service).
    [[nodiscard]] static std::unique_ptr<app::CredentialStore> credentialStore();

  private:
    std::unique_ptr<QCoreApplication> app_;
};

} // namespace pelorin::keychain
