#include "install/elevated/ArchiveEntryName.h"

#include "base/TextUtil.h"

namespace pelorin::install {

std::string ArchiveEntryName(const char* raw) {
    if (raw == nullptr)
        return {};
    std::string name = raw;
    while (!name.empty() && name.back() == '/')
        name.pop_back();
    if (name.empty() || name.front() == '/' || !base::HasOnlyPlainElements(name, "/"))
        return {};
    return name;
}

} // namespace pelorin::install
