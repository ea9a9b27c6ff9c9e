// Connect: the account, the mirrors, the catalog and one row per product.
#include "app/Manager.h"

#include "app/TextUtil.h"
#include "server/CatalogValue.h"
#include "server/IniText.h"
#include "server/ServerRequests.h"

#include <cstdio>
#include <stdexcept>

namespace {

// Manifest identifiers come from the server and become file names of the
// offline package: only a plain name may reach the file system.
bool IsPlainFileName(const std::string& name) {
    // A separator or a dot name would lead out of the offline folder. The empty name is refused
    // too; it arises when the catalog has no manifest key for a product.
    return !name.empty() && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name != "." && name != "..";
}

// Takes the size in KB and shows it in MB with two decimals, so 1536 reads as 1.50MB. With nothing
// pending the size is not looked at.
std::string Verdict(int pending, std::int64_t installSizeKb) {
    if (pending == 0)
        return "Your installation is up-to-date.";
    char size[64];
    std::snprintf(size, sizeof size, "%.2f", static_cast<double>(installSizeKb) / 1024.0);
    return std::string("New files available (") + size +
           "MB). Click [Start Install] to proceed with download and installation.";
}

} // namespace

// Refreshes LocationStatus, which the scan later uses to choose package locations, and returns the
// map built from it. The result "000" tells connectSteps to stop after the prompt.
std::string Manager::CheckMirrors() {
    SetStatus("Checking servers...");
    // Results are stored by mirror number, so the order of asking does not change the map.
    for (int mirror : {1, 2, 0})
        LocationStatus[mirror] = MirrorIsUp(FetchText(settings.MirrorStatusUrls[mirror]));
    const std::string map = ServerMapOf(LocationStatus);
    WriteLog("Server Map: " + map);
    if (map == "000") {
        EndWithPrompt("ERROR",
                      "The manager cannot connect to the download servers. Please disable any "
                      "firewall other than the Windows Defender firewall and try again.");
    }
    return map;
}

// Empty text counts as not found, so an empty file in the offline folder also leads to the second
// place. When both give nothing the caller gets an empty text and no error.
std::string Manager::offlineFile(const std::string& name) const {
    // A package prepared on another machine may only sit beside the program.
    std::string text = ReadTextFile(folders.OfflineFolder() + "/" + name);
    if (text.empty())
        text = ReadTextFile(offlinePackageFolder + "/" + name);
    return text;
}

// A failed write throws, which ends connectSteps and is reported by bConnectClick. A package with
// a missing file is therefore not carried on with.
void Manager::saveOfflineFile(const std::string& name, const std::string& text, unsigned mode) {
    const std::string path = folders.OfflineFolder() + "/" + name;
    std::string error;
    if (!WriteFileAtomic(path, text, &error, mode))
        throw std::runtime_error("Cannot write " + path + ": " + error);
}

// Moves the remembered key from the settings file to the credential store. An unavailable store is
// only logged and Connect goes on; a settings file that cannot be written throws and ends it.
void Manager::storeRememberedKey(const std::string& key) {
    CredentialStore::Result r = credentials.writeKey(key);
    if (!r.available) {
        // The old CID stays where it is, so the key is not lost.
        WriteLog("Credential store not available: " + r.error);
        return;
    }
    // The file is flushed only when there was an old entry to remove, so later connects leave it
    // alone here.
    if (InstallerIni->hasKey("General", "CID")) {
        InstallerIni->removeKey("General", "CID");
        std::string error;
        if (!InstallerIni->flush(&error))
            throw std::runtime_error(error);
    }
}

// Wraps connectSteps with what must happen around it: options chosen once, worker state reset
// before, busy state cleared after.
void Manager::bConnectClick() {
    // The value -1 stands for an option that was not stored yet, so the options dialog comes
    // first. Without a confirmation nothing is connected.
    if (InstallerIni->readInteger("General", "InstallAIOnly", -1) == -1) {
        bOptionsClick(false);
        if (!OptionsConfirmed)
            return;
    }
    view.prepareForConnect();
    if (Connecting)
        return;

    // Jobs and byte counts of an earlier Connect must go before the scan fills the table again, or
    // old pending jobs would count in the new verdict.
    worker->CompletedBytes = 0;
    worker->setFollowRedirects(true);
    worker->Downloads.Reset();
    // Any standard exception of the steps ends here. LastStatus is added to the message, so the
    // SetStatus calls in connectSteps also tell where a failure happened.
    try {
        connectSteps();
    } catch (const std::exception& e) {
        view.ShowPrompt(pmAcknowledge, "CNC ERROR", std::string(e.what()) + " @ " + LastStatus,
                        "OK", "");
    }
    // Reached after success, early return and caught exception alike, which is why connectSteps
    // may return anywhere without resetting these two.
    Connecting = false;
    view.SetBusyCursor(false);
}

