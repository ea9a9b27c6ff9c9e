#pragma once

// The names of this layer that other headers only point to, declared once.

namespace pelorin::server {
struct RowModel;
} // namespace pelorin::server
