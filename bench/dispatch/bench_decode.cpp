// Decode rate of a `data` byte array (write_file_bytes arguments, 10 MiB of bytes by
// default) against nlohmann's SAX parse of the same text with a handler that keeps
// nothing: the floor any decoder built on that parser can reach. Also the rate of writing
// such an array (read_file_bytes answers) against nlohmann's dump of the same array.
//
// Usage: bench_dispatch [MiB of bytes] [rounds]. Exits 1 when the decode ratio is below 0.8.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "commands/args.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using bt::cmd::json;

// Accepts every event and keeps nothing.
struct NullSax : nlohmann::json_sax<json> {
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

template <class Fn>
double best_seconds(int rounds, Fn&& fn) {
  double best = 1e30;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    fn();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;

  bt::cmd::Bytes data(mib << 20);
  std::mt19937 rng(42);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  const std::string body = R"({"path":"/tmp/out.bin","data":)" + bt::cmd::encode_value(data) + "}";
  const double text_mib = body.size() / double(1 << 20);

  // Interleaved, best of `rounds` each, so both see the same machine state.
  double sax = 1e30, decode = 1e30;
  std::size_t decoded_size = 0;
  for (int i = 0; i < rounds; ++i) {
    sax = std::min(sax, best_seconds(1, [&] {
                     NullSax h;
                     if (!json::sax_parse(body, &h)) std::abort();
                   }));
    decode = std::min(decode, best_seconds(1, [&] {
                        bt::cmd::ParsedBody parsed(body);
                        bt::cmd::Bytes out;
                        std::string why;
                        if (!bt::cmd::decode_arg(parsed, false, "write_file_bytes", "data", out, why)) std::abort();
                        decoded_size = out.size();
                      }));
  }
  if (decoded_size != data.size()) std::abort();

  json as_tree = json::array();
  for (auto b : data) as_tree.push_back(b);
  const double dump = best_seconds(rounds, [&] {
    auto s = as_tree.dump();
    if (s.empty()) std::abort();
  });
  const double encode = best_seconds(rounds, [&] {
    auto s = bt::cmd::encode_value(data);
    if (s.empty()) std::abort();
  });

  const double ratio = sax / decode;
  std::printf("byte array of %zu MiB, argument text %.1f MiB\n", mib, text_mib);
  std::printf("  nlohmann SAX parse (keeps nothing)  %8.1f MiB/s of text\n", text_mib / sax);
  std::printf("  argument decode into bytes          %8.1f MiB/s of text\n", text_mib / decode);
  std::printf("  decode ratio %.2fx (target >= 0.80x)\n", ratio);
  std::printf("  nlohmann dump of the array          %8.1f MiB/s of text\n", text_mib / dump);
  std::printf("  answer encode of the bytes          %8.1f MiB/s of text\n", text_mib / encode);
  std::printf("  encode ratio %.2fx\n", dump / encode);
  if (ratio < 0.8) {
    std::printf("  decode ratio below target\n");
    return 1;
  }
  return 0;
}
