#pragma once

#include <cstdint>

namespace pelorin::base {

// The character a byte stands for in a Windows code page: 1250 (Central
// European), 1251 (Cyrillic) or 1252 (Western, also for any code page not
// known here). Bytes below 0x80 are ASCII in all of them; a byte the code
// page leaves undefined is U+FFFD.
[[nodiscard]] char32_t FromWindowsCodePage(std::uint8_t byte, int codePage);

} // namespace pelorin::base
