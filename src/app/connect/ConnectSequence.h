#pragma once

#include "app/ProcessState.h"
#include "base/CancelToken.h"
#include "base/Fwd.h"
#include "base/Result.h"
#include "base/Task.h"
#include "engine/Fwd.h"
#include "engine/http/Requests.h"
#include "model/Fwd.h"
#include "model/RowActions.h"
#include "model/TbxDownload.h"
#include "server/IniText.h"
#include "server/ProductScan.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::app {

class CredentialStore;
class InstallOptions;
class MainView;
class StatusLine;
struct ProgramSettings;

// How a Connect ended.
enum class ConnectOutcome {
    Connected,   // rows and jobs are there
    Failed,      // an error ended it (told); rows built before it stay, unusable
    Refused,     // the server refused the key: no rows
    LoginFailed, // the login could not be asked (no answer, an error status): no rows
    Undone,      // cancelled, or it never began (options or key missing): as before
};

// Connect: logs into the account, tests the mirrors, fetches locations,
// catalog and manifests (or reads the offline package), builds one row per
// product with its jobs, and ends with the verdict. Also the row selectors
// and the bulk buttons, which change those rows' jobs.
//
// Connect never holds the window: it waits for its answers as a Task and
// asks in rounds, each request as soon as what it needs is known: the login;
// then the mirrors, the locations and the catalog together; then every
// manifest the moment the catalog is there. The answers are applied in the
// order of the steps and of the catalog, so rows, log and job table are
// those of one request after the other. Cancel while it runs puts everything
// back as it was. Which of these may happen when is the program's phase's
// business; Connect only does them.
class ConnectSequence final {
  public:
    ConnectSequence(const ProgramSettings& settings, MainView& view, StatusLine& status,
                    base::Log& log, engine::TbxDLThread& worker, engine::Requests& requests,
                    base::IniFile& installerIni, CredentialStore& credentials,
                    InstallOptions& options, ProcessState& state, model::JobTable& jobs);

    // The Connect button (also "EMBED" and the options button's reconnect):
    // the whole Connect, done when its last answer has been applied.
    [[nodiscard]] base::Task<ConnectOutcome> bConnectClick();
    // Cancel while Connect runs: its open requests are broken off and the
    // window returns to its state before the click.
    void cancel();
    // The user picked item `item` of row `index`'s selector.
    void RowActionChanged(int index, int item);
    // One of the three bulk buttons.
    void BulkClick(model::BulkAction action);
    // The options changed: the rows, their jobs and the account of the last
    // Connect go.
    void forgetRows();

    [[nodiscard]] bool Connecting() const { return Connecting_; }
    [[nodiscard]] int ServerMode() const { return kept_.ServerMode; }
    [[nodiscard]] std::int64_t InstallSize() const { return kept_.InstallSize; }
    [[nodiscard]] std::int64_t ActualInstallSize() const { return kept_.ActualInstallSize; }
    [[nodiscard]] const std::array<server::RowModel, server::ProductRowCount>& Products() const {
        return kept_.Products;
    }
    // Catalog products of the last Connect whose manifest could not be
    // fetched: they have a row that says so, and no jobs.
    [[nodiscard]] const std::vector<std::string>& missingProducts() const { return kept_.missing; }

  private:
    // Everything a Connect changes before it is through, kept together so
    // that Cancel can put it back in one copy.
    struct Kept {
        int ServerMode = 1;
        std::string UserName, UserEmail;
        std::int64_t InstallSize = 0;       // kilobytes
        std::int64_t ActualInstallSize = 0; // kilobytes
        std::array<bool, 3> LocationStatus{};
        // One slot per catalog index; hasRow false where the product got none.
        std::array<server::RowModel, server::ProductRowCount> Products;
        std::array<int, server::ProductRowCount> selectedItem{};
        std::array<model::RowStyle, server::ProductRowCount> rowStyle{};
        std::vector<std::string> missing;
    };
    struct Before {
        Kept kept;
        std::string EID;
        std::vector<model::TbxDownload> jobs;
        std::string status, customer, lastAction;
    };
    // How the steps end: through, stopped on purpose (told already),
    // cancelled, or failed with a message for the user.
    struct StepsEnd {
        enum class Kind {
            Through,
            Stopped,
            Refused,
            LoginFailed,
            Cancelled,
            Failed
        } kind = Kind::Through;
        std::string message;
        bool requestFailed = false; // a request brought no answer
        std::string at;             // the step it failed at; empty: the last status

        static StepsEnd of(Kind kind) {
            StepsEnd end;
            end.kind = kind;
            return end;
        }
        static StepsEnd failed(std::string message, bool requestFailed = false,
                               std::string at = {}) {
            StepsEnd end = of(Kind::Failed);
            end.message = std::move(message);
            end.requestFailed = requestFailed;
            end.at = std::move(at);
            return end;
        }
    };
    [[nodiscard]] Before remember() const;
    void restore(const Before& before);
    [[nodiscard]] base::Task<StepsEnd> connectSteps(base::CancelToken cancel);
    // Applies the answers of the three mirror status files (answers 0 to 2 of
    // round: mirrors 1, 2 and 0); the three-character server map, nothing
    // when cancelled. Ends the program when no mirror answers.
    [[nodiscard]] base::Task<std::optional<std::string>> CheckMirrors(engine::TextBatch& round,
                                                                      base::CancelToken cancel);
    // The manifests fetched for the scan: asked for in catalog order, one per
    // row with a selector; manifestOf holds, per catalog index, its answer's
    // index in requests or -1.
    struct Manifests {
        std::optional<engine::TextBatch> requests;
        std::vector<int> manifestOf;
    };
    [[nodiscard]] server::ScanOptions scanOptions() const;
    // Starts the manifest requests of catalog (online only).
    void askForManifests(const server::IniText& catalog, base::CancelToken cancel,
                         Manifests& manifests);
    // From the catalog on: rows, jobs and the verdict. manifests: the
    // requests started from this catalog (online); the caller keeps it until
    // the scan is through.
    [[nodiscard]] base::Task<StepsEnd> scanProducts(base::CancelToken cancel,
                                                    server::IniText locations,
                                                    std::string catalogText, Manifests& manifests);
    [[nodiscard]] base::Status storeRememberedKey(const std::string& key);
    [[nodiscard]] std::string offlineFile(const std::string& name) const;
    // A secret (the key) is written for the user alone, whatever the file
    // there allowed before.
    enum class Readers { Anyone, UserOnly };
    [[nodiscard]] base::Status saveOfflineFile(const std::string& name, const std::string& text,
                                               Readers readers = Readers::Anyone);
    void drawRows();
    void updateInstallSize();
    // Applies a selector item to its row's jobs; false when there is no such item.
    bool applyRowAction(int index, int item);
    // The status line after a change of the rows.
    void showSelection();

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
    model::JobTable& jobs_;

    bool Connecting_ = false;
    base::CancelToken cancel_;
    Kept kept_;
};

} // namespace pelorin::app
