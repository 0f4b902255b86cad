// The stand-in's request reading and answering over any bytes a peer could
// send: the parser with the service's limits, then the routes (sign-in, project
// list, multipart upload, signed PUT, the fault switch's control endpoint) and
// the fault switch itself. Nothing may crash, hang or write outside storage:
// storage here is a folder that cannot be made, so no file is ever written.
#include "tools/devserver/AccountBook.h"
#include "tools/devserver/DevStorage.h"
#include "tools/devserver/FaultSwitch.h"
#include "tools/devserver/RequestParsing.h"
#include "tools/devserver/ServiceRoutes.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

DevServerOptions fuzzOptions() {
    DevServerOptions options;
    options.storageDir = "/dev/null/moxtrel-fuzz";
    options.maxBodyBytes = 1 << 20;
    return options;
}

// Built once; the members take the options in their order of declaration.
struct Service {
    DevServerOptions options = fuzzOptions();
    AccountBook accounts{{}};
    DevStorage storage{options.storageDir};
    FaultSwitch faults;
    ServiceRoutes routes{options, accounts, storage, faults};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Service service;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // Several requests may follow one another on a connection.
    for (int i = 0; i < 4 && !bytes.empty(); ++i) {
        auto outcome = RequestParsing::parse(bytes, service.options.maxBodyBytes);
        if (!outcome.request || outcome.used == 0)
            break;
        const auto& request = *outcome.request;
        service.faults.next(request.target());
        service.routes.refusalBeforeBody(request);
        const auto response = service.routes.handle(request);
        if (response.result_int() < 100 || response.result_int() > 599)
            std::abort();
        std::string error;
        FaultSwitch::fromJson(request.body(), error);
        bytes.remove_prefix(outcome.used);
    }
    service.faults.set(DevFault{});
    return 0;
}
