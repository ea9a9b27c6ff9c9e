/*
 * Pins the exact text of download progress, from single figures up to the characters a printer
 * sends to a stream. Two table-driven suites cover the pure steps: a sample becomes a line, and a
 * line is cut to a width. The printer tests then feed ready-made lines to a ProgressPrinter that
 * writes into an in-memory stream under a hand-set clock, and compare the whole output, carriage
 * returns and line breaks included. The last test checks the width reported for a plain file and
 * changes the process's COLUMNS variable while it runs.
 */
#include "cli/ProgressLine.h"
#include "cli/TerminalColumns.h"

#include "ManualClock.h"
#include "ParamName.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace pelorin::cli;

namespace {

// The sample's values stand in the order package name, size in bytes, percent done and speed in
// kB/s, with 1 MB counted as 1,000,000 bytes.
struct LineCase {
    const char* name;
    DownloadSample sample;
    std::string expected;
};

class FormatProgressLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(FormatProgressLineTest, ShowsPercentMegabytesSpeedAndTimeLeft) {
    EXPECT_EQ(FormatProgressLine(GetParam().sample), GetParam().expected);
}

// The time left is the remaining bytes over the speed: 50% of 2,000,000 leaves 1,000,000 bytes,
// which take 2 s at 500 kB/s. At 900 kB/s a whole 1,000,000 needs 1.11 s and shows as 0:02. In the
// "hours" row 3,600,000,000 bytes at 100 kB/s make 36,000 s. A speed of 0 has no time left to
// compute and shows dashes, and 103.4 is held to 100 so that the megabytes do not pass the total.
INSTANTIATE_TEST_SUITE_P(
    Samples, FormatProgressLineTest,
    testing::Values(LineCase{"half way",
                             {"Kits", 2'000'000, 50, 500},
                             "Kits  50%  1.00/2.00 MB  500 kB/s  ETA 0:02"},
                    // A second and a bit left is two seconds, never "0:00" before the end.
                    LineCase{"time left rounds up",
                             {"Kits", 1'000'000, 0, 900},
                             "Kits  0%  0.00/1.00 MB  900 kB/s  ETA 0:02"},
                    LineCase{"hours",
                             {"Sounds", 4'000'000'000, 10, 100},
                             "Sounds  10%  400.00/4000.00 MB  100 kB/s  ETA 10:00:00"},
                    LineCase{"nothing arriving",
                             {"Kits", 1'000'000, 30, 0},
                             "Kits  30%  0.30/1.00 MB  0 kB/s  ETA --:--"},
                    // The worker's figure can pass 100 on a file larger than announced.
                    LineCase{"percent past the end",
                             {"Kits", 1'000'000, 103.4, 10},
                             "Kits  100%  1.00/1.00 MB  10 kB/s  ETA 0:00"}),
    RowNames([](const LineCase& c) { return c.name; }));

TEST(FormatProgressLine, EndsWithTheRunsPercentageWhenTheRunDownloadsAnything) {
    EXPECT_EQ(FormatProgressLine({"Kits", 2'000'000, 50, 500}, 38),
              "Kits  50%  1.00/2.00 MB  500 kB/s  ETA 0:02  run 38%");
}

// A width of 0 columns stands for an unknown width and leaves the line whole.
struct FitCase {
    const char* name;
    std::string line;
    std::size_t columns;
    std::string expected;
};

class FitToColumnsTest : public testing::TestWithParam<FitCase> {};

TEST_P(FitToColumnsTest, LeavesTheLastColumnFreeAndShortensTheNameFirst) {
    EXPECT_EQ(FitToColumns(GetParam().line, GetParam().columns), GetParam().expected);
}

// One column stays free, so a width of 9 allows 8 characters: "Kits  50%" has 9 and loses two
// letters to one ellipsis. At width 25 the figures and the gap before them take 19 of the 24
// usable characters, which leaves four letters and the ellipsis for the name. The first double
// space ends the name; where there is none, or the figures do not fit anyway, the end of the line
// is cut instead.
INSTANTIATE_TEST_SUITE_P(
    Widths, FitToColumnsTest,
    testing::Values(FitCase{"unknown width", "Vintage Kits  50%  1.00/2.00 MB", 0,
                            "Vintage Kits  50%  1.00/2.00 MB"},
                    FitCase{"fits with a column to spare", "Kits  50%", 10, "Kits  50%"},
                    FitCase{"exactly the width is one too many", "Kits  50%", 9, "Ki\u2026  50%"},
                    FitCase{"name shortened, figures whole", "Vintage Kits  50%  1.00/2.00 MB", 25,
                            "Vint\u2026  50%  1.00/2.00 MB"},
                    // Characters count, not bytes: a name in another script is
                    // cut between its characters.
                    FitCase{"name of several bytes per character",
                            "\u00c9chantillons \u00e9t\u00e9  5%", 12, "\u00c9chant\u2026  5%"},
                    FitCase{"figures alone too wide", "Kits  50%  1.00/2.00 MB", 8, "Kits  \u2026"},
                    FitCase{"no name part", "Retrying in 5 s", 8, "Retryi\u2026"}),
    RowNames([](const FitCase& c) { return c.name; }));

// The printer's output, collected in memory.
class Output {
  public:
    // The stream stores its buffer and length through these two addresses. file_ is declared last
    // so that the initial values of buffer_ and size_ are set before the stream is opened, not
    // written over it afterwards.
    Output() : file_(open_memstream(&buffer_, &size_)) {}
    ~Output() {
        // Closing may still write to the buffer, so it comes before the free; the stream leaves
        // the buffer for its user to release.
        std::fclose(file_);
        std::free(buffer_);
    }
    std::FILE* file() { return file_; }
    std::string text() {
        // buffer_ and size_ are only up to date after a flush. The length is passed on so that a
        // zero byte in the output would not end the text early.
        std::fflush(file_);
        return std::string(buffer_, size_);
    }

  private:
    char* buffer_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* file_;
};

// The clock counts milliseconds. The update at 400 is dropped, while the one at 1000 is exactly a
// second after the first and is written. B appears at that same moment because the wait applies to
// each package. At 2500 the wait is over, but the text has not changed. A call to line() is
// written whatever the clock says.
TEST(ProgressPrinter, ElsewhereWritesAtMostOneLineASecondPerPackage) {
    Output out;
    ManualClock clock;
    ProgressPrinter printer(out.file(), false, clock);
    printer.progress("A", "A 1%");
    clock.now = 400;
    printer.progress("A", "A 2%"); // too soon
    clock.now = 1000;
    printer.progress("A", "A 3%");
    printer.progress("B", "B 1%"); // a new package is shown at once
    clock.now = 2500;
    printer.progress("B", "B 1%"); // nothing new
    printer.line("Kits: Completed");
    EXPECT_EQ(out.text(), "A 1%\nA 3%\nB 1%\nKits: Completed\n");
}

// Each draw starts with a carriage return and pads to the length of the text it covers: "A 9" gets
// two spaces to hide the five characters of "A 10%". A change of package first ends the old line
// with a line break. line() blanks the four characters of "B 1%" and writes over them, so the next
// draw needs no line break before it.
TEST(ProgressPrinter, OnATerminalRedrawsInPlaceAndKeepsEachPackagesLastLine) {
    Output out;
    ManualClock clock;
    ProgressPrinter printer(out.file(), true, clock);
    printer.progress("A", "A 10%");
    printer.progress("A", "A 9"); // shorter: the rest is blanked
    printer.progress("B", "B 1%");
    printer.line("B: Failed"); // the progress line gives way
    printer.progress("B", "B 2%");
    printer.finish();
    EXPECT_EQ(out.text(), "\rA 10%"
                          "\rA 9  "
                          "\n\rB 1%"
                          "\r    \rB: Failed\n"
                          "\rB 2%"
                          "\n");
}

// calls drives a fresh printer, and expected is everything it wrote, byte for byte.
struct PrinterCase {
    const char* name;
    bool terminal;
    std::function<void(ProgressPrinter&)> calls;
    std::string expected;
};

class PrinterOutput : public testing::TestWithParam<PrinterCase> {};

// When a line break ends the progress line, and when it is drawn again.
TEST_P(PrinterOutput, WritesExactly) {
    Output out;
    ManualClock clock;
    ProgressPrinter printer(out.file(), GetParam().terminal, clock);
    GetParam().calls(printer);
    EXPECT_EQ(out.text(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, PrinterOutput,
    testing::Values(PrinterCase{"FinishOnATerminalWithNothingDrawn", true,
                                [](ProgressPrinter& p) { p.finish(); }, ""},
                    PrinterCase{"FinishAfterTheLineGaveWay", true,
                                [](ProgressPrinter& p) {
                                    p.progress("A", "A 1%");
                                    // This wipes the progress line and ends its own line, so
                                    // finish() finds nothing drawn and adds no second line break.
                                    p.line("A: Completed");
                                    p.finish();
                                },
                                "\rA 1%\r    \rA: Completed\n"},
                    PrinterCase{"FinishElsewhere", false,
                                [](ProgressPrinter& p) {
                                    // Away from a terminal the update already ends in a line
                                    // break, which leaves finish() nothing to close.
                                    p.progress("A", "A 1%");
                                    p.finish();
                                },
                                "A 1%\n"},
                    PrinterCase{"SameTextSamePackageIsNotRedrawn", true,
                                [](ProgressPrinter& p) {
                                    p.progress("A", "50%");
                                    p.progress("A", "50%");
                                },
                                "\r50%"},
                    PrinterCase{"SameTextOfAnotherPackageIsDrawnOnANewLine", true,
                                [](ProgressPrinter& p) {
                                    p.progress("A", "50%");
                                    // The text alone does not decide whether to redraw: a
                                    // different package with the same "50%" still gets its own
                                    // line.
                                    p.progress("B", "50%");
                                },
                                "\r50%\n\r50%"},
                    PrinterCase{"ChangedTextIsRedrawn", true,
                                [](ProgressPrinter& p) {
                                    p.progress("A", "50%");
                                    p.progress("A", "51%");
                                },
                                "\r50%\r51%"},
                    // Names and news come from the server: a terminal acts on none of it.
                    PrinterCase{"ControlCharactersAreShownEscaped", true,
                                [](ProgressPrinter& p) {
                                    // The escaped form is 30 characters long, since each control
                                    // byte becomes four, and the blanking that follows covers
                                    // those 30, not the shorter raw text.
                                    p.progress("A", "Kits\x1B]0;owned\x07\x1B[2J 5%");
                                    // The length of 16 is needed because a constructor without it
                                    // would stop at the zero byte after "Kits".
                                    p.line(std::string("Kits\0: Failed\rOK", 16));
                                },
                                "\rKits\\x1B]0;owned\\x07\\x1B[2J 5%"
                                "\r                              "
                                "\rKits\\x00: Failed\\x0DOK\n"}),
    RowNames([](const PrinterCase& c) { return c.name; }));

TEST(ProgressPrinter, OnATerminalFitsEachDrawToTheWidthOfTheMoment) {
    Output out;
    ManualClock clock;
    std::size_t columns = 12;
    // The printer asks for the width at each draw, through a reference, so columns has to outlive
    // it. At 12 the text is cut to 11 characters; at 0 all 16 are drawn, which covers the old text
    // without padding.
    ProgressPrinter printer(out.file(), true, clock, [&columns] { return columns; });
    printer.progress("A", "Vintage Kits  5%");
    columns = 0; // the width is no longer known: nothing is cut
    printer.progress("A", "Vintage Kits  6%");
    printer.finish();
    EXPECT_EQ(out.text(), "\rVintag\u2026  5%\rVintage Kits  6%\n");
}

// Output that is no terminal has no width of its own: COLUMNS tells, when it
// is a width at all.
TEST(TerminalColumns, ElsewhereTheEnvironmentsColumnsCount) {
    std::FILE* file = std::tmpfile();
    // Stops the test before COLUMNS is touched, so there is nothing to restore.
    ASSERT_NE(file, nullptr);
    const char* before = std::getenv("COLUMNS");
    // Copied now because setenv may invalidate the pointer that getenv returned.
    const std::string kept = before ? before : "";
    // Only a plain number within range counts. Trailing letters as in "80x" spoil the whole value,
    // and 99999 is refused, not lowered to a limit.
    const std::vector<std::pair<const char*, std::size_t>> cases{
        {"57", 57}, {"0", 0}, {"abc", 0}, {"80x", 0}, {"", 0}, {"99999", 0}};
    for (const auto& [columns, expected] : cases) {
        ::setenv("COLUMNS", columns, 1);
        // A failed check must not leave the test here, or the old COLUMNS would not be put back.
        EXPECT_EQ(TerminalColumns(::fileno(file)), expected) << columns;
    }
    ::unsetenv("COLUMNS");
    EXPECT_EQ(TerminalColumns(::fileno(file)), 0u);
    // A variable that was not set before stays unset.
    if (before)
        ::setenv("COLUMNS", kept.c_str(), 1);
    std::fclose(file);
}

} // namespace
