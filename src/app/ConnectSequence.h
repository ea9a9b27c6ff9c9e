#pragma once

#include "app/ProcessState.h"
#include "base/CancelToken.h"
#include "base/Task.h"
#include "model/RowActions.h"
#include "model/TbxDownload.h"
#include "server/ProductScan.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace pelorin::base {
class IniFile;
class Log;
} // namespace pelorin::base

namespace pelorin::engine {
class Requests;
class TbxDLThread;
} // namespace pelorin::engine

namespace pelorin::app {

class CredentialStore;
class InstallOptions;
class MainView;
class StatusLine;
struct ProgramSettings;

// Connect: logs into the account, tests the mirrors, fetches locations,
// catalog and manifests (or reads the offline package), builds one row per
// product with its jobs, and ends with the verdict. Also the row selectors
// and the bulk buttons, which change those rows' jobs.
//
// Connect never holds the window: it waits for its answers as a Task, asks
// the mirrors together and the manifests together, and applies the answers
// in catalog order, so rows, log and job table are those of one request
// after the other. Cancel while it runs puts everything back as it was.
class ConnectSequence final {
  public:
    ConnectSequence(const ProgramSettings& settings, MainView& view, StatusLine& status,
                    base::Log& log, engine::TbxDLThread& worker, engine::Requests& requests,
                    base::IniFile& installerIni, CredentialStore& credentials,
                    InstallOptions& options, ProcessState& state);

    // The Connect button (also "EMBED" and the options button's reconnect):
    // the whole Connect, done when its last answer has been applied.
    [[nodiscard]] base::Task<> bConnectClick();
    // Cancel while Connect runs: its open requests are broken off and the
    // window returns to its state before the click.
    void cancel();
    // Queries the three mirror status files; the three-character server map.
    // Ends the program when no mirror answers.
    [[nodiscard]] base::Task<std::string> CheckMirrors(base::CancelToken cancel);
    // The user picked item `item` of row `index`'s selector.
    void RowActionChanged(int index, int item);
    // One of the three bulk buttons.
    void BulkClick(model::BulkAction action);
    // The options changed: the rows and the account of the last Connect go.
    void forgetRows();
    // A run has started: the rows' actions and the bulk buttons change no
    // job until the next Connect builds the rows again.
    void lockRows() { rowsUsable_ = false; }
    [[nodiscard]] bool rowsUsable() const { return rowsUsable_; }

    [[nodiscard]] bool Connecting() const { return Connecting_; }
    [[nodiscard]] int ServerMode() const { return ServerMode_; }
    [[nodiscard]] std::int64_t InstallSize() const { return InstallSize_; }
    [[nodiscard]] std::int64_t ActualInstallSize() const { return ActualInstallSize_; }
    [[nodiscard]] const std::array<server::RowModel, server::ProductRowCount>& Products() const {
        return Products_;
    }

  private:
    // What Cancel puts back: everything Connect changes before it is through.
    struct Before {
        std::string EID;
        int ServerMode = 1;
        std::string UserName, UserEmail, AllProducts;
        std::int64_t InstallSize = 0, ActualInstallSize = 0;
        std::array<bool, 3> LocationStatus{};
        std::array<server::RowModel, server::ProductRowCount> Products;
        std::array<int, server::ProductRowCount> selectedItem{};
        std::array<model::RowStyle, server::ProductRowCount> rowStyle{};
        bool rowsUsable = true;
        bool connected = false;
        std::vector<model::TbxDownload> jobs;
        std::string status, customer, lastAction;
    };
    [[nodiscard]] Before remember() const;
    void restore(const Before& before);
    [[nodiscard]] base::Task<> connectSteps(base::CancelToken cancel);
    // From the catalog on: rows, jobs and the verdict.
    [[nodiscard]] base::Task<> scanProducts(base::CancelToken cancel, server::IniText locations);
    void storeRememberedKey(const std::string& key);
    [[nodiscard]] std::string offlineFile(const std::string& name) const;
    void saveOfflineFile(const std::string& name, const std::string& text, unsigned mode = 0644);
    void updateInstallState();

    const ProgramSettings& settings_;
    MainView& view_;
    StatusLine& status_;
    base::Log& log_;
    engine::TbxDLThread& worker_;
    engine::Requests& requests_;
    base::IniFile& installerIni_;
    CredentialStore& credentials_;
    InstallOptions& options_;
    ProcessState& state_;

    bool Connecting_ = false;
    base::CancelToken cancel_;
    // The rows on view came from a Connect that went through.
    bool connected_ = false;
    // false after a Connect that ended with an error, and from the start of
    // a run until the next Connect
    bool rowsUsable_ = true;
    int ServerMode_ = 1;
    std::string UserName_;
    std::string UserEmail_;
    std::string AllProducts_;
    std::int64_t InstallSize_ = 0;       // kilobytes
    std::int64_t ActualInstallSize_ = 0; // kilobytes
    std::array<bool, 3> LocationStatus_{};
    // One slot per catalog index; hasRow false where the product got none.
    std::array<server::RowModel, server::ProductRowCount> Products_;
    std::array<int, server::ProductRowCount> selectedItem_{};
    std::array<model::RowStyle, server::ProductRowCount> rowStyle_{};
};

} // namespace pelorin::app
