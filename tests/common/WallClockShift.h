#pragma once

// The wall clock of a test program linked with moxtrel_wallclockshift:
// clock_gettime(CLOCK_REALTIME), gettimeofday and time read as the real wall
// clock plus the shift; the monotonic clocks are left alone.
#ifdef __cplusplus
extern "C" {
#endif

// Seconds added to every wall-clock reading from now on; negative sets it back.
void moxtrelTestSetWallClockShift(long long seconds);
long long moxtrelTestWallClockShift(void);

#ifdef __cplusplus
}

// Sets the wall clock's shift for a scope; back to none at its end.
class WallClockShift {
public:
    explicit WallClockShift(long long seconds) { moxtrelTestSetWallClockShift(seconds); }
    ~WallClockShift() { moxtrelTestSetWallClockShift(0); }
    WallClockShift(const WallClockShift&) = delete;
    WallClockShift& operator=(const WallClockShift&) = delete;
};
#endif
