#pragma once

#include <curl/curl.h>

#include <array>
#include <mutex>

// A libcurl connection cache that several clients draw on: a client whose
// transfer goes to a host another client already holds a kept-alive
// connection to reuses that connection instead of opening its own. libcurl
// shares a connection cache between transfers made one after another, not
// at the same time: the engine's sharing clients both send on the one upload
// lane. The cache is locked while it is used all the same.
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
