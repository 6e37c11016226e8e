// Built only with the sanitizers on: the defaults of a sanitized morv-fit.
//
// AddressSanitizer holds every freed block back (256 MB by default) so that a
// use after the free still finds it poisoned. A compile of a small design
// frees several times that over its life, and each block held back is one
// the next allocation cannot reuse: it takes fresh pages. Held back to 16 MB,
// a compile of the counter touches a third fewer pages. Sixteen megabytes
// still hold a block back for the next sixteen megabytes freed, which covers
// the uses after a free within one edit or step.
//
// The leak check at exit scans the program's 26 MB of sanitizer tables for
// pointers, a fifth of a small compile's page faults. The test programs that
// run the component and the host in their own process check leaks there; the
// tests of the optimised compiles turn it back on for morv-fit itself
// (ASAN_OPTIONS=detect_leaks=1: the environment overrides these defaults).
extern "C" const char* __asan_default_options();

extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=16:detect_leaks=0";
}
