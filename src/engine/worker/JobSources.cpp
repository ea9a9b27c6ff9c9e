/*
 * Lists a job's download addresses, each passed through ToHttps with its own redirect flag; the
 * job's own address makes the list never empty.
 */
#include "engine/worker/JobSources.h"

#include "engine/http/HttpClient.h"
#include "model/TbxDownload.h"

namespace pelorin::engine {

std::vector<DownloadSource> SourcesOf(const model::TbxDownload& job) {
    std::vector<DownloadSource> sources{{ToHttps(job.URL), job.HandleRedirect}};
    for (const model::PackageSource& other : job.OtherSources)
        sources.push_back({ToHttps(other.URL), other.HandleRedirect});
    return sources;
}

} // namespace pelorin::engine
