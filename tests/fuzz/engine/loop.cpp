// A coverage-guided mutation loop for fuzz targets built with g++ (ASan + UBSan), for code
// that clang cannot compile (libstdc++'s std::expected). The target is the usual
// `LLVMFuzzerTestOneInput`, so the same source also links with libFuzzer, and the command
// line is the subset of libFuzzer's that the runner uses:
//
//   target [-flag=value ...] corpus_dir [seed_dir ...]   fuzz; new inputs go to corpus_dir
//   target -merge=1 dst_dir src_dir ...                    copy to dst_dir the src inputs
//                                                           that add coverage to dst_dir's
//   target file ...                                         run each file once
//
// Flags: -max_total_time, -runs, -timeout (seconds per input), -rss_limit_mb,
// -malloc_limit_mb (default: the RSS limit), -max_len, -dict, -artifact_prefix, -seed,
// and the loop's own -every_leak=1.
// A crash or sanitizer report (through the sanitizers' death callback), a leak, an input
// running past -timeout, the process past -rss_limit_mb or one allocation past
// -malloc_limit_mb writes the input as <artifact_prefix>{crash,leak,timeout,oom}-<hash> and
// exits non-zero. The slowest input past a second is kept as slow-unit-<hash>.
//
// Coverage comes from -fsanitize-coverage=trace-pc (edges as pairs of block addresses,
// hashed into a map, counts bucketed) and trace-cmp (operands of comparisons, offered back
// as mutations), and from the sanitizers' hooks on memcmp/strcmp/strstr (the byte strings
// an input was compared with). This file itself is compiled without coverage.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" [[gnu::weak]] int LLVMFuzzerInitialize(int* argc, char*** argv);

extern "C" {
void __sanitizer_set_death_callback(void (*callback)());
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                              void (*free_hook)(const volatile void*));
void __sanitizer_print_stack_trace();
int __lsan_do_recoverable_leak_check();
}

namespace {

// ---- coverage --------------------------------------------------------------------------

constexpr std::size_t kMapSize = 1u << 16;
std::uint8_t g_hits[kMapSize];  // this input's edge counts, saturating
std::uint8_t g_seen[kMapSize];  // buckets seen by any kept input
std::uintptr_t g_prev_pc = 0;
bool g_running = false;     // inside the target: record comparisons
bool g_edges_only = false;  // merging: an edge counts, not how often it is taken

inline std::uint8_t bucket(std::uint8_t count) {
  if (count <= 3) return count == 3 ? 4 : count;  // 1, 2, 4
  if (count <= 7) return 8;
  if (count <= 15) return 16;
  if (count <= 31) return 32;
  if (count <= 127) return 64;
  return 128;
}

// Folds this input's counts into g_seen (when `keep`); answers the number of new buckets.
std::size_t fold_coverage(bool keep) {
  std::size_t fresh = 0;
  auto* words = reinterpret_cast<std::uint64_t*>(g_hits);
  for (std::size_t w = 0; w < kMapSize / 8; ++w) {
    if (words[w] == 0) continue;
    for (std::size_t i = w * 8; i < w * 8 + 8; ++i) {
      if (g_hits[i] == 0) continue;
      const std::uint8_t b = g_edges_only ? 1 : bucket(g_hits[i]);
      if (!(g_seen[i] & b)) {
        ++fresh;
        if (keep) g_seen[i] |= b;
      }
    }
    words[w] = 0;
  }
  return fresh;
}

std::size_t covered_edges() {
  std::size_t n = 0;
  for (std::uint8_t b : g_seen) n += b != 0;
  return n;
}

// Comparisons of the last inputs, newest first over rings: the two operands of an integer
// comparison, and the two byte strings of memcmp/strcmp and their kin, with the input offset
// a string came from when it points into the input itself. A mutation puts one operand where
// the input holds the other (libFuzzer's CMP-guided mutation, AFL's input-to-state).
constexpr std::size_t kCmpRing = 4096;
struct ValuePair {
  std::uint64_t a, b;
  std::uint8_t width;
};
ValuePair g_cmp_pairs[kCmpRing];
std::size_t g_cmp_count = 0;

constexpr std::size_t kTokenRing = 512, kTokenMax = 64;
constexpr std::size_t kNoOffset = ~std::size_t{0};
struct BytesPair {
  std::uint8_t a[kTokenMax], b[kTokenMax];
  std::uint8_t size_a, size_b;
  std::size_t offset_a, offset_b;  // where in the input a or b begins, or kNoOffset
};
BytesPair g_token_pairs[kTokenRing];
std::size_t g_token_count = 0;

const std::uint8_t* g_current = nullptr;
std::size_t g_current_size = 0;

// Each input's comparisons are a sample over the whole run (a reservoir, each distinct pair
// once), so that a comparison early in a long input is still offered.
std::uint64_t g_pair_filter[1024];  // distinct pairs of this input, by hash
std::uint64_t g_cmp_seen = 0, g_token_seen = 0, g_sample_state = 0x9E3779B97F4A7C15ull;

inline std::uint64_t sample_rand() {
  g_sample_state ^= g_sample_state << 13;
  g_sample_state ^= g_sample_state >> 7;
  g_sample_state ^= g_sample_state << 17;
  return g_sample_state;
}

inline bool first_time(std::uint64_t h) {
  h *= 0x9E3779B97F4A7C15ull;
  std::uint64_t& word = g_pair_filter[(h >> 40) % 1024];
  const std::uint64_t bit = std::uint64_t{1} << (h >> 58);
  if (word & bit) return false;
  word |= bit;
  return true;
}

// The slot of a reservoir of `cap` for the `seen`-th item, or cap to drop it.
inline std::size_t reservoir_slot(std::uint64_t& seen, std::size_t cap) {
  const std::uint64_t n = seen++;
  if (n < cap) return static_cast<std::size_t>(n);
  const std::uint64_t j = sample_rand() % (n + 1);
  return j < cap ? static_cast<std::size_t>(j) : cap;
}

void reset_comparisons() {
  std::memset(g_pair_filter, 0, sizeof g_pair_filter);
  g_cmp_seen = g_token_seen = 0;
  g_cmp_count = g_token_count = 0;
}

inline void note_pair(std::uint64_t a, std::uint64_t b, std::uint8_t width) {
  // Two values of a byte each are a character class test (c >= 'a'): the byte mutations
  // reach those, and they would crowd the table.
  if (!g_running || a == b || (a < 256 && b < 256)) return;
  if (!first_time((a * 31 + b) ^ (std::uint64_t{width} << 56))) return;
  const std::size_t slot = reservoir_slot(g_cmp_seen, kCmpRing);
  if (slot == kCmpRing) return;
  g_cmp_pairs[slot] = {a, b, width};
  g_cmp_count = std::min(g_cmp_count + 1, kCmpRing);
}

inline std::size_t offset_in_input(const void* p) {
  const auto* q = static_cast<const std::uint8_t*>(p);
  if (g_current == nullptr || q < g_current || q >= g_current + g_current_size) return kNoOffset;
  return static_cast<std::size_t>(q - g_current);
}

inline void note_bytes(const void* a, std::size_t na, const void* b, std::size_t nb) {
  if (!g_running || a == nullptr || b == nullptr || (na < 2 && nb < 2)) return;
  na = std::min(na, kTokenMax);
  nb = std::min(nb, kTokenMax);
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (std::size_t i = 0; i < na; ++i) h = (h ^ static_cast<const std::uint8_t*>(a)[i]) * 0x100000001b3ull;
  for (std::size_t i = 0; i < nb; ++i) h = (h ^ static_cast<const std::uint8_t*>(b)[i]) * 0x100000001b3ull;
  if (!first_time(h ^ 1)) return;
  const std::size_t at = reservoir_slot(g_token_seen, kTokenRing);
  if (at == kTokenRing) return;
  BytesPair& slot = g_token_pairs[at];
  slot.size_a = static_cast<std::uint8_t>(na);
  slot.size_b = static_cast<std::uint8_t>(nb);
  std::memcpy(slot.a, a, na);
  std::memcpy(slot.b, b, nb);
  slot.offset_a = offset_in_input(a);
  slot.offset_b = offset_in_input(b);
  g_token_count = std::min(g_token_count + 1, kTokenRing);
}

std::size_t bounded_strlen(const char* s, std::size_t cap) {
  std::size_t n = 0;
  while (n < cap && s[n] != 0) ++n;
  return n;
}

}  // namespace

