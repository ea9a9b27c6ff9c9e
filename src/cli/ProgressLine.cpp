/*
 * Builds progress lines and writes them, redrawn in place on a terminal or one below the other in
 * a log. The printer escapes a text, fits it to the current width where that is known, and
 * compares it with the last line written to decide whether to write at all. It remembers what it
 * drew between calls, so other output to the same screen has to wait for clear() or finish().
 */
#include "cli/ProgressLine.h"

#include "base/Clock.h"
#include "base/PrintableText.h"
#include "base/TextUtil.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

namespace pelorin::cli {

namespace {

// Lines of the same package closer together than this are left out when the
// output is not a terminal.
constexpr std::int64_t QuietMs = 1000;

std::string TwoDigits(std::int64_t n) {
    return (n < 10 ? "0" : "") + std::to_string(n);
}

// 3725 seconds give "1:02:05" and 65 give "1:05": the hours appear only when there are some.
std::string Duration(std::int64_t seconds) {
    const std::int64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    if (h > 0)
        return std::to_string(h) + ":" + TwoDigits(m) + ":" + TwoDigits(s);
    return std::to_string(m) + ":" + TwoDigits(s);
}

std::size_t Characters(std::string_view text) {
    // UTF-8: every byte but a continuation byte starts a character.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

} // namespace

std::string FitToColumns(const std::string& line, std::size_t columns) {
    if (columns == 0)
        return line;
    const std::size_t room = columns > 1 ? columns - 1 : 1;
    if (Characters(line) <= room)
        return line;
    const std::size_t split = line.find("  ");
    if (split != std::string::npos && split > 0) {
        // For example, "Vintage Kits  45%  0.27/0.59 MB" has 31 characters; 30 columns leave room
        // for 29, the figures take 19, so the name is shortened to 10.
        const std::string figures = line.substr(split);
        const std::size_t figureChars = Characters(figures);
        // One character of the name and its "…" at least.
        if (figureChars + 2 <= room)
            return base::Shortened(line.substr(0, split), room - figureChars) + figures;
    }
    // Reached when there is no name to shorten or the figures alone nearly fill the room.
    return base::Shortened(line, room);
}

std::string FormatProgressLine(const DownloadSample& sample, std::optional<int> runPercent) {
    const double percent = std::clamp(sample.percent, 0.0, 100.0);
    const double total = static_cast<double>(std::max<std::int64_t>(sample.totalBytes, 0));
    const double received = total * percent / 100.0;
    std::string line = sample.name + "  " + std::to_string(std::lround(percent)) + "%";
    line += "  " + base::FormatFixed(received / 1e6, 2) + "/" + base::FormatFixed(total / 1e6, 2) +
            " MB";
    line += "  " + std::to_string(std::max(sample.speedKBps, 0)) + " kB/s";
    if (sample.speedKBps > 0) {
        // At 45% of 590000 bytes and 850 kB/s, 324500 bytes are left, or 0.38 seconds; rounding up
        // shows 0:01, so the ETA reads 0:00 only when nothing is left.
        const double seconds = (total - received) / (double(sample.speedKBps) * 1000.0);
        line += "  ETA " + Duration(static_cast<std::int64_t>(std::ceil(seconds)));
    } else {
        line += "  ETA --:--";
    }
    if (runPercent)
        line += "  run " + std::to_string(std::clamp(*runPercent, 0, 100)) + "%";
    return line;
}

ProgressPrinter::ProgressPrinter(std::FILE* out, bool terminal, const base::Clock& clock,
                                 Columns columns)
    : out_(out), terminal_(terminal), clock_(clock), columns_(std::move(columns)) {}

void ProgressPrinter::progress(const std::string& package, const std::string& text) {
    // Package names come from the server: nothing in them may move the cursor.
    // On a terminal it is fitted to the width, escapes included.
    const std::string line = terminal_ && columns_
                                 ? FitToColumns(base::PrintableText(text), columns_())
                                 : base::PrintableText(text);
    const bool newPackage = package != package_;
    const std::int64_t now = clock_.nowMs();
    if (terminal_) {
        // After clear() the width is 0, so the same text is drawn again.
        if (!newPackage && line == shown_ && drawnWidth_ > 0)
            return;
        // The finished package's last line stays on the screen.
        if (newPackage && drawnWidth_ > 0)
            write("\n");
        std::string text = "\r" + line;
        if (line.size() < drawnWidth_ && !newPackage)
            text += std::string(drawnWidth_ - line.size(), ' ');
        write(text);
        // At least 1, even for an empty text, because 0 means that no line is drawn.
        drawnWidth_ = std::max<std::size_t>(line.size(), 1);
    } else {
        // A skipped update leaves shownAtMs_ alone, so the second counts from the last line
        // written and steady updates cannot hold the output back for good.
        if (!newPackage && (line == shown_ || now - shownAtMs_ < QuietMs))
            return;
        write(line + "\n");
    }
    package_ = package;
    shown_ = line;
    shownAtMs_ = now;
}

void ProgressPrinter::line(const std::string& text) {
    clear();
    write(base::PrintableLines(text) + "\n");
}

void ProgressPrinter::clear() {
    if (!terminal_ || drawnWidth_ == 0)
        return;
    write("\r" + std::string(drawnWidth_, ' ') + "\r");
    drawnWidth_ = 0;
    shown_.clear();
}

void ProgressPrinter::finish() {
    if (terminal_ && drawnWidth_ > 0)
        write("\n");
    // Width 0 keeps the next progress() from adding a second line break; forgetting the package
    // lets the next named one print at once in a log, even within the second.
    drawnWidth_ = 0;
    package_.clear();
    shown_.clear();
}

void ProgressPrinter::write(const std::string& text) {
    std::fputs(text.c_str(), out_);
    std::fflush(out_);
}

} // namespace pelorin::cli
