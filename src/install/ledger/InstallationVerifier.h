#pragma once

#include "install/ledger/LedgerRecords.h"
#include "model/Folders.h"

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace pelorin::install {

class Ledger;

enum class FileProblem { Missing, Changed, WrongMode };
[[nodiscard]] const char* FileProblemName(FileProblem problem); // "missing", "changed", "mode"

struct DamagedFile {
    std::string path; // absolute
    FileProblem problem = FileProblem::Changed;
    unsigned expectedMode = 0;
    unsigned actualMode = 0; // WrongMode only
};

struct PackageVerdict {
    std::string product; // empty when the ledger knows nothing of the package
    std::string package;
    int version = -1;
    bool verifiable = true; // false: installed, but the ledger has no rows for it
    std::size_t files = 0;
    std::vector<DamagedFile> damaged; // in the ledger's order
};

enum class VerifyOutcome { Intact, Damaged, CouldNotVerify };

struct VerifyReport {
    VerifyOutcome outcome = VerifyOutcome::CouldNotVerify;
    std::string reason;                   // CouldNotVerify: why
    std::vector<PackageVerdict> packages; // by product, then package
    std::size_t files = 0;
};

// Called with the files checked so far and their number, from the checking
// threads one call at a time.
using VerifyProgress = std::function<void(std::size_t done, std::size_t total)>;

// "Verifying K of N files".
[[nodiscard]] std::string VerifyProgressText(std::size_t done, std::size_t total);

// Checks the installed files against the ledger: each file is read once, in
// large blocks, on a small pool of threads (one per core), and hashed with
// SHA-256; a file whose size already differs is not read. A file is damaged
// when it is missing (or no longer a plain file), when its bytes changed, or
// when its permission bits differ.
class InstallationVerifier final {
  public:
    // threads: 0 for one per core.
    InstallationVerifier(const model::Folders& folders, unsigned threads = 0);

    // installed: installer.ini's records (package, version). products: only
    // these products (as the ledger names them), empty for all; then the
    // installed packages the ledger knows nothing of cannot be verified.
    [[nodiscard]] VerifyReport verify(Ledger& ledger, const std::map<std::string, int>& installed,
                                      const std::vector<std::string>& products,
                                      const VerifyProgress& progress = {}) const;

  private:
    const model::Folders& folders_;
    unsigned threads_;
};

} // namespace pelorin::install