extern "C" {

void __sanitizer_cov_trace_pc() {
  const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  const std::size_t slot = static_cast<std::size_t>(((pc ^ g_prev_pc) * 0x9E3779B97F4A7C15ull) >> 48);
  if (g_hits[slot] != 255) ++g_hits[slot];
  g_prev_pc = pc >> 1;
}

void __sanitizer_cov_trace_cmp1(std::uint8_t, std::uint8_t) {}
void __sanitizer_cov_trace_cmp2(std::uint16_t a, std::uint16_t b) { note_pair(a, b, 2); }
void __sanitizer_cov_trace_cmp4(std::uint32_t a, std::uint32_t b) { note_pair(a, b, 4); }
void __sanitizer_cov_trace_cmp8(std::uint64_t a, std::uint64_t b) { note_pair(a, b, 8); }
void __sanitizer_cov_trace_const_cmp1(std::uint8_t, std::uint8_t) {}
// g++ passes the constant first.
void __sanitizer_cov_trace_const_cmp2(std::uint16_t a, std::uint16_t b) { note_pair(b, a, 2); }
void __sanitizer_cov_trace_const_cmp4(std::uint32_t a, std::uint32_t b) { note_pair(b, a, 4); }
void __sanitizer_cov_trace_const_cmp8(std::uint64_t a, std::uint64_t b) { note_pair(b, a, 8); }
void __sanitizer_cov_trace_cmpf(float, float) {}
void __sanitizer_cov_trace_cmpd(double, double) {}
void __sanitizer_cov_trace_switch(std::uint64_t value, std::uint64_t* cases) {
  // cases[0]: how many, cases[1]: the operand's width in bits, then the case values.
  const std::uint64_t n = std::min<std::uint64_t>(cases[0], 16);
  const auto width = static_cast<std::uint8_t>(std::max<std::uint64_t>(cases[1] / 8, 1));
  if (width < 2) return;
  for (std::uint64_t i = 0; i < n; ++i) note_pair(value, cases[2 + i], width);
}

void __sanitizer_weak_hook_memcmp(void*, const void* a, const void* b, std::size_t n, int result) {
  if (result != 0) note_bytes(a, n, b, n);
}
void __sanitizer_weak_hook_strncmp(void*, const char* a, const char* b, std::size_t n, int result) {
  if (result != 0) note_bytes(a, bounded_strlen(a, n), b, bounded_strlen(b, n));
}
void __sanitizer_weak_hook_strcmp(void*, const char* a, const char* b, int result) {
  if (result != 0) note_bytes(a, bounded_strlen(a, kTokenMax), b, bounded_strlen(b, kTokenMax));
}
void __sanitizer_weak_hook_strncasecmp(void* pc, const char* a, const char* b, std::size_t n, int result) {
  __sanitizer_weak_hook_strncmp(pc, a, b, n, result);
}
void __sanitizer_weak_hook_strcasecmp(void* pc, const char* a, const char* b, int result) {
  __sanitizer_weak_hook_strcmp(pc, a, b, result);
}
// A search: the needle is offered where the haystack's first bytes were (an insertion too).
void __sanitizer_weak_hook_strstr(void*, const char* haystack, const char* needle, char* found) {
  if (found == nullptr)
    note_bytes(haystack, bounded_strlen(haystack, bounded_strlen(needle, kTokenMax)), needle,
               bounded_strlen(needle, kTokenMax));
}
void __sanitizer_weak_hook_strcasestr(void* pc, const char* haystack, const char* needle, char* found) {
  __sanitizer_weak_hook_strstr(pc, haystack, needle, found);
}
void __sanitizer_weak_hook_memmem(void*, const void* haystack, std::size_t size, const void* needle, std::size_t n,
                                  void* found) {
  if (found == nullptr) note_bytes(haystack, std::min(size, n), needle, n);
}

// Aborts are reported like any other crash (UBSan aborts after its report, so that the
// artifact is written); leaks are checked per input below. One allocation past 4 GiB is
// refused by ASan itself, before it takes seconds to map; smaller ones past -malloc_limit_mb
// by the hook.
// A target may add options of its own (bt_fuzz_asan_options, a string: no code of the
// target can run while ASan starts). No allocation and no intercepted call here either.
[[gnu::weak]] extern const char bt_fuzz_asan_options[];
[[gnu::no_sanitize("address", "undefined")]] const char* __asan_default_options() {
  static char options[512] = "handle_abort=1:allocator_may_return_null=0:detect_leaks=1:max_allocation_size_mb=4096";
  static bool added = false;
  if (bt_fuzz_asan_options != nullptr && !added) {
    added = true;
    std::size_t at = 0;
    while (options[at] != '\0') ++at;  // no strlen: its interceptor is not ready yet
    options[at++] = ':';
    for (const char* extra = bt_fuzz_asan_options; *extra != '\0' && at + 1 < sizeof options; ++extra)
      options[at++] = *extra;
    options[at] = '\0';
  }
  return options;
}
const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1:abort_on_error=1"; }

}  // extern "C"

