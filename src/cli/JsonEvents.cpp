/*
 * Builds each event as one compact JSON line and flushes it at once, so a reader on a pipe gets it
 * without waiting.
 */
#include "cli/JsonEvents.h"

#include <nlohmann/json.hpp>

namespace pelorin::cli {

void JsonEvents::emit(const char* name, const nlohmann::json& members) {
    nlohmann::ordered_json line;
    line["event"] = name;
    // Null or an array adds no members.
    if (members.is_object())
        for (const auto& [key, value] : members.items())
            line[key] = value;
    const std::string text =
        line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    std::fputs(text.c_str(), out_);
    std::fflush(out_);
}

} // namespace pelorin::cli
