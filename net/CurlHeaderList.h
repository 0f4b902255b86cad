#pragma once

#include "net/CurlHandles.h"

#include <string>
#include <vector>

// A libcurl header list that frees itself; move-only.
class CurlHeaderList {
public:
    // False when libcurl could not copy the line; the list is then unchanged.
    bool append(const std::string& line);
    void clear() { list.reset(); }
    bool empty() const { return !list; }
    curl_slist* get() const { return list.get(); }
    std::vector<std::string> lines() const;

private:
    std::unique_ptr<curl_slist, CurlSlistFree> list;
};
