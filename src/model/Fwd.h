#pragma once

// The names of this layer that other headers only point to, declared once.

namespace pelorin::model {
class JobTable;
enum class RowStyle;
struct Folders;
struct PackageSource;
struct Switches;
struct TbxDownload;
} // namespace pelorin::model
