/*
 * Builds request URLs for the account server and picks values out of its text answers, by string
 * work alone, with no state and no network access. ServerCommandUrl puts nothing between the base
 * address and the script name, so the base must bring its own trailing slash.
 */
#include "server/ServerRequests.h"

#include "base/TextUtil.h"

namespace pelorin::server {

std::string PercentEncode(std::string_view value) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (char ch : value) {
        // Plain char may be signed: a UTF-8 byte such as 0xC3 would turn negative, and the shift
        // below would index hex out of range.
        auto c = static_cast<unsigned char>(ch);
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += ch;
        } else {
            out += '%';
            // High half first: a blank, 0x20, picks hex[2] and then hex[0], giving "%20".
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

std::string ServerCommandUrl(std::string_view baseUrl, std::string_view eid, ServerCom com,
                             const std::vector<ServerParam>& extras) {
    std::string url(baseUrl);
    url += ServerScriptName;
    url += ".php?COM=" + std::to_string(static_cast<int>(com)) + "&EID=" + PercentEncode(eid);
    for (const auto& [key, value] : extras)
        url += "&" + key + "=" + PercentEncode(value);
    return url;
}

std::string MakeEid(std::string_view prefix, std::string_view key) {
    return std::string(prefix) + std::string(key);
}

std::string ResponseField(std::string_view key, std::string_view text) {
    std::string opener = "[" + std::string(key) + "=";
    size_t start = text.find(opener);
    if (start == std::string_view::npos)
        return {};
    // For key A in "[A=5]" start moves from 0 to 3 and close is 4, so one character is returned.
    start += opener.size();
    size_t close = text.find(']', start);
    if (close == std::string_view::npos)
        return {};
    return std::string(text.substr(start, close - start));
}

bool LoginAccepted(std::string_view answer) {
    // Further text may follow the OK here, while MirrorIsUp compares the whole trimmed answer.
    return answer.starts_with("OK");
}

bool MirrorIsUp(std::string_view answer) {
    return base::Trim(answer) == "OK";
}

std::string ServerMapOf(const std::array<bool, 3>& locationStatus) {
    std::string map;
    for (bool up : locationStatus)
        map += up ? '1' : '0';
    return map;
}

} // namespace pelorin::server
