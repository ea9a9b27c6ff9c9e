#pragma once

#include "app/CredentialStore.h"

#include <memory>

namespace pelorin::keychain {

// The credential store of the command line: the platform's, where it can be
// reached without a display (the login keychain; the Secret Service over a
// running session bus), otherwise none. Without one the key comes from
// --key or the environment, and Connect cannot remember it.
[[nodiscard]] std::unique_ptr<app::CredentialStore> MakeCliCredentialStore();

} // namespace pelorin::keychain
