#include "engine/download/RangedDownload.h"

#include "engine/download/RangeHosts.h"
#include "engine/download/RangeSession.h"
#include "engine/download/RangeTransfers.h"

namespace pelorin::engine {

std::string SourceLabel(const std::string& url) {
    std::size_t from = url.find("://");
    from = from == std::string::npos ? 0 : from + 3;
    std::size_t to = url.find_first_of("/?#", from);
    std::string authority =
        url.substr(from, to == std::string::npos ? std::string::npos : to - from);
    if (const std::size_t at = authority.rfind('@'); at != std::string::npos)
        authority = authority.substr(at + 1); // never a user name or password
    for (char& ch : authority)
        if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) > 0x7e)
            ch = '?';
    return authority.substr(0, 200);
}

struct RangedDownload::Connections {
    std::unique_ptr<RangeTransfers> transfers;
    RangeHosts hosts; // what the files before learned about each server
};

RangedDownload::RangedDownload(const HttpClientSettings& http, base::Log& log, RangedHooks hooks,
                               RangedOptions options)
    : http_(http), log_(log), hooks_(std::move(hooks)), options_(options) {}

RangedDownload::~RangedDownload() = default;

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

base::Result<RangedFetch>
RangedDownload::session(const std::string& name, const std::vector<DownloadSource>& sources,
                        const std::string& partPath, const std::string& sha256,
                        const TransferLimits& limits, std::optional<ByteRange> span) {
    if (sources.empty())
        return base::Failure{base::ErrorCode::Other, "no source for [" + name + "]"};
    if (!connections_) {
        auto made = std::make_unique<Connections>();
        made->transfers = RangeTransfers::Create(http_);
        if (!made->transfers)
            return base::Failure{base::ErrorCode::Other, "The HTTP client could not be created"};
        connections_ = std::move(made);
    }
    RangeSession one(*connections_->transfers, connections_->hosts, log_, hooks_, options_, name,
                     partPath, sha256, limits, span);
    return one.run(sources);
}

} // namespace pelorin::engine
