// One installation run of one package file through the manager's worker: the
// download into the cache folder, then package installation into the product
// folder of a scratch home. Prints how long each phase took, the job's final
// state and the process's peak resident memory (bench/install-run.sh).
//
//   install-run --ca CA_FILE --home SCRATCH_HOME --size KB [--name NAME] [--sha256 HEX] URL
//
// NAME (the package name, the cache file's stem) defaults to the URL's file
// name without its extension. HEX, the manifest's SHA256, has the run hash
// the file as it arrives and check it. KB is the job's Size in kilobytes of 1000 bytes.
// The figures are printed as "key=value" lines:
//
//   download_ms  from posting the run until the transfer has ended
//   save_ms      from there until the package file is in the cache (its flush
//                to disk and the rename)
//   install_ms   from there until the job reads completed (unpacking, the
//                installed version written)
//   *_cpu_ms     user + system CPU time of the process in each phase
//   received     bytes in the cache file
//   state        the job's final dState (2 completed, 5 failed)
//   peak_rss_kib the process's peak resident set size
//
// Exits with 1 when the job did not complete, 2 on unusable arguments.

#include "app/Manager.h"
#include "base/Files.h"
#include "base/IniFile.h"
#include "base/Log.h"
#include "engine/worker/TbxDLThread.h"
#include "install/package/PackageInstaller.h"
#include "install/run/PackageRun.h"
#include "model/Folders.h"
#include "model/Switches.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <thread>

using namespace pelorin::base;
using namespace pelorin::model;
using namespace pelorin::engine;
using namespace pelorin::install;
using namespace pelorin::app;

namespace fs = std::filesystem;
using WallClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

struct Arguments {
    std::string caFile;
    std::string home;
    std::string name;
    std::string url;
    std::string sha256;
    long long sizeKb = 0;
};

std::optional<Arguments> Parse(int argc, char** argv) {
    Arguments a;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--ca" && hasValue)
            a.caFile = argv[++i];
        else if (arg == "--home" && hasValue)
            a.home = argv[++i];
        else if (arg == "--name" && hasValue)
            a.name = argv[++i];
        else if (arg == "--sha256" && hasValue)
            a.sha256 = argv[++i];
        else if (arg == "--size" && hasValue)
            a.sizeKb = std::atoll(argv[++i]);
        else if (a.url.empty() && !arg.starts_with("--"))
            a.url = arg;
        else
            return std::nullopt;
    }
    if (a.name.empty())
        a.name = fs::path(a.url).stem().string();
    if (a.caFile.empty() || a.home.empty() || a.url.empty() || a.name.empty() || a.sizeKb <= 0)
        return std::nullopt;
    return a;
}

// Time on every clock that matters here, taken at a phase boundary.
struct Mark {
    WallClock::time_point wall = WallClock::now();
    double cpuMs = 0;

    static Mark Now() {
        Mark m;
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
        m.cpuMs = ms(usage.ru_utime) + ms(usage.ru_stime);
        return m;
    }
};

double WallMs(const Mark& from, const Mark& to) {
    return std::chrono::duration<double, std::milli>(to.wall - from.wall).count();
}

} // namespace

int main(int argc, char** argv) {
    const std::optional<Arguments> args = Parse(argc, argv);
    if (!args) {
        std::fprintf(stderr, "usage: install-run --ca CA_FILE --home SCRATCH_HOME --size KB "
                             "[--name NAME] [--sha256 HEX] URL\n");
        return 2;
    }

    // The folders as the run start leaves them: the cache below the data folder.
    Folders folders = MakeFolders(args->home, "");
    folders.Cache = folders.Data + "/cache";
    for (const std::string& folder : {folders.Product, folders.Installer, folders.Cache}) {
        if (!CreateFolder(folder)) {
            std::fprintf(stderr, "cannot create %s\n", folder.c_str());
            return 2;
        }
    }
    const std::string cachePath = folders.Cache + "/" + args->name + ".bxp4";
    if (fs::exists(cachePath)) {
        // A cached package would be installed without any download.
        std::fprintf(stderr, "%s exists already; give an empty scratch home\n", cachePath.c_str());
        return 2;
    }

    // Opened like the manager's: the run writes and flushes a line per entry.
    Log log;
    if (!log.open(folders.Installer + "/log.txt")) {
        std::fprintf(stderr, "cannot open the log in %s\n", folders.Installer.c_str());
        return 2;
    }
    Switches switches;
    const bool offline = false;
    IniFile installerIni(folders.InstallerIniPath());
    PackageInstaller installer(folders, switches, installerIni, log);

    TbxDLThread worker{log, WorkerHttpSettings(args->caFile)};
    PackageRun run(installer, installerIni);
    worker.setRunEnvironment({&folders, &switches, &offline, &run});
    worker.start();
    worker.resetForConnect();

    std::vector<TbxDownload> jobs(1);
    TbxDownload& job = jobs[0];
    job.InUse = true;
    job.iState = IState::isRun;
    job.oiState = IState::isRun;
    job.dState = DState::dsPending;
    job.dName = args->name;
    job.ProductName = args->name;
    job.Target = "MAIN";
    job.Version = 1;
    job.Size = args->sizeKb;
    job.URL = args->url;
    job.SHA256 = args->sha256;
    job.HandleRedirect = true;

    // The phases are told apart by the job's state and by the cache file
    // appearing (the rename after the flush). A short poll keeps each mark
    // within a few milliseconds; the figures run to seconds.
    const Mark start = Mark::Now();
    std::optional<Mark> transferred;
    std::optional<Mark> saved;
    std::promise<RunResult> ended;
    std::future<RunResult> result = ended.get_future();
    worker.startRun(std::move(jobs), CancelToken(),
                    [&ended](RunResult r) { ended.set_value(std::move(r)); });
    while (result.wait_for(5ms) != std::future_status::ready) {
        const WorkerProgress p = worker.progress();
        if (!transferred && !p.dStates.empty() && p.dStates[0] == DState::dsInstalling)
            transferred = Mark::Now();
        if (transferred && !saved && fs::exists(cachePath))
            saved = Mark::Now();
    }
    const Mark end = Mark::Now();
    const RunResult ran = result.get();
    const DState state = ran.jobs.empty() ? DState::dsFailed : DState(ran.jobs[0].dState);

    // A phase that was never seen takes no time: the next one starts where
    // the last one seen ended.
    const Mark& downloadEnd = transferred ? *transferred : end;
    const Mark& saveEnd = saved ? *saved : downloadEnd;
    std::error_code ec;
    const auto received = fs::file_size(cachePath, ec);
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);

    std::printf("download_ms=%.1f\n", WallMs(start, downloadEnd));
    std::printf("save_ms=%.1f\n", WallMs(downloadEnd, saveEnd));
    std::printf("install_ms=%.1f\n", WallMs(saveEnd, end));
    std::printf("download_cpu_ms=%.1f\n", downloadEnd.cpuMs - start.cpuMs);
    std::printf("save_cpu_ms=%.1f\n", saveEnd.cpuMs - downloadEnd.cpuMs);
    std::printf("install_cpu_ms=%.1f\n", end.cpuMs - saveEnd.cpuMs);
    std::printf("received=%llu\n", ec ? 0ULL : static_cast<unsigned long long>(received));
    std::printf("state=%d\n", static_cast<int>(state));
    std::printf("peak_rss_kib=%ld\n", usage.ru_maxrss);
    if (state != DState::dsCompleted) {
        std::fprintf(stderr, "the job did not complete:%s\n", ran.errors.c_str());
        return 1;
    }
    return 0;
}
