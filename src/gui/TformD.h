#pragma once

#include "app/Fwd.h"
#include "app/MainView.h"
#include "gui/MainWindowControls.h"
#include "server/ProductScan.h"

#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QTimer;

namespace pelorin::gui {

class DesktopNotifications;
class TProductRowPanel;
class RunDisplay;
class WindowDestroyWatch;
class QtEventLoop;

// The main window: draws the manager's state and forwards clicks to it.
class TformD final : public QWidget, public app::MainView, public MainWindowControls {
    Q_OBJECT
  public:
    // `designFont` gives the family of every caption (Tahoma where there is
    // one); sizes are the window's own. QFont() is the application's font.
    TformD(const app::ProgramSettings& settings, const app::StartupEnvironment& env,
           app::CredentialStore& credentials, const QFont& designFont = QFont());
    ~TformD() override;

    // Starts the creation sequence; then(true) when it is through and the
    // window may be shown, then(false) when it ended the program.
    void create(std::function<void(bool)> then);
    [[nodiscard]] bool programEnded() const { return ended_; }
    app::Manager& manager() { return *manager_; }

    // MainView
    void showStatus(const std::string& text) override;
    void showCustomer(const std::string& text) override;
    int ShowPrompt(app::PromptMode mode, const std::string& header, const std::string& text,
                   const std::string& first, const std::string& second) override;
    void SetBusyCursor(bool on) override;
    void endProgram() override;
    std::string keyText() override;
    bool openInstallOptions(bool changeMode) override;
    void prepareForConnect() override;
    void removeProductRows() override;
    void addProductRow(int index, const server::RowModel& row) override;
    void setRowStyle(int index, model::RowStyle style) override;
    void selectRowItem(int index, int item) override;
    void showControls(const app::ControlStates& controls) override;
    void restoreHome() override;
    void closeWindow() override;
    void showBanner(const std::optional<std::string>& text) override;
    void showHomePicture(const std::string& path) override;

    // Timer1, 200 ms, beside the controls (MainWindowControls).
    QTimer* runTimer = nullptr;
    // The product rows, one slot per catalog index (empty where none).
    std::array<TProductRowPanel*, server::ProductRowCount> Products{};

    // The hint line's text in its fitting font (the run display sets it).
    void showHint(const QString& text);

    // The native window was destroyed without a close request: the program
    // ends as after a close, without asking (nobody could answer).
    void windowDestroyed();

    // Puts the window, with room for its frame, inside available (the
    // screen's area outside panels and docks).
    void placeInside(const QRect& available);

  public slots:
    void bConnectClick();
    void bOptionsClick();

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void connectControls();
    void applyStartupState();
    void windowShown();
    void onTimerTick(); // Timer1Timer
    [[nodiscard]] QFont designFont(int pixels, bool bold = false) const;

    std::unique_ptr<RunDisplay> runDisplay_; // before the manager, which draws through it
    std::unique_ptr<QtEventLoop> loop_;      // before the manager, which posts to it
    std::unique_ptr<DesktopNotifications> notifications_; // before the manager, which tells it
    std::unique_ptr<app::Manager> manager_;
    QFont designFont_;
    bool ended_ = false;
    bool shownOnce_ = false;
    bool closedDone_ = false;
    int busyDepth_ = 0;
    // The buttons' states before Connect disabled them.
    bool rowSelectorsEnabled_ = false; // as the phase last drew them
    // A button that had the focus went off and no next step's button was on
    // to take it: the first that comes on does.
    bool focusToHandOn_ = false;
    const QWidget* focusLeftOn_ = nullptr; // where it was then; only compared
    std::unique_ptr<WindowDestroyWatch> destroyWatch_;
};

} // namespace pelorin::gui
