#pragma once

#include "base/Result.h"
#include "base/Sqlite.h"
#include "install/ledger/LedgerRecords.h"

#include <functional>
#include <string>
#include <vector>

namespace pelorin::install {

// The installed-file ledger ("ledger.sqlite" beside installer.ini): for every
// installed package version, the files it wrote with their entries, sizes,
// modes and SHA-256 digests, the files derived from them, the folders it
// created and the archives it staged for the elevated step.
//
// A package is recorded in one transaction, before its version goes into
// installer.ini; a version that never reached installer.ini is rolled back at
// the next start-up (reconcile), so the two always agree. Write-ahead
// logging keeps a reader (verify) from blocking the run.
class Ledger final {
  public:
    Ledger() = default;
    Ledger(const Ledger&) = delete;
    Ledger& operator=(const Ledger&) = delete;

    // Opens the ledger at path and makes its tables when they are missing.
    // ExistingOnly makes no file: a reader has nothing to read without one.
    [[nodiscard]] base::Status open(const std::string& path, base::SqliteDatabase::Open how);
    void close();
    [[nodiscard]] bool isOpen() const { return db_.isOpen(); }

    // Where record() may be stopped, for the tests of a crash on the way.
    enum class Step {
        Begun,       // the transaction is open, nothing written yet
        RowsWritten, // every row written, not yet committed
        Committed,
    };
    using Checkpoint = std::function<void(Step)>;

    // Records the package version, replacing the rows of any earlier record
    // of the package; a file another package recorded becomes this one's.
    // All or nothing.
    [[nodiscard]] base::Status record(const PackageFiles& files, const Checkpoint& checkpoint = {});
    // Records where the elevated step placed the bundles of an archive the
    // package staged (LedgerStaged::placedInto). A package that staged no such
    // archive is left as it is.
    [[nodiscard]] base::Status setPlacedInto(const std::string& package, const std::string& archive,
                                             const std::string& placedInto);
    // Forgets the files and folders at `path` below the root and inside it,
    // whichever package recorded them: a bundle that was taken away on
    // purpose (a user-level plug-in the system-wide one replaces).
    [[nodiscard]] base::Status forgetTree(const std::string& root, const std::string& path);
    // Forgets the package (uninstalled, or not recorded after all).
    [[nodiscard]] base::Status remove(const std::string& package);
    // Rolls back every version whose record in installer.ini is missing or
    // names another version (recordedVersion gives -1 for none). Returns the
    // names of the versions rolled back.
    [[nodiscard]] base::Result<std::vector<std::string>>
    reconcile(const std::function<int(const std::string& package)>& recordedVersion);

    [[nodiscard]] base::Result<std::vector<LedgerPackage>> packages();
    [[nodiscard]] base::Result<std::vector<LedgerFile>> files(std::int64_t packageId);
    [[nodiscard]] base::Result<std::vector<LedgerFolder>> folders(std::int64_t packageId);
    [[nodiscard]] base::Result<std::vector<LedgerStaged>> staged(std::int64_t packageId);

  private:
    [[nodiscard]] base::Status createTables();
    [[nodiscard]] base::Status writeRows(const PackageFiles& files);

    base::SqliteDatabase db_;
};

} // namespace pelorin::install
