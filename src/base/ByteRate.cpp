#include "base/ByteRate.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace pelorin::base {

std::optional<std::int64_t> ParseByteRate(const std::string& text) {
    if (text.empty() || text.size() > 32)
        return std::nullopt;
    std::size_t digits = 0;
    while (digits < text.size() &&
           ((text[digits] >= '0' && text[digits] <= '9') || text[digits] == '.'))
        ++digits;
    const std::string number = text.substr(0, digits);
    if (number.empty() || number.front() == '.' || number.back() == '.' ||
        std::count(number.begin(), number.end(), '.') > 1)
        return std::nullopt;
    double unit = 1;
    const std::string suffix = text.substr(digits);
    if (suffix == "k" || suffix == "K")
        unit = 1024;
    else if (suffix == "m" || suffix == "M")
        unit = 1024.0 * 1024;
    else if (suffix == "g" || suffix == "G")
        unit = 1024.0 * 1024 * 1024;
    else if (!suffix.empty())
        return std::nullopt;
    // from_chars, not strtod: the GUI reads its settings after Qt has set the
    // locale from the environment, and a German one would stop "1.5" at the dot.
    double value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc{} || end != number.data() + number.size())
        return std::nullopt;
    const double rate = value * unit;
    if (rate == 0)
        return 0; // as curl's: no cap
    if (!(rate >= 1) || rate > 1e12)
        return std::nullopt;
    return static_cast<std::int64_t>(std::llround(rate));
}

} // namespace pelorin::base
