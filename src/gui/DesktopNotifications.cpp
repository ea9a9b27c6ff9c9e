#include "gui/DesktopNotifications.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace pelorin::gui {

namespace {

// The desktop entry's name: the service shows the program's icon and name
// and groups its notifications under it.
const char* const DesktopEntry = "com.brennox.PelorinManager";
// The server's own choice of how long a notification stays.
constexpr int ServerTimeout = -1;

} // namespace

bool DesktopNotifications::windowActive() const {
    return QApplication::activeWindow() != nullptr;
}

void DesktopNotifications::notify(const std::string& summary, const std::string& body) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.Notifications",
                                                       "/org/freedesktop/Notifications",
                                                       "org.freedesktop.Notifications", "Notify");
    QVariantMap hints;
    hints.insert("desktop-entry", QString::fromLatin1(DesktopEntry));
    // A server with body markup reads the body as markup: the text is escaped.
    call << QStringLiteral("Pelorin Manager") << 0u << QString::fromLatin1(DesktopEntry)
         << QString::fromStdString(summary) << QString::fromStdString(body).toHtmlEscaped()
         << QStringList() << hints << ServerTimeout;
    // Sent without waiting for the answer: the window's thread never waits.
    call.setAutoStartService(true);
    bus.send(call);
}

} // namespace pelorin::gui
