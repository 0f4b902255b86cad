#include "net/CurlHeaderList.h"

bool CurlHeaderList::append(const std::string& line) {
    curl_slist* head = curl_slist_append(list.get(), line.c_str());
    if (!head)
        return false;
    // A list that was empty gets a new head; otherwise the head stays the same.
    if (!list)
        list.reset(head);
    return true;
}

std::vector<std::string> CurlHeaderList::lines() const {
    std::vector<std::string> out;
    for (const curl_slist* item = list.get(); item; item = item->next)
        out.emplace_back(item->data);
    return out;
}
