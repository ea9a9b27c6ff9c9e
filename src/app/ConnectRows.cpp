// The rows a Connect leaves behind: the row selectors and bulk buttons that
// change their jobs, and what a cancelled Connect puts back.
#include "app/ConnectSequence.h"

#include "app/MainView.h"
#include "app/StatusLine.h"
#include "engine/TbxDLThread.h"

namespace pelorin::app {

// Keeps the product rows, the worker's jobs and the Install button in step. bConnectClick takes
// this snapshot before it resets the worker and the view, and hands it to restore when the steps
// end in ConnectCancelled. A choice in a row reaches the jobs through RowActionChanged, for a bulk
// button too, and updateInstallState then derives the size and the button from those jobs.
ConnectSequence::Before ConnectSequence::remember() const {
    Before b;
    b.EID = state_.EID;
    b.ServerMode = ServerMode_;
    b.UserName = UserName_;
    b.UserEmail = UserEmail_;
    b.AllProducts = AllProducts_;
    b.InstallSize = InstallSize_;
    b.ActualInstallSize = ActualInstallSize_;
    b.LocationStatus = LocationStatus_;
    b.Products = Products_;
    b.selectedItem = selectedItem_;
    b.rowStyle = rowStyle_;
    b.rowsUsable = rowsUsable_;
    b.connected = connected_;
    b.jobs = worker_.jobs().copySlots();
    b.status = status_.LastStatus();
    b.customer = status_.customer();
    b.lastAction = worker_.LastAction();
    return b;
}

void ConnectSequence::restore(const Before& b) {
    state_.EID = b.EID;
    ServerMode_ = b.ServerMode;
    UserName_ = b.UserName;
    UserEmail_ = b.UserEmail;
    AllProducts_ = b.AllProducts;
    InstallSize_ = b.InstallSize;
    LocationStatus_ = b.LocationStatus;
    Products_ = b.Products;
    selectedItem_ = b.selectedItem;
    rowStyle_ = b.rowStyle;
    rowsUsable_ = b.rowsUsable;
    connected_ = b.connected;
    // The slots go back before updateInstallState runs below, because it reads the size and the
    // button's state from them.
    worker_.jobs().restoreSlots(b.jobs);
    worker_.setLastAction(b.lastAction);

    view_.removeProductRows();
    bool anyRow = false;
    for (int i = 0; i < server::ProductRowCount; ++i) {
        if (!Products_[i].hasRow)
            continue;
        anyRow = true;
        view_.addProductRow(i, Products_[i]);
        if (Products_[i].hasSelector) {
            view_.selectRowItem(i, selectedItem_[i]);
            view_.setRowStyle(i, rowStyle_[i]);
        }
    }
    if (!anyRow)
        view_.restoreHome();
    if (!rowsUsable_)
        view_.disableRowSelectors();
    if (connected_)
        view_.showConnected(state_.switches.CreateOffline, state_.OfflineMode);
    updateInstallState();
    // updateInstallState has just overwritten this with the jobs' own figure, so the remembered
    // one has to come after it.
    ActualInstallSize_ = b.ActualInstallSize;
    status_.SetCustomer(b.customer);
    status_.SetStatus(b.status);
}

void ConnectSequence::updateInstallState() {
    ActualInstallSize_ = worker_.jobs().ActualInstallSize();
    view_.setInstallEnabled(worker_.jobs().HasRunnableJob());
}

// A choice is ignored while the rows are locked or when the row has no selector. The range tests
// stand before the array access, which relies on them.
void ConnectSequence::RowActionChanged(int index, int item) {
    if (!rowsUsable_ || index < 0 || index >= server::ProductRowCount ||
        !Products_[index].hasSelector)
        return;
    const std::vector<model::RowAction>& items = Products_[index].items;
    if (item < 0 || item >= static_cast<int>(items.size()))
        return;
    selectedItem_[index] = item;
    // Without a style in return the row keeps its look, but the selection stays recorded.
    if (std::optional<model::RowStyle> style = worker_.jobs().ApplyRowAction(index, items[item])) {
        rowStyle_[index] = *style;
        view_.setRowStyle(index, *style);
    }
    updateInstallState();
}

void ConnectSequence::BulkClick(model::BulkAction action) {
    if (!rowsUsable_)
        return;
    for (int i = 0; i < server::ProductRowCount; ++i) {
        if (!Products_[i].hasRow || !Products_[i].hasSelector)
            continue;
        std::optional<std::size_t> pick = model::BulkPick(Products_[i].items, action);
        // A row already on the pick is skipped: with item 2 selected and a pick of 2, its job is
        // not applied again.
        if (!pick || static_cast<int>(*pick) == selectedItem_[i])
            continue;
        view_.selectRowItem(i, static_cast<int>(*pick));
        RowActionChanged(i, static_cast<int>(*pick));
    }
}

// The jobs, selectedItem_ and rowsUsable_ keep their values here.
void ConnectSequence::forgetRows() {
    view_.removeProductRows();
    for (server::RowModel& row : Products_)
        row = server::RowModel{};
    connected_ = false;
}

} // namespace pelorin::app
