#pragma once

// The names of this layer that other headers only point to, declared once.

namespace pelorin::install {
class ElevatedInstall;
struct StagedArchives;
} // namespace pelorin::install
