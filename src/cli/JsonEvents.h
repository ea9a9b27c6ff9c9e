#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdio>

namespace pelorin::cli {

// --json's output: one JSON object per line, each with an "event" naming
// what it tells, for a script that reads the lines as they come. Texts that
// are not UTF-8 (a server's) have their bad bytes replaced, so every line
// parses.
class JsonEvents final {
  public:
    explicit JsonEvents(std::FILE* out) : out_(out) {}

    // Writes event with "event": name in front of its other members.
    void emit(const char* name, const nlohmann::json& members);

  private:
    std::FILE* out_;
};

} // namespace pelorin::cli