namespace {

// ---- options ---------------------------------------------------------------------------

// While fuzzing, only an input with new coverage is checked for leaks (the check costs a
// walk of the heap) unless -every_leak=1; a run of given files checks each one, so that it
// finds the input that leaked where the end of a fuzz run only saw that something did.
bool g_check_every_leak = false;

struct Options {
  double max_total_time = 0;  // seconds, 0: no bound
  std::uint64_t runs = 0;     // 0: no bound
  double timeout = 10;
  std::size_t rss_limit_mb = 2048;
  std::size_t malloc_limit_mb = 0;  // 0: the RSS limit
  std::size_t max_len = 4096;
  std::string dict, artifact_prefix = "./";
  std::uint64_t seed = 0;
  // The cost budget of one input, in processor time of the thread that runs it (not wall
  // time, so a loaded machine does not fail it): at most cpu_ms, and at most cpu_base_ms plus
  // cpu_us_per_byte for each input byte when that is set. 0: no bound.
  // cpu_children=1 counts the processor time of the target's helper processes too (the
  // children of the thread that runs the inputs, read from /proc at 10 ms resolution).
  double cpu_ms = 0, cpu_base_ms = 0, cpu_us_per_byte = 0;
  bool cpu_children = false;
  bool merge = false;
  std::vector<std::string> paths;
};

bool parse_flag(std::string_view arg, Options& o) {
  const std::size_t eq = arg.find('=');
  if (arg.size() < 2 || arg[0] != '-' || eq == std::string_view::npos) return false;
  const std::string name(arg.substr(1, eq - 1));
  const std::string value(arg.substr(eq + 1));
  if (name == "max_total_time") o.max_total_time = std::stod(value);
  else if (name == "runs") o.runs = std::stoull(value);
  else if (name == "timeout") o.timeout = std::stod(value);
  else if (name == "rss_limit_mb") o.rss_limit_mb = std::stoull(value);
  else if (name == "malloc_limit_mb") o.malloc_limit_mb = std::stoull(value);
  else if (name == "max_len") o.max_len = std::stoull(value);
  else if (name == "dict") o.dict = value;
  else if (name == "artifact_prefix") o.artifact_prefix = value;
  else if (name == "seed") o.seed = std::stoull(value);
  else if (name == "cpu_ms") o.cpu_ms = std::stod(value);
  else if (name == "cpu_base_ms") o.cpu_base_ms = std::stod(value);
  else if (name == "cpu_us_per_byte") o.cpu_us_per_byte = std::stod(value);
  else if (name == "cpu_children") o.cpu_children = value == "1";
  else if (name == "merge") o.merge = value == "1";
  else if (name == "every_leak") g_check_every_leak = value == "1";
  else if (name == "print_final_stats" || name == "close_fd_mask" || name == "detect_leaks") {
  } else std::fprintf(stderr, "fuzz: unknown flag ignored: %s\n", std::string(arg).c_str());
  return true;
}

// libFuzzer's dictionary format: one `name="value"` (or `"value"`) a line, \xNN and \\ \" escapes.
std::vector<std::string> read_dict(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "fuzz: cannot read the dictionary %s\n", path.c_str());
    std::exit(2);
  }
  for (std::string line; std::getline(in, line);) {
    const std::size_t open = line.find('"');
    const std::size_t close = line.rfind('"');
    if (line.empty() || line[0] == '#' || open == std::string::npos || close <= open) continue;
    std::string token;
    for (std::size_t i = open + 1; i < close; ++i) {
      if (line[i] == '\\' && i + 1 < close) {
        if (line[i + 1] == 'x' && i + 3 < close) {
          token += static_cast<char>(std::stoi(line.substr(i + 2, 2), nullptr, 16));
          i += 3;
        } else {
          token += line[++i];
        }
      } else {
        token += line[i];
      }
    }
    if (!token.empty()) out.push_back(token);
  }
  return out;
}

// ---- the current input and the ways a run ends -------------------------------------------

