#pragma once

#include <string>

// Puts LC_NUMERIC into a German locale, whose printf writes "1,50", for the
// life of the object; the locale is compiled with localedef into a scratch
// folder once per process. active() is false where the machine cannot make
// one (the test then skips).
class CommaLocale final {
  public:
    CommaLocale();
    ~CommaLocale();
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

    [[nodiscard]] bool active() const { return active_; }

  private:
    bool active_ = false;
    std::string previous_;
};
