#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace pelorin::model {

// Run selector codes of TbxDownload::iState (2 and negative values never occur).
enum class IState : int32_t { isRun = 0, isSkip = 1, isUpToDate = 3 };

// Progress codes of TbxDownload::dState. The benchmark prints a job's last
// code as its number.
enum class DState : int32_t {
    dsPending = 0,
    dsDownloading = 1,
    dsCompleted = 2,
    dsSkipped = 3,
    dsInstalling = 4,
    dsFailed = 5,
};

// A 32-bit job code that the worker writes during a run while the window's
// timer reads it, so every access is one atomic load or store. Copying loads
// the value: a job is handed to package installation as an independent copy.
// It converts to and from its code on purpose, so the record reads like a
// plain field.
template <class Code> class JobCode final {
  public:
    JobCode(Code value = Code{}) : value_(value) {}
    JobCode(const JobCode& other) : value_(other.load()) {}
    JobCode& operator=(const JobCode& other) {
        store(other.load());
        return *this;
    }
    JobCode& operator=(Code value) {
        store(value);
        return *this;
    }
    operator Code() const { return load(); }

    [[nodiscard]] Code load() const { return value_.load(std::memory_order_acquire); }
    void store(Code value) { value_.store(value, std::memory_order_release); }

  private:
    std::atomic<Code> value_;
};

// What a job's package still waits for before it may be recorded as
// installed: its files reach their place only through the elevated step at
// the end of the run (the staged plug-in and application archives).
enum class StagedRecord : std::uint8_t {
    None,
    Version,           // taken from the cache: [Packages] only
    VersionAndEdition, // downloaded in this run: [Packages] and [Edition]
};

// Another address of a job's package file: a mirror's copy of the same bytes.
struct PackageSource {
    std::string URL;
    bool HandleRedirect = false;
};

// One package job of the table Downloads.
//
// Threads: the window's table is written by the window's thread alone (at
// Connect, on row actions, and when a run's result comes back). A run gets a
// copy of the jobs, handed to the worker under its lock, and works on a table
// of its own: the worker writes dState, URL and Downloaded there, and the
// window's timer reads only that table's dState codes while it does (under
// the worker's progress lock, which does not cover the worker's writes), so
// the codes are atomic.
struct TbxDownload {
    int32_t ProductIndex = 0; // row 0..20 the package belongs to
    bool InUse = false;
    std::string URL;         // written by the worker during a run ("https://")
    int32_t Action = 0;      // carried only
    JobCode<IState> iState;  // written by the window; read by the worker and the timer
    JobCode<IState> oiState; // iState as Connect computed it, restored by UPDATE
    JobCode<DState> dState;  // written by the worker during a run; read by the timer
    int32_t dCompletion = 0;
    bool SoundsOnly = false; // ".bxp3" sound-only package file
    bool HandleRedirect = false;
    std::string dName;  // package name: cache file stem and installed-version key
    std::string Target; // package kind, "MAIN" by default
    int64_t Version = 0;
    std::string ProductName;
    std::string LegacyName; // carried only
    bool NoCache = false;
    bool oNoCache = false;
    int64_t Size = 0;       // kilobytes of 1000 bytes
    int64_t Downloaded = 0; // written by the worker during a run; nothing reads it
    bool Installed = false;
    std::string editionID;   // at most 255 characters
    std::string editionname; // at most 255 characters
    // SHA-256 of the package file from the manifest, lower case; empty when
    // the manifest gives none. Kept as given when it is not 64 hex digits:
    // the run fails such a job rather than skip the check.
    std::string SHA256;
    // SHA-256 of the package's entry sums ("NAME.bxp4.sums" beside the
    // package file), lower case; empty when the manifest names none. With it
    // an update fetches only the streams that changed since the cached
    // version.
    std::string EntrySums;
    // Copies of the file on the other mirrors that are up, fetched from
    // together with URL, piece by piece; only for a package with SHA256,
    // which proves the assembled file. Empty: URL alone.
    std::vector<PackageSource> OtherSources;
    // Written by the worker during a run, read and cleared by the window's
    // thread after it, in the copy the run's result brings back.
    StagedRecord awaitsElevatedStep = StagedRecord::None;
};

} // namespace pelorin::model
