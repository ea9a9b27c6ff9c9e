/*
 * Stands in for the window and the credential store, so that core code runs without a screen or a
 * real key store. Calls from the core land in public fields, which a test reads afterwards; other
 * public fields, set beforehand, decide what prompts, dialogs and key reads give back. Some fields
 * keep a history in call order, while others hold just the latest value, so a test has to pick the
 * kind that fits its check.
 */
#pragma once

#include "app/ControlStates.h"
#include "app/MainView.h"
#include "app/run/RunView.h"
#include "server/ProductScan.h"

#include <map>
#include <optional>
#include <set>

#include <deque>
#include <functional>
#include <string>
#include <vector>

// A main window for core tests: records what the core shows and answers
// prompts from a queue (1 when the queue is empty).
class FakeView final : public pelorin::app::MainView, public pelorin::app::RunView {
  public:
    struct Prompt {
        pelorin::app::PromptMode mode;
        std::string header, text, first, second;
    };

    void showStatus(const std::string& text) override { statuses.push_back(text); }
    void showCustomer(const std::string& text) override { customer = text; }
    int ShowPrompt(pelorin::app::PromptMode mode, const std::string& header,
                   const std::string& text, const std::string& first,
                   const std::string& second) override {
        // Recorded before the callback runs, and the answer is taken after it, so onPrompt can
        // still push the answer for this very prompt. Its argument refers into prompts and is good
        // only until that vector grows.
        prompts.push_back({mode, header, text, first, second});
        if (onPrompt)
            onPrompt(prompts.back());
        if (answers.empty())
            return 1;
        // Answers go out front first: with {2, 0} queued, the first prompt returns 2, the second 0
        // and a third 1.
        int a = answers.front();
        answers.pop_front();
        return a;
    }
    void SetBusyCursor(bool on) override { busy = on; }
    void endProgram() override { ended = true; }
    std::string keyText() override { return key; }
    bool openInstallOptions(bool changeMode) override {
        optionsOpened.push_back(changeMode);
        // The callback runs only for a confirmed dialog; with confirmOptions false the opening is
        // still recorded, but nothing is stored.
        if (confirmOptions && onConfirmOptions)
            onConfirmOptions(changeMode);
        return confirmOptions;
    }
    void prepareForConnect() override { prepared = true; }
    // Empties rows alone; styles, selected and rowTexts keep what earlier calls put there.
    void removeProductRows() override { rows.clear(); }
    void addProductRow(int index, const pelorin::server::RowModel& row) override {
        rows[index] = row;
    }
    void setRowStyle(int index, pelorin::model::RowStyle style) override { styles[index] = style; }
    void selectRowItem(int index, int item) override { selected[index] = item; }
    void showControls(const pelorin::app::ControlStates& c) override {
        controls = c;
        installEnabled = c.install;
        // Filled by position, so this list must follow the member order of Buttons: the third
        // value, c.installGlow, lands in installGlow. A member added or moved there has to be
        // matched here, or bools end up in the wrong fields without a compile error.
        buttons = {c.connect,        c.connectGlow,         c.installGlow,
                   c.cancel,         c.uninstall,           c.options,
                   c.skipAllVisible, c.reinstallAllVisible, c.repairAllVisible};
    }
    void restoreHome() override { homeRestored = true; }
    void closeWindow() override { windowClosed = true; }
    void showBanner(const std::optional<std::string>& text) override { banner = text; }
    void showHomePicture(const std::string& path) override { homePictures.push_back(path); }

    // RunView
    void setCaptions(const pelorin::app::RunCaptions& c) override { captions = c; }
    void blinkHint() override { ++blinks; }
    void showRowProgress(int row, const std::optional<std::string>& text,
                         pelorin::model::RowStyle style) override {
        // Without a text the row keeps its earlier one, yet its style is still replaced and the
        // row still counts in runRows.
        if (text)
            rowTexts[row] = *text;
        styles[row] = style;
        runRows.insert(row);
    }
    void lockRowSelectors() override { selectorsLocked = true; }
    void setProgressBar(std::optional<int> percent) override {
        // progressBar takes the empty value too, while progressSeen collects numbers only: calls
        // with 10, nothing and 20 leave progressBar at 20 and progressSeen as {10, 20}.
        progressBar = percent;
        if (percent)
            progressSeen.push_back(*percent);
    }
    bool showLicence(const std::string& text) override {
        licenceTexts.push_back(text);
        return agreeToLicence;
    }

    std::vector<std::string> statuses;
    std::string customer;
    std::vector<Prompt> prompts;
    std::deque<int> answers;
    // Called as each prompt appears (before it is answered).
    std::function<void(const Prompt&)> onPrompt;
    bool busy = false;
    bool ended = false;
    std::string key;
    std::vector<bool> optionsOpened;
    bool confirmOptions = true;
    // What the dialog's OK stores, when a test needs it to.
    std::function<void(bool changeMode)> onConfirmOptions;
    bool prepared = false;
    std::map<int, pelorin::server::RowModel> rows;
    std::map<int, pelorin::model::RowStyle> styles;
    std::map<int, int> selected;
    pelorin::app::ControlStates controls; // as last drawn
    bool installEnabled = false;
    bool homeRestored = false;
    bool selectorsLocked = false;
    bool windowClosed = false;
    std::optional<std::string> banner;
    std::vector<std::string> homePictures;

    // The buttons as last drawn (a view on controls).
    struct Buttons {
        bool connect = false, connectGlow = false, installGlow = false, cancel = false;
        bool uninstall = false, options = false, skipAll = false, reinstallAll = false,
             repairAll = false;
    } buttons;
    pelorin::app::RunCaptions captions;
    int blinks = 0;
    std::map<int, std::string> rowTexts;
    // Rows that had at least one showRowProgress call, each held once however often it was
    // updated.
    std::set<int> runRows;
    std::optional<int> progressBar;
    std::vector<int> progressSeen;
    std::vector<std::string> licenceTexts;
    bool agreeToLicence = true;
};

// A credential store kept in memory; `available` false plays a machine
// without any store.
#include "app/CredentialStore.h"
class MemoryCredentialStore final : public pelorin::app::CredentialStore {
  public:
    pelorin::base::Result<std::optional<std::string>> readKey() override {
        if (!available)
            return unavailable();
        // An empty optional is a success that means no key is stored, which callers can tell apart
        // from the failure above. hasEntry decides this, not the content of entry.
        return hasEntry ? std::optional<std::string>(entry) : std::nullopt;
    }
    pelorin::base::Status writeKey(const std::string& key) override {
        if (!available)
            return unavailable();
        entry = key;
        hasEntry = true;
        return {};
    }
    // Forgets the entry whatever available says; the flag affects only the returned status.
    // Removing when nothing is stored succeeds as long as the store is available.
    pelorin::base::Status removeKey() override {
        hasEntry = false;
        entry.clear();
        return available ? pelorin::base::Status() : unavailable();
    }
    static pelorin::base::Status unavailable() {
        return pelorin::base::Status::Fail(pelorin::base::ErrorCode::Unavailable,
                                           "no store in this test");
    }
    bool available = true;
    bool hasEntry = false;
    std::string entry;
};