Options g_opts;
std::atomic<std::int64_t> g_input_started_ms{0};  // 0: not inside the target
std::atomic<int> g_stop_reason{0};                // 1: timeout, 2: rss, 3: cost
std::atomic<std::int64_t> g_input_cpu_started_us{0};
std::atomic<double> g_input_budget_ms{0};  // 0: this input has no cost bound
clockid_t g_main_cpu_clock;
pthread_t g_main_thread;
std::size_t g_malloc_limit = 0;
std::uint64_t g_mallocs = 0, g_frees = 0;

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Processor time of the thread that runs the inputs.
std::int64_t main_cpu_us() {
  timespec t{};
  ::clock_gettime(g_main_cpu_clock, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// Processor time of the living children of the thread that runs the inputs (call it there).
std::int64_t children_cpu_us() {
  std::ifstream list("/proc/thread-self/children");
  std::int64_t ticks = 0;
  for (long pid; list >> pid;) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // After the name in parentheses: state is field 3, utime and stime fields 14 and 15.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int k = 3; k <= 15 && fields >> field; ++k) {
      if (k == 14) utime = std::stoll(field);
      if (k == 15) stime = std::stoll(field);
    }
    ticks += utime + stime;
  }
  return ticks * 1000000 / sysconf(_SC_CLK_TCK);
}

double budget_ms(std::size_t size) {
  double bound = g_opts.cpu_ms;
  if (g_opts.cpu_us_per_byte > 0) {
    const double linear = g_opts.cpu_base_ms + g_opts.cpu_us_per_byte * static_cast<double>(size) / 1000;
    bound = bound > 0 ? std::min(bound, linear) : linear;
  }
  return bound;
}

std::string hash_name(const std::uint8_t* data, std::size_t size) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 0x100000001b3ull;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

// Writes the current input as an artifact; plain system calls, so it may run in a handler.
void write_artifact(const char* kind) {
  if (g_current == nullptr) return;
  const std::string path = g_opts.artifact_prefix + kind + "-" + hash_name(g_current, g_current_size);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < g_current_size) {
    const ssize_t n = ::write(fd, g_current + done, g_current_size - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  std::fprintf(stderr, "fuzz: %s input (%zu bytes) written to %s\n", kind, g_current_size, path.c_str());
}

void on_death() {
  std::fprintf(stderr, "==fuzz== the target crashed or a sanitizer reported an error\n");
  write_artifact("crash");
}

void on_stop_signal(int) {
  const int reason = g_stop_reason.load();
  // The watchdog read the input's clocks just before it ended (and the leak check after it
  // ran on): a bound of the input, so this thread, outside the target, declines it.
  if ((reason == 1 || reason == 3) && !g_running) {
    g_stop_reason = 0;
    return;
  }
  if (reason == 1) std::fprintf(stderr, "==fuzz== ERROR: an input ran longer than %.1f s\n", g_opts.timeout);
  else if (reason == 3)
    std::fprintf(stderr, "==fuzz== ERROR: an input of %zu bytes took more than twice its %.0f ms of processor time\n",
                 g_current_size, g_input_budget_ms.load());
  else std::fprintf(stderr, "==fuzz== ERROR: the process went past %zu MB of memory\n", g_opts.rss_limit_mb);
  __sanitizer_print_stack_trace();
  write_artifact(reason == 1 ? "timeout" : reason == 3 ? "cost" : "oom");
  ::_exit(reason == 1 ? 70 : reason == 3 ? 74 : 71);
}

void malloc_hook(const volatile void*, std::size_t size) {
  if (!g_running) return;
  ++g_mallocs;
  if (g_malloc_limit != 0 && size > g_malloc_limit) {
    g_running = false;
    std::fprintf(stderr, "==fuzz== ERROR: one allocation of %zu bytes, past the %zu MB bound\n", size,
                 g_opts.malloc_limit_mb);
    __sanitizer_print_stack_trace();
    write_artifact("oom");
    ::_exit(71);
  }
}

void free_hook(const volatile void* p) {
  if (g_running && p != nullptr) ++g_frees;
}

std::size_t rss_mb() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) >> 20;
}

void watchdog() {
  for (int tick = 0;; ++tick) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::int64_t started = g_input_started_ms.load();
    int reason = 0;
    const double budget = g_input_budget_ms.load();
    if (started != 0 && g_opts.timeout > 0 && now_ms() - started > static_cast<std::int64_t>(g_opts.timeout * 1000))
      reason = 1;
    else if (started != 0 && budget > 0 && main_cpu_us() - g_input_cpu_started_us.load() > 2000 * budget)
      reason = 3;  // far past its budget and still running
    else if (tick % 5 == 0 && g_opts.rss_limit_mb != 0 && rss_mb() > g_opts.rss_limit_mb) reason = 2;
    if (reason != 0) {
      g_stop_reason = reason;
      pthread_kill(g_main_thread, SIGUSR2);
      for (int wait = 0; wait < 100 && g_stop_reason.load() != 0; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (g_stop_reason.load() == 0) continue;  // declined: the input had ended
      // The handler did not run: the main thread is stuck, often inside a sanitizer's report
      // that is still symbolizing on a loaded machine. The input is kept all the same.
      write_artifact(reason == 1 ? "timeout" : reason == 3 ? "cost" : "oom");
      ::_exit(72);
    }
  }
}

// The costliest inputs seen, for the final report (how near the budget a run came).
double g_costliest_ms = 0, g_costliest_us_per_byte = 0;
std::size_t g_costliest_size = 0;
bool g_warmed_up = false;  // the first input pays for the target's start (tables, helpers)

std::int64_t run_target(const std::uint8_t* data, std::size_t size, double budget) {
  g_mallocs = g_frees = 0;
  g_prev_pc = 0;
  reset_comparisons();
  const std::int64_t cpu_started = main_cpu_us();
  g_input_cpu_started_us = cpu_started;
  g_input_budget_ms = budget;
  const std::int64_t children_started = budget > 0 && g_opts.cpu_children ? children_cpu_us() : 0;
  g_input_started_ms = now_ms();
  g_running = true;
  LLVMFuzzerTestOneInput(data, size);
  g_running = false;
  g_input_started_ms = 0;
  g_input_budget_ms = 0;
  std::int64_t used = main_cpu_us() - cpu_started;
  // A helper that ended (its limit) took its time with it: what is left is counted.
  if (budget > 0 && g_opts.cpu_children) used += std::max<std::int64_t>(0, children_cpu_us() - children_started);
  return used;
}

