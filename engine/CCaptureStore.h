#pragma once

#include <string>

class CMXApp;

// The storing half of a capture, on the engine's main service thread, where
// the capture name, the activity log and the upload queue belong: the activity
// log, the full-size image under the capture name and its MD5, and the two
// reductions, then the next upload. No Qt, no display.
class CCaptureStore {
public:
    // PNG data of one capture, 1080, 500 and 180 pixels wide.
    struct Images {
        std::string full;
        std::string preview;
        std::string thumbnail;
    };

    // What the images are: the screen a timed capture asked for, or a shot of
    // the capture window.
    enum class Shot { Screen, Window };

    // Main service thread only. A capture is stored whole or not at all: its
    // four files are written into "raw" first, then renamed into "logs" in the
    // order activity log, ".jpg", "_prev", "_tm"; a failure takes back what was
    // done and logs one line. The upload starts after all of them. An empty
    // capture name stores nothing; the upload is asked for in every case. A
    // window shot stores nothing either while the worker the latest capture
    // was named for is not the one signed in (one line).
    static void store(CMXApp& app, const Images& images, Shot shot = Shot::Screen);

    // At start-up, before the first upload: what a crash or a failure left in
    // "raw". A capture whose four files are all there (in "raw" or already in
    // "logs") is queued; the files of one that is not, and half-written
    // temporary files, are removed. A full-size image of an older build that
    // never reached "logs" is queued under its MD5. One log line a file.
    static void recover(CMXApp& app);
};
