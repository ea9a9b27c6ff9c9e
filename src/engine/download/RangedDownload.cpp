#include "engine/download/RangedDownload.h"

#include "engine/download/RangeHosts.h"
#include "engine/download/RangeSession.h"
#include "engine/download/RangeTransfers.h"

#include <algorithm>

namespace pelorin::engine {

// Takes the part between the scheme and the first slash, question mark or hash; without a scheme
// it starts at the beginning. "name:word@host:8080/pkg" gives "host:8080".
std::string SourceLabel(const std::string& url) {
    std::size_t from = url.find("://");
    from = from == std::string::npos ? 0 : from + 3;
    std::size_t to = url.find_first_of("/?#", from);
    std::string authority =
        url.substr(from, to == std::string::npos ? std::string::npos : to - from);
    // The last @ is the one that counts, so an @ inside the password is cut off too.
    if (const std::size_t at = authority.rfind('@'); at != std::string::npos)
        authority = authority.substr(at + 1); // never a user name or password
    // Works byte by byte: a letter of two bytes in UTF-8 becomes two question marks.
    for (char& ch : authority)
        if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) > 0x7e)
            ch = '?';
    return authority.substr(0, 200);
}

namespace {

struct NextFile {
    std::string name;
    std::vector<DownloadSource> sources;
    std::string partPath;
    std::string sha256;
    TransferLimits limits;

    [[nodiscard]] bool is(const std::string& otherName,
                          const std::vector<DownloadSource>& otherSources,
                          const std::string& otherPart, const std::string& otherSha) const {
        return name == otherName && partPath == otherPart && sha256 == otherSha &&
               std::equal(sources.begin(), sources.end(), otherSources.begin(), otherSources.end(),
                          [](const DownloadSource& a, const DownloadSource& b) {
                              return a.url == b.url && a.followRedirects == b.followRedirects;
                          });
    }
};

} // namespace

struct RangedDownload::Connections final : RangeBeside {
    explicit Connections(RangedDownload& download) : owner(download) {}
    ~Connections() { stopEarly(); }
    Connections(const Connections&) = delete;
    Connections& operator=(const Connections&) = delete;

    // The next file starts as soon as every byte the one in progress lacks
    // is on its way; it takes only the connections that one leaves free.
    void round(bool tail) override {
        // Past the servers a run keeps, the next file starts on its own, once
        // every connection is idle, and forgets them.
        if (!early && tail && next && !hosts.full()) {
            auto started = std::make_unique<RangeSession>(
                *transfers, hosts, owner.log_, owner.hooks_, owner.options_, next->name,
                next->partPath, next->sha256, next->limits, std::nullopt, true);
            // One that cannot start is left to its own run, which meets the
            // same failure and reports it.
            if (started->begin(next->sources).ok()) {
                early = std::move(started);
                earlyFile = std::move(next);
            }
            next.reset();
        }
        if (early)
            early->roundBeside();
    }
    void afterRound() override {
        if (early)
            early->afterRoundBeside();
    }
    void stopEarly() {
        if (early)
            early->halt();
        early.reset();
        earlyFile.reset();
    }

    RangedDownload& owner;
    std::unique_ptr<RangeTransfers> transfers;
    RangeHosts hosts;             // what the files before learned about each server
    std::optional<NextFile> next; // named, not started
    // Started beside the file in progress, and the file it is.
    std::unique_ptr<RangeSession> early;
    std::optional<NextFile> earlyFile;
};

RangedDownload::RangedDownload(const HttpClientSettings& http, base::Log& log, RangedHooks hooks,
                               RangedOptions options)
    : http_(http), log_(log), hooks_(std::move(hooks)), options_(options) {}

// Connections is complete only here, and unique_ptr needs that to delete it.
RangedDownload::~RangedDownload() = default;

void RangedDownload::expectNext(const std::string& name, const std::vector<DownloadSource>& sources,
                                const std::string& partPath, const std::string& sha256,
                                const TransferLimits& limits) {
    if (sources.empty() || !made())
        return;
    Connections& c = *connections_;
    if (c.earlyFile && c.earlyFile->is(name, sources, partPath, sha256))
        return; // under way already
    c.next = NextFile{name, sources, partPath, sha256, limits};
}

void RangedDownload::stopNext() {
    if (connections_)
        connections_->stopEarly();
}

base::Result<RangedFetch> RangedDownload::run(const std::string& name,
                                              const std::vector<DownloadSource>& sources,
                                              const std::string& partPath,
                                              const std::string& sha256,
                                              const TransferLimits& limits) {
    return session(name, sources, partPath, sha256, limits, std::nullopt);
}

base::Result<RangedFetch> RangedDownload::runSpan(const std::string& name,
                                                  const std::vector<DownloadSource>& sources,
                                                  const std::string& partPath, ByteRange span,
                                                  const TransferLimits& limits) {
    return session(name, sources, partPath, "", limits, span);
}

bool RangedDownload::made() {
    if (!connections_) {
        auto made = std::make_unique<Connections>(*this);
        made->transfers = RangeTransfers::Create(http_);
        if (!made->transfers)
            return false;
        connections_ = std::move(made);
    }
    return true;
}

base::Result<RangedFetch>
RangedDownload::session(const std::string& name, const std::vector<DownloadSource>& sources,
                        const std::string& partPath, const std::string& sha256,
                        const TransferLimits& limits, std::optional<ByteRange> span) {
    if (sources.empty())
        return base::Failure{base::ErrorCode::Other, "no source for [" + name + "]"};
    if (!made())
        return base::Failure{base::ErrorCode::Other, "The HTTP client could not be created"};
    Connections& c = *connections_;
    if (!span && c.next && c.next->is(name, sources, partPath, sha256))
        c.next.reset(); // it is this one now
    std::unique_ptr<RangeSession> one;
    if (!span && c.early && c.earlyFile->is(name, sources, partPath, sha256)) {
        // Its first ranges are in flight: it goes on with them.
        one = std::move(c.early);
        c.earlyFile.reset();
        one->adopt();
    } else {
        c.stopEarly();
        one = std::make_unique<RangeSession>(*c.transfers, c.hosts, log_, hooks_, options_, name,
                                             partPath, sha256, limits, span);
        if (base::Status begun = one->begin(sources); !begun.ok())
            return begun.failure();
    }
    base::Result<RangedFetch> fetched = one->drive(span ? nullptr : &c);
    // The caller does not go on to the next file, or fetches this one whole.
    if (!fetched.ok() || fetched.value().wholeFileOnly)
        c.stopEarly();
    else if (c.early)
        c.early->launch();
    return fetched;
}

} // namespace pelorin::engine
