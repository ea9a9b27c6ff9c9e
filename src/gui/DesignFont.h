#pragma once

#include <QString>
#include <QStringList>

namespace pelorin::gui {

// The manager's windows were laid out in Tahoma: every fixed width of a
// caption was measured in it.
inline const QString DesignFamily = QStringLiteral("Tahoma");

// Wine's metric-compatible Tahoma, regular and bold, as Debian's fonts-wine
// installs it (outside fontconfig's folders, so the program loads it itself).
[[nodiscard]] QStringList WineTahomaFiles();

// Tahoma when the system has it, else when one of `fallbackFiles` provides it
// (they are added to the application's fonts); empty when neither does, and
// the toolkit's default family stands in (captions then shrink to fit).
[[nodiscard]] QString LoadDesignFamily(const QStringList& fallbackFiles = WineTahomaFiles());

// Makes the design family the application's font, before the first window.
void UseDesignFont();

} // namespace pelorin::gui
