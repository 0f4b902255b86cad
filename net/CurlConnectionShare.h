#pragma once

#include <curl/curl.h>

#include <array>
#include <mutex>

// A libcurl connection cache that several clients draw on: a client whose
// transfer goes to a host another client already holds a kept-alive
// connection to reuses that connection instead of opening its own. The
// clients may run on different threads; the cache is locked while it is used.
// Outlives every client that shares it (they hold it by shared pointer).
class CurlConnectionShare {
public:
    CurlConnectionShare();
    ~CurlConnectionShare();
    CurlConnectionShare(const CurlConnectionShare&) = delete;
    CurlConnectionShare& operator=(const CurlConnectionShare&) = delete;

    // Null when libcurl could not make it: each client then keeps its own connections.
    CURLSH* get() const { return share; }

private:
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
    static void unlock(CURL*, curl_lock_data data, void* self);

    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
};