// Runs one input; answers the number of new coverage buckets it found (kept when `keep`).
std::size_t run_one(const std::string& input, bool keep, bool check_leaks) {
  // The target gets its own copy, so that reads past the end are reported.
  std::vector<std::uint8_t> copy(input.begin(), input.end());
  g_current = copy.data();
  g_current_size = copy.size();
  const double budget = g_warmed_up ? budget_ms(copy.size()) : 0;
  const std::int64_t started = now_ms();
  std::int64_t cpu_us = run_target(copy.data(), copy.size(), budget);
  if (budget > 0 && cpu_us > budget * 1000) {
    // Once more before it counts: a page fault storm or a first use is not the input's cost.
    const std::int64_t again = run_target(copy.data(), copy.size(), budget);
    cpu_us = std::min(cpu_us, again);
    if (cpu_us > budget * 1000) {
      std::fprintf(stderr, "==fuzz== ERROR: an input of %zu bytes took %.0f ms of processor time, past its %.0f ms\n",
                   copy.size(), cpu_us / 1000.0, budget);
      write_artifact("cost");
      std::_Exit(74);
    }
  }
  g_warmed_up = true;
  if (const double ms = cpu_us / 1000.0; ms > g_costliest_ms) {
    g_costliest_ms = ms;
    g_costliest_size = copy.size();
  }
  if (copy.size() >= 256)
    g_costliest_us_per_byte = std::max(g_costliest_us_per_byte, static_cast<double>(cpu_us) / copy.size());
  // The slowest input past a second is kept (not a failure): a cost that grows faster
  // than its input, before it reaches the timeout.
  static std::int64_t slowest_ms = 1000;
  if (const std::int64_t took = now_ms() - started; took > slowest_ms) {
    slowest_ms = took;
    std::fprintf(stderr, "fuzz: slowest input so far: %.2f s\n", took / 1000.0);
    write_artifact("slow-unit");
  }
  const std::size_t fresh = fold_coverage(keep);
  if (check_leaks && (fresh != 0 || g_check_every_leak) && g_mallocs > g_frees &&
      __lsan_do_recoverable_leak_check() != 0) {
    std::fprintf(stderr, "==fuzz== ERROR: the input leaked memory\n");
    write_artifact("leak");
    std::_Exit(73);
  }
  g_current = nullptr;
  return fresh;
}

// ---- files -----------------------------------------------------------------------------

bool is_dir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> list_files(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      const std::string path = dir + "/" + e->d_name;
      struct stat st {};
      if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) out.push_back(path);
    }
    ::closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

void write_input(const std::string& dir, const std::string& input) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(input.data());
  std::ofstream(dir + "/" + hash_name(bytes, input.size()), std::ios::binary) << input;
}

// ---- mutation --------------------------------------------------------------------------

