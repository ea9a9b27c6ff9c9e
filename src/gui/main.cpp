/*
 * Starts the graphical manager. Help and version requests are answered before any Qt object
 * exists; after that the settings are loaded from the program's own folder, and a failure there
 * shows a prompt and ends with status 1. Otherwise the window is built, its creation started and
 * the event loop entered.
 */
#include "app/Manager.h"
#include "app/ManagerCommandLine.h"
#include "base/Files.h"
#include "base/PrintableText.h"
#include "gui/DesignFont.h"
#include "gui/TModalForm.h"
#include "gui/TformD.h"
#include "keychain/QtKeychainStore.h"

#include <QApplication>

#include <cstdio>

using namespace pelorin::base;
using namespace pelorin::app;
using namespace pelorin::keychain;
using namespace pelorin::gui;

int main(int argc, char* argv[]) {
    // Answered before Qt starts: QApplication would need a display.
    switch (FindManagerInfoRequest(std::vector<std::string>(argv + 1, argv + argc))) {
    case ManagerInfoRequest::Help:
        std::fputs(ManagerUsage().c_str(), stdout);
        return 0;
    case ManagerInfoRequest::Version:
        std::fputs(VersionLine("pelorin-manager").c_str(), stdout);
        return 0;
    case ManagerInfoRequest::None:
        break;
    }

    QApplication app(argc, argv);
    UseDesignFont();
    const std::string exe = QCoreApplication::applicationFilePath().toStdString();
    const std::string exeDir = QCoreApplication::applicationDirPath().toStdString();

    StartupEnvironment env{exe, HomeFolder(), {}};
    // QApplication has already taken the options it knows out of argc and argv, so the manager
    // gets the rest.
    for (int i = 1; i < argc; ++i)
        env.args.emplace_back(argv[i]);

    Result<ProgramSettings> settings = LoadProgramSettings(exeDir);
    if (!settings.ok()) {
        ShowPrompt(nullptr, PromptMode::Acknowledge, "ERROR",
                   QString::fromStdString(PrintableText(settings.message())), "OK", "");
        return 1;
    }
    // Declared before the window, which keeps using it, so that it is destroyed after it.
    QtKeychainStore credentials;
    TformD window(settings.value(), env, credentials);
    // The window shows once its creation is through; until then (and after)
    // the event loop runs, so no request holds the program.
    window.create([&window](bool created) {
        if (created)
            window.show();
    });
    // create() may have ended the program before returning, and an exit() without a running loop
    // is lost: exec() would then wait with no window to close.
    return window.programEnded() ? 0 : app.exec();
}
