#include "engine/download/RangeHosts.h"

#include "base/TextUtil.h"

#include <algorithm>

namespace pelorin::engine {

namespace {

// Servers a run remembers at most: the sources come from manifests, and a
// run of many packages must not grow this without bound. Past it, the next
// file starts with none known.
constexpr std::size_t MaxHosts = 256;

} // namespace

void RangeHosts::startFile() {
    const bool idle =
        std::all_of(hosts_.begin(), hosts_.end(), [](const Host& h) { return h.active == 0; });
    if (keys_.size() >= MaxHosts && idle) {
        keys_.clear();
        hosts_.clear();
    }
}

bool RangeHosts::full() const {
    return keys_.size() >= MaxHosts;
}

std::size_t RangeHosts::of(const std::string& label) {
    const std::string key = base::ToLower(label);
    const auto known = std::find(keys_.begin(), keys_.end(), key);
    if (known != keys_.end())
        return static_cast<std::size_t>(known - keys_.begin());
    keys_.push_back(key);
    hosts_.push_back(Host{});
    return hosts_.size() - 1;
}

} // namespace pelorin::engine
