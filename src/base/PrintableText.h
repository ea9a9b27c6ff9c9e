#pragma once

#include <string>
#include <string_view>

namespace pelorin::base {

// Text from outside (package entry names, server answers, messages that quote
// them) made safe for a terminal or a log line: control characters (C0, DEL
// and the C1 range), the invisible marks that reorder a line (bidirectional
// overrides and isolates) and bytes that are not UTF-8 become "\xNN", one per
// byte, so NUL shows as "\x00" and nothing is cut. Everything else, "\" and
// non-ASCII letters included, stays as it is.
[[nodiscard]] std::string PrintableText(std::string_view text);

// The same for a text of several lines: its line breaks (LF, CR LF) and tabs
// stay; a lone CR, which would let a line overwrite itself, does not.
[[nodiscard]] std::string PrintableLines(std::string_view text);

} // namespace pelorin::base
