#pragma once

#include <string>
#include <string_view>

namespace bxp {

// Text from a package (entry names, messages that quote them) made safe for a
// terminal: control characters (C0, DEL and the C1 range), the invisible
// marks that reorder a line (bidirectional overrides and isolates) and bytes
// that are not UTF-8 become "\xNN", one per byte. Everything else, "\" and
// non-ASCII letters included, stays as it is.
[[nodiscard]] std::string PrintableText(std::string_view text);

} // namespace bxp