class Mutator {
 public:
  Mutator(std::uint64_t seed, std::vector<std::string> dict) : rng_(seed), dict_(std::move(dict)) {}

  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng_() % n); }

  void mutate(std::string& s, const std::vector<std::string>& corpus, std::size_t max_len) {
    const std::size_t steps = 1 + below(std::size_t{1} << below(4));
    for (std::size_t i = 0; i < steps; ++i) step(s, corpus, max_len);
    if (s.size() > max_len) s.resize(max_len);
  }

  // One place where the last input run held a comparison's operand, and the other operand to
  // put there (libFuzzer's CMP table, AFL's input-to-state). Found by the recorded offset when
  // the input still holds the operand there, else by searching the input for it.
  struct Replacement {
    std::size_t pos, size;
    std::string with;
  };

  // The replacements the comparisons of the last run offer in `s`, each once: at most `cap`,
  // from at most `pairs` comparisons taken in random order (strings and integers alike).
  std::vector<Replacement> replacements(const std::string& s, std::size_t cap, std::size_t pairs) {
    std::vector<Replacement> out;
    const std::size_t total = g_token_count + g_cmp_count;
    order_.resize(total);
    for (std::size_t i = 0; i < total; ++i) order_[i] = i;
    pairs = std::min(pairs, total);
    for (std::size_t i = 0; i < pairs; ++i) std::swap(order_[i], order_[i + below(total - i)]);
    index_windows(s, pairs > 64);
    auto add = [&](std::size_t pos, std::size_t size, std::string with) {
      if (pos == std::string::npos || s.compare(pos, size, with) == 0) return;
      for (const Replacement& r : out)
        if (r.pos == pos && r.size == size && r.with == with) return;
      out.push_back({pos, size, std::move(with)});
    };
    for (std::size_t i = 0; i < pairs && out.size() < cap; ++i) {
      if (order_[i] < g_token_count) add_bytes(s, g_token_pairs[order_[i]], add);
      else add_values(s, g_cmp_pairs[order_[i] - g_token_count], add);
    }
    return out;
  }

  template <class Add>
  void add_bytes(const std::string& s, const BytesPair& p, Add& add) {
    {
      const std::string_view a(reinterpret_cast<const char*>(p.a), p.size_a);
      const std::string_view b(reinterpret_cast<const char*>(p.b), p.size_b);
      for (int side = 0; side < 2; ++side) {
        const std::string_view from = side == 0 ? a : b, to = side == 0 ? b : a;
        const std::size_t at = side == 0 ? p.offset_a : p.offset_b;
        if (from.empty()) continue;
        if (at != kNoOffset && at < s.size() && s.compare(at, from.size(), from) == 0) {
          add(at, from.size(), std::string(to));
        } else if (const std::size_t found = find_from(s, from); found != std::string::npos) {
          add(found, from.size(), std::string(to));
        } else {
          // The compared bytes were made from the input (unescaped, decoded): their longest
          // start that the input holds as it stands, of 3 bytes or more.
          for (std::size_t n = std::min<std::size_t>(from.size() - 1, 8); n >= 3; --n)
            if (const std::size_t part = find_from(s, from.substr(0, n)); part != std::string::npos) {
              add(part, n, std::string(to));
              break;
            }
        }
      }
    }
  }

  template <class Add>
  void add_values(const std::string& s, const ValuePair& p, Add& add) {
    {
      for (int side = 0; side < 2; ++side) {
        const std::uint64_t from = side == 0 ? p.a : p.b, to = side == 0 ? p.b : p.a;
        // The comparison's width, and the narrowest that holds both (a byte read into an int).
        std::size_t narrow = 1;
        while (narrow < p.width && (std::max(from, to) >> (8 * narrow)) != 0) narrow *= 2;
        for (std::size_t width : {static_cast<std::size_t>(p.width), narrow}) {
          for (bool be : {false, true}) {
            const std::string f = encode(from, width, be);
            if (!may_hold(f)) continue;
            if (const std::size_t at = find_from(s, f); at != std::string::npos) add(at, width, encode(to, width, be));
          }
          if (width == narrow) break;
        }
        // As decimal text too (a length or a count the input spells out).
        if (from < 1000000000000ull && to < 1000000000000ull && from >= 10) {
          const std::string f = std::to_string(from);
          if (!may_hold(f)) continue;
          if (const std::size_t at = find_from(s, f); at != std::string::npos) add(at, f.size(), std::to_string(to));
        }
        // Off by one, for an ordering comparison.
        if (const std::string f = encode(from, p.width, false); may_hold(f) && s.find(f) != std::string::npos)
          add(find_from(s, f), p.width, encode(to + (below(2) == 0 ? 1 : -1), p.width, false));
      }
    }
  }

  static void apply(std::string& s, const Replacement& r) { s.replace(r.pos, r.size, r.with); }

  // The input's 2-, 4- and 8-byte windows, so that a stage looks at every comparison and
  // searches the input only for the operands it may hold.
  void index_windows(const std::string& s, bool wanted) {
    indexed_ = wanted;
    if (!wanted) return;
    two_.assign(65536, false);
    four_.clear();
    eight_.clear();
    for (std::size_t i = 0; i + 2 <= s.size(); ++i) {
      two_[static_cast<std::uint8_t>(s[i]) | static_cast<std::uint8_t>(s[i + 1]) << 8] = true;
      if (i + 4 <= s.size()) four_.insert(window<std::uint32_t>(s.data() + i));
      if (i + 8 <= s.size()) eight_.insert(window<std::uint64_t>(s.data() + i));
    }
  }

  template <class T>
  static T window(const char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }

  bool may_hold(std::string_view f) const {
    if (!indexed_ || f.size() < 2) return true;
    if (f.size() == 4) return four_.contains(window<std::uint32_t>(f.data()));
    if (f.size() == 8) return eight_.contains(window<std::uint64_t>(f.data()));
    return two_[static_cast<std::uint8_t>(f[0]) | static_cast<std::uint8_t>(f[1]) << 8];
  }

  bool replace_compared(std::string& s) {
    std::vector<Replacement> found = replacements(s, 1, 8);
    if (found.empty()) {
      // The input holds neither operand: one at a random place, as before.
      if (g_token_count != 0 && below(2) == 0) {
        const BytesPair& p = g_token_pairs[below(g_token_count)];
        place(s, below(2) == 0 ? std::string_view(reinterpret_cast<const char*>(p.a), p.size_a)
                               : std::string_view(reinterpret_cast<const char*>(p.b), p.size_b));
        return true;
      }
      if (g_cmp_count == 0) return false;
      const ValuePair& p = g_cmp_pairs[below(g_cmp_count)];
      put(s, below(s.size() + 1), below(2) == 0 ? p.a : p.b, p.width, below(2) == 0);
      return true;
    }
    apply(s, found[below(found.size())]);
    return true;
  }

  void havoc_step(std::string& s, const std::vector<std::string>& corpus, std::size_t max_len) {
    step(s, corpus, max_len);
  }

 private:
  static std::string encode(std::uint64_t value, std::size_t width, bool big_endian) {
    std::string out(width, '\0');
    for (std::size_t k = 0; k < width; ++k) out[k] = static_cast<char>(value >> (8 * (big_endian ? width - 1 - k : k)));
    return out;
  }

  // The first place at or after a random one (wrapping) where `s` holds `what`.
  std::size_t find_from(const std::string& s, std::string_view what) {
    if (what.empty() || what.size() > s.size()) return std::string::npos;
    const std::size_t start = below(s.size());
    std::size_t at = s.find(what, start);
    if (at == std::string::npos) at = s.find(what);
    return at;
  }

  static constexpr std::int64_t kInteresting[] = {
      0,   1,   -1,   2,    7,    8,     16,    32,    64,    100,    127,        128,          255,
      256, 512, 1000, 1024, 4096, 32767, 32768, 65535, 65536, 100000, 0x7fffffff, -0x80000000ll};

  void put(std::string& s, std::size_t pos, std::uint64_t value, std::size_t width, bool big_endian) {
    if (s.size() < width) s.resize(width);
    pos = std::min(pos, s.size() - width);
    for (std::size_t k = 0; k < width; ++k) {
      const std::size_t shift = 8 * (big_endian ? width - 1 - k : k);
      s[pos + k] = static_cast<char>(value >> shift);
    }
  }

  void place(std::string& s, std::string_view bytes) {
    const std::size_t pos = below(s.size() + 1);
    if (below(2) == 0 || pos + bytes.size() > s.size()) s.insert(pos, bytes);
    else s.replace(pos, bytes.size(), bytes);
  }

  void step(std::string& s, const std::vector<std::string>& corpus, std::size_t max_len) {
    switch (below(14)) {
      case 0:  // flip a bit
        if (!s.empty()) s[below(s.size())] ^= static_cast<char>(1u << below(8));
        break;
      case 1:  // a random byte
        if (!s.empty()) s[below(s.size())] = static_cast<char>(rng_());
        break;
      case 2: {  // insert random bytes
        std::string bytes(1 + below(8), '\0');
        for (char& c : bytes) c = static_cast<char>(rng_());
        if (below(2) == 0) std::fill(bytes.begin(), bytes.end(), bytes[0]);
        s.insert(below(s.size() + 1), bytes);
        break;
      }
      case 3:  // erase a range
        if (!s.empty()) {
          const std::size_t pos = below(s.size());
          s.erase(pos, 1 + below(std::min<std::size_t>(s.size() - pos, 64)));
        }
        break;
      case 4:  // copy a range of the input elsewhere in it
        if (!s.empty()) {
          const std::size_t from = below(s.size());
          const std::string chunk = s.substr(from, 1 + below(std::min<std::size_t>(s.size() - from, 128)));
          place(s, chunk);
        }
        break;
      case 5: {  // an interesting number
        const std::size_t width = std::size_t{1} << below(4);
        const auto value = static_cast<std::uint64_t>(kInteresting[below(std::size(kInteresting))]);
        put(s, below(s.size() + 1), value, width, below(2) == 0);
        break;
      }
      case 6:  // add to a byte or a word
        if (!s.empty()) {
          const std::size_t pos = below(s.size());
          const int delta = static_cast<int>(below(33)) - 16;
          if (below(2) == 0 || pos + 1 >= s.size()) {
            s[pos] = static_cast<char>(s[pos] + delta);
          } else {
            const bool be = below(2) == 0;
            std::uint16_t v = be ? (std::uint8_t(s[pos]) << 8 | std::uint8_t(s[pos + 1]))
                                 : (std::uint8_t(s[pos + 1]) << 8 | std::uint8_t(s[pos]));
            put(s, pos, static_cast<std::uint16_t>(v + delta), 2, be);
          }
        }
        break;
      case 7:  // a dictionary word
        if (!dict_.empty()) place(s, dict_[below(dict_.size())]);
        else step(s, corpus, max_len);
        break;
      case 8:  // one operand of a comparison where the input holds the other
      case 9:
        if (!replace_compared(s)) step(s, corpus, max_len);
        break;
      case 10:  // splice with another input
        if (!corpus.empty()) {
          const std::string& other = corpus[below(corpus.size())];
          if (!other.empty()) {
            const std::size_t from = below(other.size());
            const std::string chunk = other.substr(from, 1 + below(other.size() - from));
            if (below(2) == 0) {
              s = s.substr(0, below(s.size() + 1)) + chunk;
            } else {
              place(s, chunk);
            }
          }
        }
        break;
      case 11: {  // replace a decimal number
        if (s.empty()) break;
        std::size_t pos = below(s.size());
        while (pos < s.size() && !(s[pos] >= '0' && s[pos] <= '9')) ++pos;
        if (pos == s.size()) break;
        std::size_t end = pos;
        while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
        s.replace(pos, end - pos, std::to_string(kInteresting[below(std::size(kInteresting))]));
        break;
      }
      case 12:  // shuffle a few bytes
        if (s.size() > 1) {
          const std::size_t pos = below(s.size() - 1);
          const std::size_t n = std::min<std::size_t>(2 + below(7), s.size() - pos);
          std::shuffle(s.begin() + static_cast<std::ptrdiff_t>(pos), s.begin() + static_cast<std::ptrdiff_t>(pos + n),
                       rng_);
        }
        break;
      default:  // cut the end
        if (!s.empty()) s.resize(below(s.size()));
        break;
    }
  }

  std::mt19937_64 rng_;
  std::vector<std::string> dict_;
  std::vector<std::size_t> order_;
  bool indexed_ = false;
  std::vector<bool> two_;
  std::unordered_set<std::uint32_t> four_;
  std::unordered_set<std::uint64_t> eight_;
};

