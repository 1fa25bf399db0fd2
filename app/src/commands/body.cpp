#include "commands/body.hpp"

#include <algorithm>
#include <vector>

namespace bt::cmd {
namespace {
// Deepest nesting of arrays and objects a body may have; deeper bodies are refused.
constexpr std::size_t kMaxDepth = 127;
}  // namespace

class ParsedBody::Builder final : public nlohmann::json_sax<json> {
 public:
  Builder(ParsedBody& out, std::size_t text_size, const TakeBytes* take, std::span<const std::string> refs)
      : out_(out), take_(take && !refs.empty() ? take : nullptr), refs_(refs), text_size_(text_size) {}

  bool null() override { return put(json()); }
  bool boolean(bool v) override { return put(json(v)); }
  bool number_integer(number_integer_t v) override { return put(json(v)); }
  bool number_unsigned(number_unsigned_t v) override {
    if (!stack_.empty() && stack_.back().bytes && v <= 255) {
      Bytes& run = *stack_.back().bytes;
      // A run this long is a file's bytes: it gets room at once for as many bytes as the
      // whole text could hold (each takes at least two characters), instead of doubling its
      // way there, each step copying and faulting in fresh pages (a fifth of the decode
      // time for 10 MiB). Room that stays unused is address space only. Once per body.
      if (run.size() == kBigRun && !reserved_) {
        reserved_ = true;
        run.reserve(text_size_ / 2 + 1);
      }
      run.push_back(static_cast<std::uint8_t>(v));
      return true;
    }
    return put(json(v));
  }
  bool number_float(number_float_t v, const string_t&) override { return put(json(v)); }
  bool string(string_t& v) override { return put(json(std::move(v))); }
  bool binary(binary_t& v) override { return put(json::binary(std::move(v))); }

  bool start_object(std::size_t) override {
    if (stack_.size() >= kMaxDepth) return too_deep();
    put(json::object());
    stack_.push_back({last_, nullptr, true});
    return true;
  }
  bool key(string_t& k) override {
    auto& obj = stack_.back().node->get_ref<json::object_t&>();
    if (stack_.size() == 1) top_key_ = k;
    auto [it, inserted] = obj.try_emplace(k);
    // A repeated key overwrites the earlier value; the argument it sits in is refused.
    if (!inserted && stack_.front().object) out_.refusals_.try_emplace(top_key_, duplicate_field(k));
    slot_ = &it->second;
    return true;
  }
  bool end_object() override {
    json* node = stack_.back().node;
    stack_.pop_back();
    if (take_) resolve_reference(*node);
    return true;
  }
  bool start_array(std::size_t) override {
    if (stack_.size() >= kMaxDepth) return too_deep();
    put(json::binary({}));
    stack_.push_back({last_, &last_->get_binary(), false});
    return true;
  }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    std::string_view what = ex.what();
    // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
    if (auto p = what.find("] "); what.starts_with("[json.exception.") && p != std::string_view::npos)
      what.remove_prefix(p + 2);
    out_.failure_ = std::string(what);
    return false;
  }

 private:
  struct Frame {
    json* node;
    Bytes* bytes;  // set while an array is still a byte run
    bool object;
  };

  bool put(json&& v) {
    if (stack_.empty()) {
      out_.root_ = std::move(v);
      last_ = &out_.root_;
      return true;
    }
    Frame& f = stack_.back();
    if (f.object) {
      *slot_ = std::move(v);
      last_ = slot_;
      return true;
    }
    if (f.bytes) spill(f);
    auto& a = f.node->get_ref<json::array_t&>();
    a.push_back(std::move(v));
    last_ = &a.back();
    return true;
  }

  // The byte run gets an element that is not a byte: it becomes an ordinary array.
  static void spill(Frame& f) {
    json::array_t a;
    a.reserve(f.bytes->size() + 1);
    for (std::uint8_t b : *f.bytes) a.emplace_back(static_cast<std::uint64_t>(b));
    *f.node = std::move(a);
    f.bytes = nullptr;
  }

  // An object {"__host_bytes": "<ref>"} whose reference the call lists becomes the bytes the
  // reference names.
  void resolve_reference(json& node) {
    const auto& obj = node.get_ref<const json::object_t&>();
    if (obj.size() != 1 || obj.begin()->first != kByteRefKey || !obj.begin()->second.is_string()) return;
    const std::string& ref = obj.begin()->second.get_ref<const std::string&>();
    if (std::find(refs_.begin(), refs_.end(), ref) == refs_.end()) return;
    std::optional<Bytes> bytes = (*take_)(ref);
    if (!bytes) {
      out_.refusals_.try_emplace(stack_.empty() ? std::string() : top_key_, std::string(kStaleByteRef));
      return;
    }
    node = json::binary(std::move(*bytes));
  }

  bool too_deep() {
    out_.failure_ = "recursion limit exceeded";
    return false;
  }

  ParsedBody& out_;
  const TakeBytes* take_;
  std::span<const std::string> refs_;
  std::vector<Frame> stack_;
  json* slot_ = nullptr;
  json* last_ = nullptr;
  std::string top_key_;
  static constexpr std::size_t kBigRun = 65536;
  std::size_t text_size_;
  bool reserved_ = false;
};

ParsedBody::ParsedBody(std::string_view text, const TakeBytes* take, std::span<const std::string> refs) {
  Builder b(*this, text.size(), take, refs);
  bool ok = false;
  try {
    ok = json::sax_parse(text.begin(), text.end(), &b, json::input_format_t::json, true);
  } catch (const std::exception& ex) {
    // The parser reports through the handler; this covers allocation failures.
    if (!failure_) failure_ = ex.what();
  }
  if (!ok) {
    if (!failure_) failure_ = "invalid argument text";
    root_ = json();
    refusals_.clear();
  }
}

json* ParsedBody::find(std::string_view key) {
  if (!root_.is_object()) return nullptr;
  auto& obj = root_.get_ref<json::object_t&>();
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &it->second;
}

const std::string* ParsedBody::refusal_in(std::string_view key) const {
  auto it = refusals_.find(key);
  return it == refusals_.end() ? nullptr : &it->second;
}

}  // namespace bt::cmd
