// The tests' own stand-ins of the wall-clock functions: the wall clock reads
// as shifted by a settable amount, as after the system clock was set, while
// every other clock (the monotonic one above all) passes through unchanged.
// Linked into a test program, they take the place of the C library's for the
// whole process, calls from its shared libraries included.
#define _GNU_SOURCE
#include "tests/common/WallClockShift.h"

#include <dlfcn.h>
#include <stdatomic.h>
#include <stddef.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

typedef int (*ClockGettime)(clockid_t, struct timespec*);

static atomic_llong g_shiftSeconds;
static _Atomic(ClockGettime) g_real;

static int readRealClock(clockid_t id, struct timespec* now) {
    ClockGettime real = atomic_load(&g_real);
    if (!real) {
        real = (ClockGettime)dlsym(RTLD_NEXT, "clock_gettime");
        atomic_store(&g_real, real);
    }
    if (real)
        return real(id, now);
    return (int)syscall(SYS_clock_gettime, id, now);
}

void moxtrelTestSetWallClockShift(long long seconds) {
    atomic_store(&g_shiftSeconds, seconds);
}

long long moxtrelTestWallClockShift(void) {
    return atomic_load(&g_shiftSeconds);
}

int clock_gettime(clockid_t id, struct timespec* now) {
    const int result = readRealClock(id, now);
    if (result == 0 && (id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE))
        now->tv_sec += atomic_load(&g_shiftSeconds);
    return result;
}

int gettimeofday(struct timeval* restrict now, void* restrict zone) {
    (void)zone;
    struct timespec wall;
    if (clock_gettime(CLOCK_REALTIME, &wall) != 0)
        return -1;
    now->tv_sec = wall.tv_sec;
    now->tv_usec = wall.tv_nsec / 1000;
    return 0;
}

time_t time(time_t* out) {
    struct timespec wall;
    if (clock_gettime(CLOCK_REALTIME, &wall) != 0)
        return (time_t)-1;
    if (out)
        *out = wall.tv_sec;
    return wall.tv_sec;
}
