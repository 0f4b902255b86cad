#pragma once

#include <string>

namespace engine {

// The one rule for a service-given id that goes into a capture name: ASCII
// letters, digits and "-", at least one. Anything else could steer a file
// path ("/", ".."), shift the folders of the S3 key (which is cut at the name's
// first two "_"), change a file's kind (".txt") or reach file names and logs
// (control characters). Empty when the id is usable, else why not.
std::string whyUnusableId(const std::string& id);

} // namespace engine