// Runs in dependency order: the key gives the EID, the EID opens the server commands, mirrors and
// locations give the addresses, and the catalog gives the products to scan. Offline, the login,
// mirror and locations steps are skipped and the catalog and manifests come from files.
void Manager::connectSteps() {
    const std::string key = Trim(view.keyText());
    if (key.empty()) {
        view.ShowPrompt(pmAcknowledge, "Customer Key",
                        "Please copy and paste your customer key from your delivery email into "
                        "the customer key box",
                        "OK", "");
        return;
    }
    Connecting = true;
    view.SetBusyCursor(true);
    EID = MakeEid(settings.EidPrefix, key);
    storeRememberedKey(key);
    const bool packaging = switches.CreateOffline;
    // The folder must exist before key.dat, the catalog and the manifests are saved into it below.
    if (packaging && !CreateFolder(folders.OfflineFolder()))
        throw std::runtime_error("Cannot create " + folders.OfflineFolder());

    if (OfflineMode) {
        view.showCustomer("Offline installation mode active");
    } else {
        SetStatus("Verifying identity");
        const std::string answer =
            FetchText(ServerCommandUrl(settings.ServerBaseUrl, EID, ServerCom::Login));
        const bool accepted = LoginAccepted(answer);
        if (accepted) {
            UserName = ResponseField("N", answer);
            UserEmail = ResponseField("E", answer);
            view.showCustomer("Logged in as " + UserName + " (" + UserEmail + ")");
        } else {
            // A refused login shows the server's answer as it came, and the run ends before
            // anything is scanned.
            view.showCustomer(answer);
        }
        SetStatus("");
        if (!accepted)
            return;
    }

    InstallSize = 0;
    ActualInstallSize = 0;
    // Offline the mirrors are not asked, so LocationStatus keeps what it held before.
    if (!OfflineMode && CheckMirrors() == "000")
        return;

    SetStatus("Phase 12A");
    if (packaging)
        saveOfflineFile("key.dat", key, 0600); // the customer key: the user's eyes only

    SetStatus("Phase 12C");
    // Stays empty offline. Every location code then reads as the base "XXX", which does no harm
    // because the scan needs the address offline only for the kind of file.
    IniText locations;
    if (!OfflineMode) {
        SetStatus("Downloading locations");
        locations =
            IniText(FetchText(ServerCommandUrl(settings.ServerBaseUrl, EID, ServerCom::Locations)));
        // Without a Mode the value is 0, which keeps packages on their primary Location.
        ServerMode = locations.readInt("Priority", "Mode", 0);
    }
    WriteLog("Server Mode: " + std::to_string(ServerMode));
    WriteLog("");

    SetStatus("Phase 12D");
    if (OfflineMode) {
        AllProducts = offlineFile("catalog.dat");
    } else {
        SetStatus("Downloading product catalog");
        WriteLog("Downloading product catalog...");
        AllProducts = FetchText(ServerCommandUrl(settings.ServerBaseUrl, EID, ServerCom::Catalog));
        // The text is saved as received, so an offline run parses the same catalog as this one.
        if (packaging)
            saveOfflineFile("catalog.dat", AllProducts);
    }

    const IniText catalog(AllProducts);
    ScanContext context;
    // These values are matched by position, so their order must follow the fields of ScanOptions;
    // a swapped pair of flags could go unnoticed.
    context.options = {
        switches.InstallAIOnly, switches.UsePL3, switches.InstallVST32, switches.InstallVST64,
        switches.InstallAAX,    packaging,       OfflineMode,           switches.InstallBetas};
    context.ServerMode = ServerMode;
    context.LocationStatus = LocationStatus;
    context.locations = locations;
    context.address = {settings.ServerBaseUrl, EID, settings.MirrorHostWords};
    // The callbacks capture locals of this call by reference, so context must not outlive it. An
    // unusable name gives an empty manifest: the product keeps its row but gets no jobs.
    context.manifestText = [&](const std::string& id) -> std::string {
        if (!IsPlainFileName(id)) {
            WriteLog("Ignoring manifest with an unusable name [" + id + "]");
            return {};
        }
        if (OfflineMode)
            return offlineFile(id + ".dat");
        std::string text = FetchText(
            ServerCommandUrl(settings.ServerBaseUrl, EID, ServerCom::Manifest, {{"MID", id}}));
        if (packaging)
            saveOfflineFile(id + ".dat", text);
        return text;
    };
    // The fallback -1 means not installed, and AddProductRow tests for exactly this value.
    context.installedVersion = [&](const std::string& package) -> std::int64_t {
        return InstallerIni->readInteger("Packages", package, -1);
    };
    context.status = [&](const std::string& text) { SetStatus(text); };

    // Rows of an earlier Connect give way to the new ones.
    view.removeProductRows();
    // Clearing the models as well keeps RowActionChanged and BulkClick from acting on a product
    // that the new catalog no longer has.
    for (RowModel& row : Products)
        row = RowModel{};
    ScanState state;

    SetStatus("Phase 13A");
    WriteLog("Scanning products...");
    std::vector<std::string> leftOut;
    const std::vector<std::string>& sections = catalog.sections();
    // The position in the catalog is also the row index and the jobs' ProductIndex. A section
    // without a row leaves a gap in Products instead of moving the later ones up.
    for (size_t i = 0; i < sections.size(); ++i) {
        SetStatus("Scanning product " + sections[i]);
        WriteLog("Scanning " + sections[i] + "...");
        RowModel row = AddProductRow(context, catalog, static_cast<int>(i), sections[i],
                                     worker->Downloads, state);
        // Gathered before the row test, because a product that found no place has a message but no
        // row.
        leftOut.insert(leftOut.end(), row.leftOut.begin(), row.leftOut.end());
        if (row.hasRow && i < Products.size()) {
            Products[i] = row;
            // Item 0 is the action AddProductRow has already applied to the jobs, so selection and
            // job states start out in agreement.
            selectedItem[i] = 0;
            view.addProductRow(static_cast<int>(i), row);
        }
    }
    InstallSize = state.InstallSize;
    updateInstallState();

    WriteLog("Scans completed.");
    view.showConnected(packaging, OfflineMode);

    SetStatus("Phase 14A");
    WriteLog("Updating package states.");
    // InstallSize is the sum over packages whose installed version differs, as found by the scan.
    // Later choices in the rows change ActualInstallSize and leave this figure alone.
    const std::string verdict = Verdict(worker->Downloads.CountPending(), InstallSize);
    SetStatus(verdict);
    worker->setLastAction(verdict);
    for (const std::string& line : leftOut)
        WriteLog(line);
    WriteLog("Connection tasks completed.");
    WriteLog("");
    if (!leftOut.empty()) {
        std::string text = "Not everything in your account fits into this manager's list:";
        for (const std::string& line : leftOut)
            text += "\n" + line;
        view.ShowPrompt(pmAcknowledge, "WARNING", text, "OK", "");
    }
}

