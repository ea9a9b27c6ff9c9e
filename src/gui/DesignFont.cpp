/*
 * Looks for the design family among the system's fonts, then in font files loaded at run time, and
 * makes it the application's font; if neither has it, that font stays unchanged.
 */
#include "gui/DesignFont.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>

namespace pelorin::gui {

QStringList WineTahomaFiles() {
    return {QStringLiteral("/usr/share/wine/fonts/tahoma.ttf"),
            QStringLiteral("/usr/share/wine/fonts/tahomabd.ttf")};
}

QString LoadDesignFamily(const QStringList& fallbackFiles) {
    if (QFontDatabase::hasFamily(DesignFamily))
        return DesignFamily;
    bool loaded = false;
    for (const QString& file : fallbackFiles) {
        if (!QFile::exists(file))
            continue;
        const int id = QFontDatabase::addApplicationFont(file);
        // A negative id means the file could not be loaded. The loop goes on after a hit so that
        // the bold file is registered too.
        if (id >= 0 && QFontDatabase::applicationFontFamilies(id).contains(DesignFamily))
            loaded = true;
    }
    return loaded ? DesignFamily : QString();
}

void UseDesignFont() {
    const QString family = LoadDesignFamily();
    if (family.isEmpty())
        return;
    QFont font = QApplication::font();
    font.setFamily(family);
    QApplication::setFont(font);
}

} // namespace pelorin::gui
