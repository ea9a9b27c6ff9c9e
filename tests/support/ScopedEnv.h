#pragma once

#include <cstdlib>
#include <optional>
#include <string>

// Sets or clears an environment variable for one test and puts it back after,
// also when an assertion ends the test early.
class ScopedEnv final {
  public:
    // Leaves the variable as it is for now; the test may change it freely.
    explicit ScopedEnv(const char* name) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
    }
    ScopedEnv(const char* name, const char* value) : ScopedEnv(name) {
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
    ~ScopedEnv() { old_ ? ::setenv(name_.c_str(), old_->c_str(), 1) : ::unsetenv(name_.c_str()); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    // The value before this object changed it; empty when it was not set.
    [[nodiscard]] std::string before() const { return old_.value_or(""); }

  private:
    std::string name_;
    std::optional<std::string> old_;
};
