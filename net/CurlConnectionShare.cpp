/*
 * Makes a libcurl share that pools connections, with its lock callbacks sent to one mutex per kind
 * of shared data; any failed step frees it and leaves it null.
 */
#include "net/CurlConnectionShare.h"

#include "net/CCurl.h"
#include "platform/SystemLog.h"

CurlConnectionShare::CurlConnectionShare() {
    // Global set-up comes first: a share can be made before any client exists.
    CCurl::globalInit();
    share = curl_share_init();
    if (share && curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &CurlConnectionShare::lock) == CURLSHE_OK &&
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &CurlConnectionShare::unlock) == CURLSHE_OK &&
        curl_share_setopt(share, CURLSHOPT_USERDATA, this) == CURLSHE_OK &&
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK)
        return;
    if (share)
        curl_share_cleanup(share);
    share = nullptr;
    platform::systemLog("HTTP clients cannot share their connections; each keeps its own");
}

CurlConnectionShare::~CurlConnectionShare() {
    // Closes the connections still kept; every client using it is gone by now.
    if (share)
        curl_share_cleanup(share);
}

void CurlConnectionShare::lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    // The this pointer, set as user data, leads here; the access kind is ignored, so every lock is
    // exclusive.
    static_cast<CurlConnectionShare*>(self)->locks[static_cast<std::size_t>(data)].lock();
}

void CurlConnectionShare::unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<CurlConnectionShare*>(self)->locks[static_cast<std::size_t>(data)].unlock();
}
