#pragma once

#include "model/RowActions.h"
#include "model/TbxDownload.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::model {

// How a product row is drawn: neutral, done (green) or pending (red).
enum class RowStyle { Neutral = 0, Done = 1, Pending = 2 };

// The package file's name in the cache: ".bxp3" for a sounds-only job.
[[nodiscard]] std::string PackageFileName(const TbxDownload& job);

// The job table: 201 slots (0..200), occupied contiguously from slot 0; a run
// stops at the first slot not in use. It lives in the worker as Downloads.
class JobTable final {
  public:
    static constexpr std::size_t SlotCount = 201;

    JobTable();
    JobTable(const JobTable&) = delete;
    JobTable& operator=(const JobTable&) = delete;

    [[nodiscard]] TbxDownload& operator[](std::size_t slot) { return slots_.at(slot); }
    [[nodiscard]] const TbxDownload& operator[](std::size_t slot) const { return slots_.at(slot); }
    [[nodiscard]] static constexpr std::size_t size() { return SlotCount; }

    // Empties every slot: InUse, Installed and NoCache false, Size and
    // Downloaded 0. The other fields are overwritten when a slot is filled.
    void Reset();

    // Every slot as it stands, and back: a Connect that is cancelled leaves
    // the table of the Connect before it. Only while no run is active.
    [[nodiscard]] std::vector<TbxDownload> copySlots() const;
    void restoreSlots(const std::vector<TbxDownload>& slots);

    // Applies a row action to every job in use of the product row. Returns the
    // row's new style, or nothing when the row has no jobs and keeps its style.
    [[nodiscard]] std::optional<RowStyle> ApplyRowAction(int32_t productIndex, RowAction action);

    // Kilobytes of the jobs in use that take part in the next run.
    [[nodiscard]] int64_t ActualInstallSize() const;
    // At least one job in use would run: Start Installation is enabled.
    [[nodiscard]] bool HasRunnableJob() const;
    // Jobs in use, not Installed, whose iState is isRun or isSkip: when there
    // is any, Connect reports new files.
    [[nodiscard]] int CountPending() const;

  private:
    std::array<TbxDownload, SlotCount> slots_;
};

} // namespace pelorin::model
