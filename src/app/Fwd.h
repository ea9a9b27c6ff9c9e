#pragma once

// The names of this layer that other headers only point to, declared once.

namespace pelorin::app {
class CredentialStore;
class InstallOptions;
class Manager;
struct ProgramSettings;
struct StartupEnvironment;
} // namespace pelorin::app
