#pragma once

#include "base/Fwd.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

namespace pelorin::cli {

// What one look at the worker shows of the package being downloaded.
struct DownloadSample {
    std::string name; // the package's name as the manifest gives it
    std::int64_t totalBytes = 0;
    double percent = 0;
    std::int32_t speedKBps = 0; // kilobytes (1000 bytes) per second
};

// "Vintage Kits (Sounds)  45%  0.27/0.59 MB  850 kB/s  ETA 0:01  run 38%";
// the ETA reads "--:--" while nothing arrives.
// runPercent: of everything the run downloads, when it downloads anything.
[[nodiscard]] std::string FormatProgressLine(const DownloadSample& sample,
                                             std::optional<int> runPercent = std::nullopt);

// The progress line fitted into a terminal of that many columns: its name
// (the part before the first two spaces) is shortened with "…" as far as
// that takes it, then the line's end is cut. The last column stays free, so
// the terminal never wraps the line and "\r" returns to its start. 0 columns:
// the line as it is.
[[nodiscard]] std::string FitToColumns(const std::string& line, std::size_t columns);

// Writes the run's output: progress lines of the download in progress and
// lines that stay (a product's news). On a terminal the progress line is
// redrawn in place; elsewhere (a log file, a pipe) each update is a line of
// its own, at most one a second for the same package, so that logs of long
// downloads stay readable.
class ProgressPrinter final {
  public:
    // The terminal's width in columns as it is now (it may change while the
    // run goes on); 0 or none: not known, lines are not fitted.
    using Columns = std::function<std::size_t()>;

    ProgressPrinter(std::FILE* out, bool terminal, const base::Clock& clock, Columns columns = {});

    // package: which download the line is about; a new one starts a new line.
    // Both texts are shown escaped (PrintableText).
    void progress(const std::string& package, const std::string& line);
    // An in-place progress line is cleared first; the next progress() draws it again.
    void line(const std::string& text);
    // Clears an in-place progress line, so that another stream (the messages)
    // can write to the same screen.
    void clear();
    // Ends an in-place progress line, so what follows starts on a line of its own.
    void finish();

  private:
    void write(const std::string& text);

    std::FILE* out_;
    const bool terminal_;
    const base::Clock& clock_;
    Columns columns_;
    std::string package_;        // of the last progress line
    std::string shown_;          // the last progress line written
    std::size_t drawnWidth_ = 0; // terminal: width of the line drawn in place, 0 for none
    std::int64_t shownAtMs_ = 0;
};

} // namespace pelorin::cli
