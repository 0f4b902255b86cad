#pragma once

#include <string>

class CMXApp;

// The storing half of a capture, on the engine's main service thread, where
// the capture name, the activity log and the upload queue belong: the full-size
// image through "raw" into "logs" under the capture name and its MD5, the two
// reductions beside it, then the next upload. No Qt, no display.
class CCaptureStore {
public:
    // PNG data of one capture, 1080, 500 and 180 pixels wide.
    struct Images {
        std::string full;
        std::string preview;
        std::string thumbnail;
    };

    // Main service thread only. Every file reaches "logs" whole (renamed in from
    // "raw"), in the order activity log, ".jpg", "_prev", "_tm"; the upload starts
    // after all of them. An empty capture name stores nothing; the upload is
    // asked for in every case.
    static void store(CMXApp& app, const Images& images);
};
