#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelorin::server {

class IniText;

// Why a fetched catalog cannot be the account's list of products, or nothing
// when it can. A server behind a broken proxy or a misconfigured web host
// answers 200 with an empty body or a web page; read as INI text, either
// names no product, and Connect would call the account "up-to-date".
// catalog is text parsed from the same answer.
[[nodiscard]] std::optional<std::string> CatalogProblem(std::string_view text,
                                                        const IniText& catalog);

} // namespace pelorin::server
