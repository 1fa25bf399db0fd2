// The planted fault behind BT_FUZZ_PLANT (util/fuzz_plant.hpp): with FUZZ_PLANT=<site>:<kind>
// set, the bytes that reach <site> starting with a 4-byte magic are read one past their end,
// the magic compared with memcmp (kind `memcmp`) or as one 32-bit integer (kind `int`).
// Built with coverage, so the loop sees the comparison as the target's own.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Plant {
  char site[64] = {};
  bool as_int = false;
  bool armed = false;
};

Plant read_plant() {
  Plant p;
  const char* spec = std::getenv("FUZZ_PLANT");
  if (spec == nullptr) return p;
  std::size_t n = 0;
  while (spec[n] != '\0' && spec[n] != ':' && n + 1 < sizeof p.site) {
    p.site[n] = spec[n];
    ++n;
  }
  p.as_int = spec[n] == ':' && spec[n + 1] == 'i';
  p.armed = n > 0;
  return p;
}

// No library comparison: the site names must not feed the loop's comparison table.
bool same_site(const char* a, const char* b) {
  for (; *a != '\0' && *a == *b; ++a, ++b) {
  }
  return *a == *b;
}

volatile char sink;
// Called through a pointer, so the compiler keeps a real call the sanitizer hooks see.
int (*volatile compare)(const void*, const void*, std::size_t) = std::memcmp;

}  // namespace

extern "C" void bt_fuzz_plant(const char* site, const void* data, std::size_t size) {
  static const Plant plant = read_plant();
  if (!plant.armed || size < 4 || !same_site(site, plant.site)) return;
  bool hit;
  if (plant.as_int) {
    std::uint32_t head;
    std::memcpy(&head, data, 4);
    hit = head == 0x4b38715a;  // "Zq8K" read little-endian
  } else {
    hit = compare(data, "Zq8K", 4) == 0;
  }
  if (!hit) return;
  std::fprintf(stderr, "fuzz plant: %s reached\n", site);  // what the check looks for
  char* copy = static_cast<char*>(std::malloc(size));
  std::memcpy(copy, data, size);
  sink = copy[size];  // one past the end
  std::free(copy);
}
