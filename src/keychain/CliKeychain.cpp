#include "keychain/CliKeychain.h"

#include "keychain/CliEventLoop.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace pelorin::keychain {

namespace {

#ifndef __APPLE__
// A session bus that is already running: its address in the environment, or
// the per-user socket the session manager provides. Anything else would have
// D-Bus start one through X11, which a machine without a display cannot.
bool SessionBusRunning() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
        return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0')
        return false;
    struct stat bus {};
    return ::stat((std::string(runtime) + "/bus").c_str(), &bus) == 0 && S_ISSOCK(bus.st_mode);
}
#endif

} // namespace

std::unique_ptr<app::CredentialStore> MakeCliCredentialStore() {
#ifndef __APPLE__
    if (!SessionBusRunning())
        return std::make_unique<app::NoCredentialStore>();
#endif
    return CliEventLoop::credentialStore();
}

} // namespace pelorin::keychain
