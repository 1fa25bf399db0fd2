// libgsf 1.14 leaks the directory entries of some broken compound files inside
// gsf_infile_msole_new (about 100 bytes a file: seeds/files/xls_msole_leak), which no caller
// can free. That leak is suppressed by name; to see the name through glib, which keeps no
// frame pointers, this target unwinds allocations the slow way.
extern "C" const char bt_fuzz_asan_options[] = "fast_unwind_on_malloc=0";
extern "C" const char* __lsan_default_suppressions() { return "leak:gsf_infile_msole_new\n"; }
