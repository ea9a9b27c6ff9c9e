#pragma once

#include <QIcon>

namespace pelorin::gui {

// The manager's icon in every size the package installs, from the program's
// own resources (a manager run from the build folder has no installed icon).
[[nodiscard]] QIcon ApplicationIcon();

} // namespace pelorin::gui
