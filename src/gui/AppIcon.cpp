/*
 * Builds one icon from square PNG resources of 16 to 256 pixels.
 */
#include "gui/AppIcon.h"

namespace pelorin::gui {

QIcon ApplicationIcon() {
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128, 256})
        icon.addFile(QString(":/icons/%1x%1.png").arg(size), QSize(size, size));
    return icon;
}

} // namespace pelorin::gui
