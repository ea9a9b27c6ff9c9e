/*
 * Runs the library move from the command line: it turns the picked path into the library's folder,
 * answers at once if that is the present one, and otherwise starts the move. A single callback
 * both draws the progress and passes Ctrl-C on, and the status the move ends with picks the
 * closing line and the exit code.
 */
#include "cli/LibraryCommand.h"

#include "app/library/LibraryFolder.h"
#include "app/library/LibraryMove.h"
#include "base/TextUtil.h"
#include "cli/CliSession.h"
#include "cli/InterruptGuard.h"
#include "cli/ProgressLine.h"

namespace pelorin::cli {

int MoveLibrary(app::LibraryMove& move, const std::string& picked, ProgressPrinter& printer) {
    const std::string to = app::LibraryFolderFor(picked);
    // A script may well say where the library belongs every time.
    if (!to.empty() && to == move.libraryFolder()) {
        printer.line("The library is in " + to + " already.");
        return ExitOk;
    }
    InterruptGuard interrupt;
    base::CancelToken cancel;
    const base::Status moved = move.run(
        to, cancel, [&](app::LibraryMovePhase phase, std::uint64_t done, std::uint64_t total) {
            // Ctrl-C is looked at here only, so it takes effect at the move's next progress report
            // and not between two of them.
            if (InterruptGuard::requested())
                cancel.cancel();
            const char* what = phase == app::LibraryMovePhase::Measuring   ? "Measuring"
                               : phase == app::LibraryMovePhase::Copying   ? "Copying"
                               : phase == app::LibraryMovePhase::Verifying ? "Checking the copy"
                                                                           : "Removing the old";
            printer.progress("library", std::string("Library: ") + what + "  " + base::MiB(done) +
                                            " of " + base::MiB(total));
        });
    // The progress line is ended before a verdict is printed; otherwise line() would wipe it from
    // the terminal.
    printer.finish();
    if (moved.ok()) {
        printer.line("Library moved to " + to + ".");
        return ExitOk;
    }
    if (moved.code() == base::ErrorCode::Cancelled) {
        printer.line("Library move cancelled; the library stays where it was.");
        return ExitFailed;
    }
    printer.line("Library not moved: " + moved.message());
    return moved.code() == base::ErrorCode::Refused ? ExitRefused : ExitFailed;
}

} // namespace pelorin::cli
