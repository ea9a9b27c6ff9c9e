#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelorin::server {

// The account server's command protocol as seen from the manager: how a
// command URL is written and how its short answers are read.

// Commands of the account server script; the URL carries the number.
enum class ServerCom {
    Login = 1,
    Locations = 3,
    Catalog = 10,
    Manifest = 11,
    PackageDownload = 13,
};

// Name of the server script that serves every command.
inline constexpr std::string_view ServerScriptName = "pl4_main";

// One extra parameter of a command, e.g. {"MID", manifestId}.
using ServerParam = std::pair<std::string, std::string>;

// RFC 3986 percent-encoding of the UTF-8 bytes of value: the unreserved
// characters A-Z a-z 0-9 "-" "." "_" "~" stay, every other byte becomes "%XX"
// with upper-case hexadecimal digits.
[[nodiscard]] std::string PercentEncode(std::string_view value);

// baseUrl + "pl4_main.php?COM=" + com's number + "&EID=" + eid, then "&" + key + "=" +
// value for each extra parameter in order. The EID and the values are
// percent-encoded, so a key holding "&", "=" or blanks reaches the server as
// typed instead of adding parameters; the parameter names are fixed words and
// go in as they are.
[[nodiscard]] std::string ServerCommandUrl(std::string_view baseUrl, std::string_view eid,
                                           ServerCom com,
                                           const std::vector<ServerParam>& extras = {});

// The account identifier: the four-character tag followed by the customer key,
// which Connect has trimmed of surrounding blanks and control characters.
[[nodiscard]] std::string MakeEid(std::string_view prefix, std::string_view key);

// Value of the first response field "[" + key + "=" ... "]" in text, up to the
// next "]"; empty when there is no such field or no "]" follows it.
[[nodiscard]] std::string ResponseField(std::string_view key, std::string_view text);

// A login answer counts as accepted only with "OK" at its very first character.
[[nodiscard]] bool LoginAccepted(std::string_view answer);

// A mirror is up when its status file, trimmed, reads exactly "OK".
[[nodiscard]] bool MirrorIsUp(std::string_view answer);

// Three characters, mirror 0 first: "1" for a mirror that is up, "0" for one
// that is down.
[[nodiscard]] std::string ServerMapOf(const std::array<bool, 3>& locationStatus);

} // namespace pelorin::server
