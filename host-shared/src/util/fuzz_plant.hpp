#pragma once
// A planted fault for the fuzz targets' own check (tests/fuzz/plant_check.sh): a reader marks
// where a stranger's bytes arrive, and only the check's build (BT_FUZZ_PLANTED) compiles a
// fault in there, armed when the run names the site. Everywhere else it is nothing.
#if defined(BT_FUZZ_PLANTED)
#include <cstddef>
#include <cstring>
extern "C" void bt_fuzz_plant(const char* site, const void* data, std::size_t size);
#define BT_FUZZ_PLANT(site, data, size) bt_fuzz_plant(site, data, size)
#else
#define BT_FUZZ_PLANT(site, data, size) static_cast<void>(0)
#endif
