#pragma once

#include "ManagerUpdate.h"

#include "base/UniqueFd.h"

#include <array>
#include <atomic>
#include <chrono>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace devserver {

// How a mirror behaves: up; down (its status file answers "DOWN" and its files
// 503); or off (its port accepts no connections at all).
enum class MirrorState { Up, Down, Off };

// How every mirror lies about the files it serves (not its status file), to
// show that the manager never lets such a mirror fill the disk: an endless
// 200 body; a 206 that claims a file of 10^13 bytes and never ends; a 206
// for the range asked of a file of 2^50 bytes.
enum class MirrorLie { None, Endless, HugeRange, HugeTotal };

struct DevServerOptions {
    std::string contentDir;
    std::string stateDir;          // CA, server certificate and the settings file go here
    std::string confPath;          // empty: stateDir + "/pelorin-manager.conf"
    int port = 0;                  // 0: any free port; otherwise mirrors take port + 1 .. port + 3
    std::string accountPath = "/"; // folder of pl4_main.php, begins and ends with "/"
    unsigned rateKbps = 0;         // package download limit in KiB/s, 0: none
    // Every answer is held back this long after its request arrived, as by a
    // server far away; requests arriving together wait together.
    unsigned delayMs = 0;
    std::array<MirrorState, 3> mirrors{MirrorState::Up, MirrorState::Up, MirrorState::Up};
    MirrorLie lie = MirrorLie::None;
    // A certificate of one's own; when empty a local CA is made in stateDir.
    std::string certFile;
    std::string keyFile;
    std::string caFile;     // written as the manager's CaFile
    std::string systemRoot; // written as the manager's SystemRoot
    // The self-update: pm4mac.ver answers this version (empty: the content's
    // file), and the signature served beside the manager archive.
    std::string offeredVersion;
    ArchiveSignature archiveSignature = ArchiveSignature::Good;
    // Manifest identifiers whose COM=11 answers 500, as a broken server would.
    std::set<std::string> failedManifests;
};

// The vendor's side for one manager, on 127.0.0.1 only: the account script,
// the static content folder and a connectivity URL on one port, and three
// mirrors on ports of their own, each below the path /mirrorN/.
class DevServer final {
  public:
    DevServer(DevServerOptions options, std::ostream& log);
    ~DevServer();
    DevServer(const DevServer&) = delete;
    DevServer& operator=(const DevServer&) = delete;

    // Binds every port, writes the certificates and the manager's settings
    // file, makes or loads the update key, and starts serving. False with a
    // reason when anything fails.
    [[nodiscard]] bool start(std::string& error);
    void stop();

    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] int mirrorPort(int mirror) const { return mirrorPorts_.at(mirror); }
    [[nodiscard]] std::string rootUrl() const;             // https://127.0.0.1:port/
    [[nodiscard]] std::string mirrorUrl(int mirror) const; // its base URL, ends in "/"
    [[nodiscard]] const std::string& caFile() const { return caFile_; }
    [[nodiscard]] const std::string& confPath() const { return confPath_; }
    // Base64 of the public key the manager archive is signed with; empty
    // before start().
    [[nodiscard]] std::string updatePublicKey() const;

  private:
    bool setUpTls(std::string& error);
    bool setUpUpdate(std::string& error);
    bool bindAll(std::string& error);
    void routeMain(httplib::Server& server);
    void routeMirror(httplib::Server& server, int mirror);
    void delayAnswers(httplib::Server& server);
    void logRequests(httplib::Server& server, const std::string& name);
    [[nodiscard]] std::string serverBaseUrl() const;
    [[nodiscard]] std::map<std::string, std::string> placeholders() const;

    DevServerOptions options_;
    std::ostream& log_;
    std::mutex logMutex_; // request lines come from every listener's worker threads
    // Request lines carry times since this point: one monotonic clock for
    // every listener, so spans across the account server and the mirrors
    // can be read off the log.
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::string certFile_;
    std::string keyFile_;
    std::string caFile_;
    std::string confPath_;
    // Made before the listeners start, then only read by their threads.
    std::unique_ptr<const ManagerUpdate> update_;
    std::unique_ptr<httplib::Server> main_;
    std::array<std::unique_ptr<httplib::Server>, 3> mirrorServers_;
    std::array<int, 3> mirrorPorts_{};
    std::array<pelorin::base::UniqueFd, 3> reservedSockets_; // keep an "off" mirror's port unused
    int port_ = 0;
    std::vector<std::thread> threads_;
    // Set by stop(); throttled transfers check it so that stopping never waits
    // for a slow download to finish.
    std::atomic_bool stopping_{false};
};

} // namespace devserver