// Must run after each change of job states, since both the size and the button depend on them.
void Manager::updateInstallState() {
    ActualInstallSize = worker->Downloads.ActualInstallSize();
    view.setInstallEnabled(worker->Downloads.HasRunnableJob());
}

// Carries a row's new selection into the job table. An index or item out of range, or a row
// without a selector, is ignored.
void Manager::RowActionChanged(int index, int item) {
    if (index < 0 || index >= ProductRowCount || !Products[index].hasSelector)
        return;
    const std::vector<std::string>& items = Products[index].items;
    if (item < 0 || item >= static_cast<int>(items.size()))
        return;
    selectedItem[index] = item;
    // No style in the result means the row keeps the look it has.
    if (std::optional<int> style = worker->Downloads.ApplyRowAction(index, items[item]))
        view.setRowStyle(index, *style);
    updateInstallState();
}

// Applies one action to all rows that offer it. Rows without a matching item keep their selection.
void Manager::BulkClick(BulkAction action) {
    for (int i = 0; i < ProductRowCount; ++i) {
        if (!Products[i].hasRow || !Products[i].hasSelector)
            continue;
        std::optional<std::size_t> pick = BulkPick(Products[i].items, action);
        // A row already on the picked item is passed over, so its jobs are not set again.
        if (!pick || static_cast<int>(*pick) == selectedItem[i])
            continue;
        // The view shows the choice first, then the same item goes through RowActionChanged to
        // reach the jobs and the totals.
        view.selectRowItem(i, static_cast<int>(*pick));
        RowActionChanged(i, static_cast<int>(*pick));
    }
}
