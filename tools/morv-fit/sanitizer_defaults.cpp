// Built only with the sanitizers on: the defaults of a sanitized morv-fit.
//
// AddressSanitizer holds every freed block back (256 MB by default) so that a
// use after the free still finds it poisoned. A compile of a small design
// frees several times that over its life, and each block held back is one
// the next allocation cannot reuse: it takes fresh pages, which doubled the
// page faults of each of the tests' many short compiles. Sixteen megabytes
// still hold a block back for the next sixteen megabytes freed, which covers
// the uses after a free within one edit or step. ASAN_OPTIONS in the
// environment still overrides this.
extern "C" const char* __asan_default_options();

extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=16";
}
