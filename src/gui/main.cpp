#include "app/Manager.h"
#include "app/ManagerCommandLine.h"
#include "base/Files.h"
#include "base/PrintableText.h"
#include "gui/AppIcon.h"
#include "gui/DesignFont.h"
#include "gui/TModalForm.h"
#include "gui/TformD.h"
#include "gui/WindowFit.h"
#include "keychain/QtKeychainStore.h"

#include <QApplication>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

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

    // QApplication takes the arguments it knows out of argv; a second one
    // must see them all again, and both keep argc and argv for their life.
    std::vector<std::string> args(argv, argv + argc);
    std::vector<char*> argvAgain;
    for (std::string& arg : args)
        argvAgain.push_back(arg.data());
    argvAgain.push_back(nullptr);
    int argcAgain = argc;

    auto app = std::make_unique<QApplication>(argc, argv);
    // Qt takes its scale once, when the application starts: a window too large
    // for the screen needs a second start at a scale that fits.
    const QByteArray userFactor = qgetenv("QT_SCALE_FACTOR");
    if (std::optional<QByteArray> factor =
            ScaleFactorThatFits(*QGuiApplication::primaryScreen(), userFactor)) {
        app.reset();
        qputenv("QT_SCALE_FACTOR", *factor);
        app = std::make_unique<QApplication>(argcAgain, argvAgain.data());
        // Programs the manager starts (the browser) keep the user's scale.
        if (userFactor.isNull())
            qunsetenv("QT_SCALE_FACTOR");
        else
            qputenv("QT_SCALE_FACTOR", userFactor);
    }
    UseDesignFont();
    QApplication::setWindowIcon(ApplicationIcon());
    const std::string exe = QCoreApplication::applicationFilePath().toStdString();
    const std::string exeDir = QCoreApplication::applicationDirPath().toStdString();

    StartupEnvironment env{exe, HomeFolder(), {}};
    for (int i = 1; i < argc; ++i)
        env.args.emplace_back(argv[i]);

    Result<ProgramSettings> settings = LoadProgramSettings(exeDir);
    if (!settings.ok()) {
        ShowPrompt(nullptr, PromptMode::Acknowledge, "ERROR",
                   QString::fromStdString(PrintableText(settings.message())), "OK", "");
        return 1;
    }
    QtKeychainStore credentials;
    TformD window(settings.value(), env, credentials);
    // The window shows once its creation is through; until then (and after)
    // the event loop runs, so no request holds the program.
    window.create([&window](bool created) {
        if (created)
            window.show();
    });
    return window.programEnded() ? 0 : app->exec();
}
