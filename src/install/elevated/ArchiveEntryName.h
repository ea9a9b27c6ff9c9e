#pragma once

#include <string>

namespace pelorin::install {

// An archive entry's name (or a link's target) as the expansion may use it:
// without trailing "/", and only when it is a relative path of plain names
// (no "", "." or ".." element, not absolute); empty otherwise. Both the
// user-side expansion and the root helper's go by this one rule.
[[nodiscard]] std::string ArchiveEntryName(const char* raw);

} // namespace pelorin::install
