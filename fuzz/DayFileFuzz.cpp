// The day-file reader on the bytes of a file: decoding, then the counters.
#include "engine/DayFile.h"
#include "support/CUtilBridge.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > DayFile::kMaxBytes)
        return 0;
    const std::string text = CUtilBridge::decodeText(std::string(reinterpret_cast<const char*>(data), size));
    const DayFileRead read = DayFile::parse(text);
    if (!read.counters) {
        if (read.why.empty())
            std::abort();
        return 0;
    }
    const DayCounters& c = *read.counters;
    // Whatever is taken lies in range and reads back the same once written.
    if (c.secondsToday < 0 || c.secondsToday > DayFile::kSecondsPerDay ||
        c.captureInterval < DayFile::kMinInterval || c.captureInterval > DayFile::kMaxInterval ||
        c.nextCaptureAt > c.secondsToday + DayFile::kMaxCaptureLead)
        std::abort();
    const DayFileRead again = DayFile::parse(DayFile::format(c));
    if (!again.counters || !(*again.counters == c))
        std::abort();
    return 0;
}