// ---- the modes -------------------------------------------------------------------------

int run_files(const std::vector<std::string>& files) {
  g_check_every_leak = true;
  for (const std::string& path : files) {
    std::fprintf(stderr, "fuzz: running %s\n", path.c_str());
    const double before = g_costliest_ms;
    g_costliest_ms = 0;
    run_one(read_whole(path), true, true);
    std::fprintf(stderr, "fuzz: %s took %.1f ms of processor time\n", path.c_str(), g_costliest_ms);
    g_costliest_ms = std::max(before, g_costliest_ms);
  }
  std::fprintf(stderr, "fuzz: %zu input(s) ran without a fault\n", files.size());
  return 0;
}

int merge(const std::vector<std::string>& dirs) {
  g_edges_only = true;  // a seed folder to commit keeps few inputs
  for (const std::string& path : list_files(dirs[0])) run_one(read_whole(path), true, false);
  std::vector<std::pair<std::string, std::string>> candidates;  // (input, path)
  for (std::size_t d = 1; d < dirs.size(); ++d)
    for (const std::string& path : list_files(dirs[d])) {
      std::string input = read_whole(path);
      if (input.size() <= g_opts.max_len) candidates.emplace_back(std::move(input), path);
    }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return a.first.size() < b.first.size(); });
  std::size_t added = 0;
  for (const auto& [input, path] : candidates)
    if (run_one(input, true, false) != 0) {
      write_input(dirs[0], input);
      ++added;
    }
  std::fprintf(stderr, "fuzz: merge added %zu of %zu input(s) to %s\n", added, candidates.size(), dirs[0].c_str());
  return 0;
}

