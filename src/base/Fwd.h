#pragma once

// The names of this layer that other headers only point to, declared once.

namespace pelorin::base {
class Clock;
class IniFile;
class Log;
} // namespace pelorin::base
