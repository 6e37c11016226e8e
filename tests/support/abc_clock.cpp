// Preloaded into ABC by the equivalence checks. ABC reads its CPU clock
// around every SAT call and every phase, a system call each time: some
// twenty million in one run of the tests, most of the system time they
// spend. Here a CPU clock is read from the kernel at most once per
// millisecond of the monotonic clock, which costs no system call; in between,
// the last reading stands. ABC's time limits and figures stay in CPU time,
// late by at most that millisecond.
#include <dlfcn.h>
#include <time.h>

namespace {

using CLOCK_GETTIME = int (*)(clockid_t, timespec*);

CLOCK_GETTIME s_real = nullptr;

__attribute__((constructor)) void find_real_clock()
{
    s_real = reinterpret_cast<CLOCK_GETTIME>(dlsym(RTLD_NEXT, "clock_gettime"));
}

constexpr long long k_refresh_ns = 1000000;

struct READING
{
    long long taken_ns = -1;  // on the monotonic clock
    timespec value{};
};

// Per thread: a thread's CPU clock is its own.
thread_local READING t_process, t_thread;

long long nanoseconds(const timespec& t)
{
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

}  // namespace

extern "C" int clock_gettime(clockid_t id, timespec* ts)
{
    if (s_real == nullptr) find_real_clock();
    if (id != CLOCK_PROCESS_CPUTIME_ID && id != CLOCK_THREAD_CPUTIME_ID) return s_real(id, ts);
    READING& last = id == CLOCK_THREAD_CPUTIME_ID ? t_thread : t_process;
    timespec now;
    const bool timed = s_real(CLOCK_MONOTONIC, &now) == 0;
    if (timed && last.taken_ns >= 0 && nanoseconds(now) - last.taken_ns < k_refresh_ns) {
        *ts = last.value;
        return 0;
    }
    const int rc = s_real(id, ts);
    if (rc == 0 && timed) {
        last.taken_ns = nanoseconds(now);
        last.value = *ts;
    }
    return rc;
}
