#pragma once

#include "app/CredentialStore.h"

#include <memory>
#include <string>

class QCoreApplication;

namespace pelorin::keychain {

// Qt for a program without widgets or a display: the core event loop through
// which the credential store's jobs report, and the store itself. Create one
// per process, before the store is used; the header keeps Qt out of its
// users.
class HeadlessQt final {
  public:
    HeadlessQt(int& argc, char** argv);
    ~HeadlessQt();
    HeadlessQt(const HeadlessQt&) = delete;
    HeadlessQt& operator=(const HeadlessQt&) = delete;

    [[nodiscard]] std::string executablePath() const;
    [[nodiscard]] std::string executableFolder() const;
    // The platform's credential store (the login keychain, the Secret Service).
    [[nodiscard]] static std::unique_ptr<app::CredentialStore> credentialStore();

  private:
    std::unique_ptr<QCoreApplication> app_;
};

} // namespace pelorin::keychain
