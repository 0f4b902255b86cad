// libcurl's global set-up, watched by standing in front of its three entry
// points: each call is counted and passed on to the real libcurl.
#include "net/CCurl.h"

#include <gtest/gtest.h>

#include <curl/curl.h>
#include <dlfcn.h>

#include <atomic>

namespace {

std::atomic<int> g_inits{0}, g_cleanups{0}, g_handlesBeforeInit{0};

template <typename F> F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" CURLcode curl_global_init(long flags) {
    ++g_inits;
    return real<CURLcode (*)(long)>("curl_global_init")(flags);
}

extern "C" void curl_global_cleanup(void) {
    ++g_cleanups;
    real<void (*)(void)>("curl_global_cleanup")();
}

extern "C" CURL* curl_easy_init(void) {
    if (g_inits == 0)
        ++g_handlesBeforeInit;
    return real<CURL* (*)(void)>("curl_easy_init")();
}

namespace {

TEST(CurlGlobal, LibcurlIsSetUpOnceBeforeAnyHandleAndNoClientTearsItDown) {
    {
        CCurl first, second;
        // Nothing listens on the discard port: the transfer fails, but it makes a handle.
        EXPECT_EQ(first.get("http://127.0.0.1:9/"), CCurl::kPostFailed);
    }
    CCurl third;
    EXPECT_EQ(third.get("http://127.0.0.1:9/"), CCurl::kPostFailed);
    EXPECT_EQ(g_inits, 1);
    EXPECT_EQ(g_cleanups, 0);
    EXPECT_EQ(g_handlesBeforeInit, 0);
}

} // namespace
