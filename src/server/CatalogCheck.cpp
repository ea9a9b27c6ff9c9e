#include "server/CatalogCheck.h"

#include "base/TextUtil.h"
#include "server/IniText.h"

namespace pelorin::server {

std::optional<std::string> CatalogProblem(std::string_view text, const IniText& catalog) {
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    const std::string trimmed = base::Trim(text);
    if (trimmed.empty())
        return "The product catalog is empty";
    // No line of an INI text begins with "<"; every HTML or XML page does.
    if (trimmed.starts_with("<"))
        return "The product catalog is a web page, not a catalog";
    if (catalog.sections().empty())
        return "The product catalog names no product";
    return std::nullopt;
}

} // namespace pelorin::server
