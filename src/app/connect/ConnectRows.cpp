// The rows a Connect leaves behind: the row selectors and bulk buttons that
// change their jobs, and what a cancelled Connect puts back.
#include "app/connect/ConnectSequence.h"

#include "app/MainView.h"
#include "app/StatusLine.h"
#include "app/connect/RowSummary.h"
#include "engine/worker/TbxDLThread.h"
#include "model/JobTable.h"

namespace pelorin::app {

// Takes copies, not references, so that later changes to the rows, jobs and texts do not reach the
// snapshot. The values stand in the order of Before's members.
ConnectSequence::Before ConnectSequence::remember() const {
    return Before{kept_,
                  state_.EID,
                  jobs_.copySlots(),
                  status_.LastStatus(),
                  status_.customer(),
                  worker_.LastAction()};
}

// kept_ goes back first because drawRows draws from it. It also holds the install size, so that
// needs no recalculation after the jobs are restored.
void ConnectSequence::restore(const Before& b) {
    kept_ = b.kept;
    state_.EID = b.EID;
    jobs_.restoreSlots(b.jobs);
    worker_.setLastAction(b.lastAction);
    drawRows();
    status_.SetCustomer(b.customer);
    status_.SetStatus(b.status);
}

void ConnectSequence::drawRows() {
    view_.removeProductRows();
    bool anyRow = false;
    for (int i = 0; i < server::ProductRowCount; ++i) {
        const server::RowModel& row = kept_.Products[i];
        if (!row.hasRow)
            continue;
        anyRow = true;
        view_.addProductRow(i, row);
        if (row.hasSelector) {
            view_.selectRowItem(i, kept_.selectedItem[i]);
            view_.setRowStyle(i, kept_.rowStyle[i]);
        }
    }
    if (!anyRow)
        view_.restoreHome();
}

// The size in kept_ is a stored copy of the job table's total, so it has to be refreshed after
// each change to the jobs.
void ConnectSequence::updateInstallSize() {
    kept_.ActualInstallSize = jobs_.ActualInstallSize();
}

void ConnectSequence::RowActionChanged(int index, int item) {
    if (applyRowAction(index, item))
        showSelection();
}

void ConnectSequence::showSelection() {
    // The line Connect ended with follows the rows: what Start Installation
    // would fetch now. It stays the worker's last action, which the timer
    // draws.
    const std::string verdict = SelectionVerdict(jobs_, kept_.missing.size(), state_.OfflineMode);
    if (verdict == status_.LastStatus())
        return;
    status_.SetStatus(verdict);
    worker_.setLastAction(verdict);
}

bool ConnectSequence::applyRowAction(int index, int item) {
    if (index < 0 || index >= server::ProductRowCount || !kept_.Products[index].hasSelector)
        return false;
    const std::vector<model::RowAction>& items = kept_.Products[index].items;
    if (item < 0 || item >= static_cast<int>(items.size()))
        return false;
    kept_.selectedItem[index] = item;
    if (std::optional<model::RowStyle> style = jobs_.ApplyRowAction(index, items[item])) {
        kept_.rowStyle[index] = *style;
        view_.setRowStyle(index, *style);
    }
    updateInstallSize();
    return true;
}

void ConnectSequence::BulkClick(model::BulkAction action) {
    bool changed = false;
    for (int i = 0; i < server::ProductRowCount; ++i) {
        const server::RowModel& row = kept_.Products[i];
        if (!row.hasRow || !row.hasSelector)
            continue;
        std::optional<std::size_t> pick = model::BulkPick(row.items, action);
        if (!pick || static_cast<int>(*pick) == kept_.selectedItem[i])
            continue;
        view_.selectRowItem(i, static_cast<int>(*pick));
        changed = applyRowAction(i, static_cast<int>(*pick)) || changed;
    }
    if (changed)
        showSelection();
}

void ConnectSequence::forgetRows() {
    view_.removeProductRows();
    for (server::RowModel& row : kept_.Products)
        row = server::RowModel{};
    kept_.missing.clear();
    // The jobs were those of the rows: a Connect with the new options builds
    // both again, and nothing may install the old ones meanwhile.
    jobs_.Reset();
    // Brings the stored size in line with the job table just reset.
    updateInstallSize();
}

} // namespace pelorin::app