int fuzz(const std::vector<std::string>& dirs) {
  std::vector<std::string> dict;
  if (!g_opts.dict.empty()) dict = read_dict(g_opts.dict);
  if (g_opts.seed == 0) g_opts.seed = static_cast<std::uint64_t>(now_ms()) ^ static_cast<std::uint64_t>(::getpid());
  std::fprintf(stderr, "fuzz: seed %llu, max_len %zu, timeout %.1f s, rss limit %zu MB\n",
               static_cast<unsigned long long>(g_opts.seed), g_opts.max_len, g_opts.timeout, g_opts.rss_limit_mb);
  Mutator mutator(g_opts.seed, dict);

  std::vector<std::string> corpus;
  std::size_t loaded = 0;
  for (const std::string& dir : dirs)
    for (const std::string& path : list_files(dir)) {
      std::string input = read_whole(path);
      if (input.size() > g_opts.max_len) input.resize(g_opts.max_len);
      ++loaded;
      if (run_one(input, true, true) != 0) corpus.push_back(std::move(input));
    }
  if (corpus.empty()) corpus.emplace_back();
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  std::fprintf(stderr, "fuzz: loaded %zu input(s), %zu kept, %zu edges\n", loaded, corpus.size(), covered_edges());

  std::uint64_t runs = 0, staged_runs = 0;
  double next_report = 5;
  std::string input;
  std::vector<bool> staged(corpus.size(), false);
  std::size_t next_unstaged = 0;
  auto within_bounds = [&] {
    return (g_opts.runs == 0 || runs < g_opts.runs) &&
           (g_opts.max_total_time <= 0 || elapsed() < g_opts.max_total_time);
  };
  auto try_input = [&](const std::string& candidate) {
    ++runs;
    if (run_one(candidate, true, true) != 0) {
      write_input(dirs[0], candidate);
      corpus.push_back(candidate);
      staged.push_back(false);
    }
  };
  while (within_bounds()) {
    const std::size_t recent = std::min<std::size_t>(corpus.size(), 16);
    std::size_t pick = mutator.below(4) == 0 ? corpus.size() - 1 - mutator.below(recent) : mutator.below(corpus.size());
    // Inputs not staged yet are taken in the order they were kept (the seeds first), half the
    // time; at most half the runs go to the stage, so that the other mutations keep their share.
    while (next_unstaged < corpus.size() && staged[next_unstaged]) ++next_unstaged;
    const bool stage_budget = staged_runs < runs / 2 + 256;
    if (stage_budget && next_unstaged < corpus.size() && mutator.below(2) == 0) pick = next_unstaged;
    if ((!staged[pick] || mutator.below(64) == 0) && stage_budget) {
      // Input to state: run the input once for its comparisons, then try each operand where
      // the input holds the other one, alone or with one more mutation.
      staged[pick] = true;
      const std::string base = corpus[pick];
      ++runs;
      run_one(base, true, true);
      std::vector<Mutator::Replacement> found = mutator.replacements(base, 1024, kCmpRing + kTokenRing);
      // Operands of 4 bytes and more first (a magic, a keyword), each group in random order.
      const auto wide = std::stable_partition(found.begin(), found.end(),
                                              [](const Mutator::Replacement& r) { return r.with.size() >= 4; });
      const std::size_t wide_count = static_cast<std::size_t>(wide - found.begin());
      for (std::size_t i = 0; i < found.size() && i < 128 && within_bounds(); ++i) {
        const std::size_t group_end = i < wide_count ? wide_count : found.size();
        std::swap(found[i], found[i + mutator.below(group_end - i)]);
        input = base;
        Mutator::apply(input, found[i]);
        if (mutator.below(3) == 0) mutator.havoc_step(input, corpus, g_opts.max_len);
        if (input.size() > g_opts.max_len) input.resize(g_opts.max_len);
        ++staged_runs;
        try_input(input);
      }
    } else {
      input = corpus[pick];
      mutator.mutate(input, corpus, g_opts.max_len);
      try_input(input);
    }
    if (elapsed() >= next_report) {
      std::fprintf(stderr, "#%llu\tcov: %zu corp: %zu exec/s: %.0f rss: %zuMb\n", static_cast<unsigned long long>(runs),
                   covered_edges(), corpus.size(), runs / elapsed(), rss_mb());
      next_report *= 2;
    }
  }
  std::fprintf(stderr, "Done %llu runs in %.0f second(s): %zu edges, %zu inputs kept\n",
               static_cast<unsigned long long>(runs), elapsed(), covered_edges(), corpus.size());
  std::fprintf(stderr,
               "fuzz: %llu runs put compared operands in place; costliest input %.1f ms (%zu bytes), "
               "%.2f us a byte at most (inputs of 256 bytes and more)\n",
               static_cast<unsigned long long>(staged_runs), g_costliest_ms, g_costliest_size, g_costliest_us_per_byte);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  for (int i = 1; i < argc; ++i)
    if (!parse_flag(argv[i], g_opts)) g_opts.paths.emplace_back(argv[i]);
  if (g_opts.paths.empty()) {
    std::fprintf(stderr, "usage: %s [-flag=value ...] corpus_dir [seed_dir ...] | file ...\n", argv[0]);
    return 2;
  }
  g_malloc_limit = (g_opts.malloc_limit_mb != 0 ? g_opts.malloc_limit_mb : g_opts.rss_limit_mb) << 20;
  if (g_opts.malloc_limit_mb == 0) g_opts.malloc_limit_mb = g_opts.rss_limit_mb;
  g_main_thread = pthread_self();
  pthread_getcpuclockid(g_main_thread, &g_main_cpu_clock);
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigaction(SIGUSR2, &action, nullptr);
  __sanitizer_set_death_callback(on_death);
  __sanitizer_install_malloc_and_free_hooks(malloc_hook, free_hook);
  std::thread(watchdog).detach();

  // The target's start (tables, helper processes) is not an input's cost.
  if (g_opts.cpu_ms > 0 || g_opts.cpu_us_per_byte > 0) run_one(std::string(), false, false);
  std::vector<std::string> dirs, files;
  for (const std::string& path : g_opts.paths) (is_dir(path) ? dirs : files).push_back(path);
  if (!files.empty() && dirs.empty()) return run_files(files);
  if (!files.empty()) {
    std::fprintf(stderr, "fuzz: give either folders or files\n");
    return 2;
  }
  if (g_opts.merge) {
    if (dirs.size() < 2) {
      std::fprintf(stderr, "fuzz: -merge=1 needs a destination and at least one source folder\n");
      return 2;
    }
    return merge(dirs);
  }
  for (const std::string& dir : dirs) ::mkdir(dir.c_str(), 0755);
  return fuzz(dirs);
}
