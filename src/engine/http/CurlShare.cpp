/*
 * Sets up one libcurl share handle through which transfers on several threads reuse TLS sessions
 * and name lookups. Create() installs the lock callbacks before it turns sharing on, and returns
 * null if a step fails. libcurl then calls them around its use of the shared data, with the Impl
 * as their user pointer.
 */
#include "engine/http/CurlShare.h"

#include "engine/http/CurlTransfer.h"

#include <curl/curl.h>

#include <array>
#include <mutex>

namespace pelorin::engine {

struct CurlShare::Impl {
    CURLSH* share = nullptr;
    // One lock for each kind of data libcurl shares.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    // The access kind is ignored: readers lock out each other as well, since the mutexes are
    // exclusive.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        auto* self = static_cast<Impl*>(user);
        if (data >= 0 && data < CURL_LOCK_DATA_LAST)
            self->locks[static_cast<std::size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        auto* self = static_cast<Impl*>(user);
        if (data >= 0 && data < CURL_LOCK_DATA_LAST)
            self->locks[static_cast<std::size_t>(data)].unlock();
    }
};

std::shared_ptr<CurlShare> CurlShare::Create() {
    InitCurlOnce();
    auto impl = std::make_unique<Impl>();
    impl->share = curl_share_init();
    if (!impl->share)
        return nullptr;
    const bool made =
        curl_share_setopt(impl->share, CURLSHOPT_LOCKFUNC, &Impl::lock) == CURLSHE_OK &&
        curl_share_setopt(impl->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock) == CURLSHE_OK &&
        curl_share_setopt(impl->share, CURLSHOPT_USERDATA, impl.get()) == CURLSHE_OK &&
        curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) ==
            CURLSHE_OK &&
        curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK;
    if (!made) {
        // Impl does not free the handle itself, so a half-configured one is released here.
        curl_share_cleanup(impl->share);
        return nullptr;
    }
    // Moving the unique_ptr leaves the Impl at the address libcurl was given as user data.
    return std::shared_ptr<CurlShare>(new CurlShare(std::move(impl)));
}

CurlShare::CurlShare(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

CurlShare::~CurlShare() {
    // Runs before impl_ is destroyed, so the mutexes still exist if libcurl locks during the
    // cleanup.
    curl_share_cleanup(impl_->share);
}

void* CurlShare::handle() const {
    return impl_->share;
}

} // namespace pelorin::engine
