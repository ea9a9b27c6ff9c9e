/*
 * Compares installed files with the size, SHA-256 and mode in the ledger and reports the damage by
 * package. verify() selects the ledger packages that match the installed versions, flattens their
 * rows into one list of checks and lets several threads work through it by a shared counter. Once
 * all are joined, the calling thread gathers the damage, decides the outcome and sorts the
 * packages. A return before the checks carries a reason and leaves the outcome at its initial
 * value.
 */
#include "install/ledger/InstallationVerifier.h"

#include "base/UniqueFd.h"
#include "engine/download/Sha256.h"
#include "install/ledger/Ledger.h"
#include "install/ledger/LedgerRoots.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace pelorin::install {

namespace {

// Large reads keep the disk streaming; the page cache reads ahead besides.
constexpr std::size_t kReadBlock = 4u * 1024 * 1024;

// One file to check. file points into verify()'s rows, which must stay unchanged while checks
// exist; damage is written by the one worker that takes the entry.
struct Check {
    std::size_t package; // in the report's packages
    std::string path;
    const LedgerFile* file;
    std::optional<DamagedFile> damage;
};

// What is wrong with one file, if anything.
std::optional<DamagedFile> CheckFile(const std::string& path, const LedgerFile& expected,
                                     std::string& block) {
    // Changed is the default answer, so the early returns below need to set a problem only when it
    // is another one.
    DamagedFile damaged{path, FileProblem::Changed, expected.mode, 0};
    // O_NONBLOCK keeps a FIFO at the path from hanging the open; the S_ISREG test then rejects it.
    // O_NOFOLLOW covers the last path component only.
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        // A link where the file was (ELOOP) is not the file either.
        if (errno == ENOENT || errno == ENOTDIR)
            damaged.problem = FileProblem::Missing;
        return damaged;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return damaged;
    // A different size already proves a change and saves reading the file.
    if (static_cast<std::uint64_t>(st.st_size) != expected.size)
        return damaged;
#ifdef POSIX_FADV_SEQUENTIAL
    (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    engine::Sha256 hash;
    for (;;) {
        // block must not be empty: a read of zero bytes returns 0 and would look like the end of
        // the file.
        const ssize_t got = ::read(fd.get(), block.data(), block.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return damaged; // unreadable bytes are no intact file
        if (got == 0)
            break;
        hash.update(std::string_view(block.data(), static_cast<std::size_t>(got)));
    }
    if (hash.finishHex() != expected.sha256)
        return damaged;
    // Permission bits with setuid, setgid and sticky. Compared last, so WrongMode means the
    // content matched.
    const unsigned mode = static_cast<unsigned>(st.st_mode) & 07777;
    if (mode != expected.mode) {
        damaged.problem = FileProblem::WrongMode;
        damaged.actualMode = mode;
        return damaged;
    }
    return std::nullopt;
}

} // namespace

const char* FileProblemName(FileProblem problem) {
    switch (problem) {
    case FileProblem::Missing:
        return "missing";
    case FileProblem::Changed:
        return "changed";
    case FileProblem::WrongMode:
        return "mode";
    }
    // Reached only by a value outside the enumerators.
    return "changed";
}

std::string VerifyProgressText(std::size_t done, std::size_t total) {
    return "Verifying " + std::to_string(done) + " of " + std::to_string(total) + " files";
}

// Zero threads asks for the hardware's number, which may itself be reported as 0; at least one is
// used then.
InstallationVerifier::InstallationVerifier(const model::Folders& folders, unsigned threads)
    : folders_(folders),
      threads_(threads != 0 ? threads : std::max(1u, std::thread::hardware_concurrency())) {}

VerifyReport InstallationVerifier::verify(Ledger& ledger,
                                          const std::map<std::string, int>& installed,
                                          const std::vector<std::string>& products,
                                          const VerifyProgress& progress) const {
    VerifyReport report;
    base::Result<std::vector<LedgerPackage>> known = ledger.packages();
    if (!known.ok()) {
        report.reason = "the ledger cannot be read: " + known.message();
        return report;
    }
    // An empty set means no filter; duplicate products collapse.
    const std::set<std::string> wanted(products.begin(), products.end());
    std::set<std::string> found;
    // rows[i] belongs to report.packages[i]: both grow together here, and packages without rows
    // are appended only afterwards.
    std::vector<std::vector<LedgerFile>> rows;
    for (const LedgerPackage& p : known.value()) {
        if (!wanted.empty() && wanted.count(p.product) == 0)
            continue;
        // The start-up rolled back every version installer.ini does not
        // record; one that is gone from installer.ini since is not installed.
        auto record = installed.find(p.name);
        if (record == installed.end() || record->second != p.version)
            continue;
        base::Result<std::vector<LedgerFile>> files = ledger.files(p.id);
        if (!files.ok()) {
            report.reason = "the ledger cannot be read: " + files.message();
            // A partial list must not pass for the whole selection.
            report.packages.clear();
            return report;
        }
        found.insert(p.name);
        PackageVerdict verdict;
        verdict.product = p.product;
        verdict.package = p.name;
        verdict.version = p.version;
        verdict.files = files.value().size();
        report.packages.push_back(std::move(verdict));
        rows.push_back(std::move(files.value()));
    }
    for (const std::string& product : wanted)
        if (std::none_of(report.packages.begin(), report.packages.end(),
                         [&](const PackageVerdict& v) { return v.product == product; })) {
            report.reason = "the ledger records no installed package of " + product;
            return report;
        }
    // Without a choice of products, every installed package counts; one
    // installed before the ledger was kept cannot be vouched for.
    if (wanted.empty())
        for (const auto& [name, version] : installed)
            if (found.count(name) == 0) {
                PackageVerdict verdict;
                verdict.package = name;
                verdict.version = version;
                verdict.verifiable = false;
                report.packages.push_back(std::move(verdict));
            }
    // Only possible when no products were chosen and installed is empty; otherwise a package was
    // added or the function has returned.
    if (report.packages.empty()) {
        report.reason = "nothing is installed";
        return report;
    }

    std::vector<Check> checks;
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (const LedgerFile& f : rows[i]) {
            // An empty folder leaves the path empty as a mark for the worker; joined as usual, it
            // would name a file below "/".
            const std::string folder = LedgerRootFolder(folders_, f.root);
            checks.push_back(
                Check{i, folder.empty() ? std::string() : folder + "/" + f.path, &f, std::nullopt});
        }
    report.files = checks.size();

    // Hands each index to exactly one worker. With 3 checks and 2 workers, 0 to 2 are shared out,
    // and 3 and 4 end the workers.
    std::atomic<std::size_t> next{0};
    std::mutex progressLock; // one progress call at a time; guards done
    std::size_t done = 0;
    const auto work = [&] {
        std::string block(kReadBlock, '\0');
        for (;;) {
            const std::size_t at = next.fetch_add(1);
            if (at >= checks.size())
                return;
            Check& c = checks[at]; // this thread's alone
            if (c.path.empty())    // its root folder is unknown now (no previous-version data)
                c.damage = DamagedFile{c.file->root + ":" + c.file->path, FileProblem::Missing,
                                       c.file->mode, 0};
            else
                c.damage = CheckFile(c.path, *c.file, block);
            // Held during the callback, so counts arrive in order 1, 2, 3, but a slow callback
            // delays the other workers. The call may come on a pool thread.
            const std::lock_guard<std::mutex> lock(progressLock);
            ++done;
            if (progress)
                progress(done, checks.size());
        }
    };
    // No more workers than files: 8 threads and 3 files give 3. No files still gives 1, which
    // returns at once.
    const unsigned count = static_cast<unsigned>(
        std::min<std::size_t>(threads_, std::max<std::size_t>(1, checks.size())));
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread is a worker too.
    for (unsigned i = 1; i < count; ++i)
        pool.emplace_back(work);
    work();
    // The joins make the workers' results visible here, so the code below reads checks without a
    // lock.
    for (std::thread& t : pool)
        t.join();

    bool damaged = false;
    // Goes through checks in list order, so the damaged lists do not depend on thread timing.
    for (Check& c : checks)
        if (c.damage) {
            report.packages[c.package].damaged.push_back(std::move(*c.damage));
            damaged = true;
        }
    const bool unverifiable = std::any_of(report.packages.begin(), report.packages.end(),
                                          [](const PackageVerdict& v) { return !v.verifiable; });
    // Damage outranks missing rows: with both, the outcome is Damaged and no reason is set.
    if (damaged)
        report.outcome = VerifyOutcome::Damaged;
    else if (unverifiable) {
        report.outcome = VerifyOutcome::CouldNotVerify;
        report.reason = "the ledger has no rows for some installed packages";
    } else
        report.outcome = VerifyOutcome::Intact;
    // Must come after the damage is gathered, as Check::package is an index into the unsorted
    // list.
    std::stable_sort(report.packages.begin(), report.packages.end(),
                     [](const PackageVerdict& a, const PackageVerdict& b) {
                         return std::tie(a.product, a.package) < std::tie(b.product, b.package);
                     });
    return report;
}

} // namespace pelorin::install
