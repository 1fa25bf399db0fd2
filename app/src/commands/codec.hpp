#pragma once
// Typed decoding and encoding of command values.
//
// `Codec<T>` turns one JSON value into a T with the reasons the pages see when it cannot
// ("invalid type: string \"12\", expected i64", "invalid value: integer `-1`, expected
// u32", "missing field `url`", "invalid length 1, expected struct ProxyRequest with 4
// elements"), and writes a T back as JSON text (records in field order, maps in key
// order). There is no coercion between JSON types.
//
// A record is declared once, by specialising `Record<T>` with its name and field list;
// decoder and encoder both come from that list:
//
//   template <> struct bt::cmd::Record<PixelRect> {
//     static constexpr std::string_view name = "PixelRect";
//     static constexpr auto fields = std::make_tuple(
//         field("x", &PixelRect::x), field("y", &PixelRect::y), ...);
//   };
//
// A field is required unless its member is a std::optional (a missing or null key is
// absent) or it is marked `default_when_missing` (a missing key gives the default, null is
// refused) or `default_when_absent` (missing or null give the default). A record is read
// from an object (unknown keys ignored) or from an array of its values in field order.
//
// Byte arrays reach this layer as binary nodes (see body.hpp); `Codec<Bytes>` moves them
// out without touching single elements, and every other decoder reads such a node as the
// array of small integers it was.
//
// This header is kept free of std::expected so that the fuzz build (clang 14) compiles it.
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace bt::cmd {

using json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// ---- reasons -------------------------------------------------------------------------

// Joins the pieces of a reason text.
template <class... S>
std::string cat(const S&... parts) {
  std::string out;
  (out.append(std::string_view(parts)), ...);
  return out;
}

// How a refused value is named: "null", "boolean `true`", "integer `5`", "floating point
// `1.5`", "string \"x\"", "sequence", "map".
std::string unexpected_text(const json& v);
// "invalid type: <unexpected>, expected <expected>"
std::string invalid_type(const json& v, std::string_view expected);
// "invalid value: <unexpected>, expected <expected>"
std::string invalid_value(std::string_view unexpected, std::string_view expected);
// "invalid length <n>, expected <expected>"
std::string invalid_length(std::size_t n, std::string_view expected);
std::string missing_field(std::string_view name);    // "missing field `name`"
std::string duplicate_field(std::string_view name);  // "duplicate field `name`"
// Shortest text that reads back as `v`, always with a fraction or an exponent: "1.5",
// "100.0", "1e20", "-0.0", "1.8446744073709552e19".
std::string float_text(double v);

// Turns byte runs held as binary nodes back into arrays of numbers, everywhere inside `v`.
void materialize(json& v);

// Appends `text` as a JSON string (invalid UTF-8 becomes U+FFFD).
void append_json_string(std::string& out, std::string_view text);

// ---- codecs --------------------------------------------------------------------------

template <class T, class = void>
struct Codec;  // decode(json&, T&, std::string& why) -> bool; encode(const T&, std::string&)

template <class T>
struct Record;  // specialised once per record type: `name` and `fields`

template <class T>
concept IsRecord = requires {
  Record<T>::name;
  Record<T>::fields;
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
inline constexpr bool is_optional_v = is_optional<T>::value;

// Decodes `v` (consumed: strings, arrays and objects are moved out) into `out`; on failure
// answers false with the reason in `why`.
template <class T>
bool decode_value(json& v, T& out, std::string& why) {
  return Codec<T>::decode(v, out, why);
}

// Appends `v` as JSON text.
template <class T>
void encode_value(const T& v, std::string& out) {
  Codec<T>::encode(v, out);
}

template <class T>
std::string encode_value(const T& v) {
  std::string out;
  Codec<T>::encode(v, out);
  return out;
}

namespace detail {
// Writes `v` as compact JSON straight onto the end of `out` (invalid UTF-8 replaced), without
// a text of its own in between: an answer can be large.
template <class J>
void dump_into(const J& v, std::string& out) {
  nlohmann::detail::serializer<J> s(nlohmann::detail::output_adapter<char>(out), ' ', J::error_handler_t::replace);
  s.dump(v, false, false, 0);
}
}  // namespace detail

// Any JSON value, passed on unchanged.
template <>
struct Codec<json> {
  static bool decode(json& v, json& out, std::string&) {
    materialize(v);
    out = std::move(v);
    return true;
  }
  static void encode(const json& v, std::string& out) { detail::dump_into(v, out); }
};

template <>
struct Codec<nlohmann::ordered_json> {
  static bool decode(json& v, nlohmann::ordered_json& out, std::string&) {
    materialize(v);
    out = nlohmann::ordered_json(std::move(v));
    return true;
  }
  static void encode(const nlohmann::ordered_json& v, std::string& out) { detail::dump_into(v, out); }
};

template <>
struct Codec<bool> {
  static bool decode(json& v, bool& out, std::string& why) {
    if (!v.is_boolean()) return why = invalid_type(v, "a boolean"), false;
    out = v.get<bool>();
    return true;
  }
  static void encode(bool v, std::string& out) { out += v ? "true" : "false"; }
};

template <>
struct Codec<std::string> {
  static bool decode(json& v, std::string& out, std::string& why) {
    if (!v.is_string()) return why = invalid_type(v, "a string"), false;
    out = std::move(v.get_ref<std::string&>());
    return true;
  }
  static void encode(const std::string& v, std::string& out) { append_json_string(out, v); }
};

template <>
struct Codec<std::string_view> {
  static void encode(std::string_view v, std::string& out) { append_json_string(out, v); }
};

template <>
struct Codec<std::nullptr_t> {
  static bool decode(json& v, std::nullptr_t&, std::string& why) {
    if (!v.is_null()) return why = invalid_type(v, "unit"), false;
    return true;
  }
  static void encode(std::nullptr_t, std::string& out) { out += "null"; }
};

// The names the decoder uses for integer types.
template <class I>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<I>;
  switch (sizeof(I)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}

template <class I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
  static bool decode(json& v, I& out, std::string& why) {
    constexpr auto lo = std::numeric_limits<I>::min();
    constexpr auto hi = std::numeric_limits<I>::max();
    const auto t = v.type();
    if (t == json::value_t::number_unsigned || (t == json::value_t::number_integer && v.get<std::int64_t>() >= 0)) {
      const auto u = v.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(hi)) return out = static_cast<I>(u), true;
      return why = invalid_value("integer `" + std::to_string(u) + "`", integer_name<I>()), false;
    }
    if (t == json::value_t::number_integer) {
      const auto i = v.get<std::int64_t>();
      if constexpr (std::is_signed_v<I>) {
        if (i >= static_cast<std::int64_t>(lo)) return out = static_cast<I>(i), true;
      }
      return why = invalid_value("integer `" + std::to_string(i) + "`", integer_name<I>()), false;
    }
    return why = invalid_type(v, integer_name<I>()), false;
  }
  static void encode(I v, std::string& out) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
  }
};

template <class T>
struct Codec<std::optional<T>> {
  static bool decode(json& v, std::optional<T>& out, std::string& why) {
    if (v.is_null()) return out.reset(), true;
    out.emplace();
    return Codec<T>::decode(v, *out, why);
  }
  static void encode(const std::optional<T>& v, std::string& out) {
    if (v) Codec<T>::encode(*v, out);
    else out += "null";
  }
};

// Byte values 0 to 255, one element per byte.
template <>
struct Codec<Bytes> {
  static bool decode(json& v, Bytes& out, std::string& why);
  static void encode(const Bytes& v, std::string& out);
};

namespace detail {
// Calls fn(json& element) for each element of an array or byte-run node; stops at the
// first false. The caller has checked that `v` is one of the two.
template <class Fn>
bool for_each_element(json& v, Fn&& fn) {
  if (v.is_binary()) {
    for (std::uint8_t b : v.get_binary()) {
      json e(static_cast<std::uint64_t>(b));
      if (!fn(e)) return false;
    }
    return true;
  }
  for (json& e : v.get_ref<json::array_t&>())
    if (!fn(e)) return false;
  return true;
}
inline std::size_t element_count(const json& v) { return v.is_binary() ? v.get_binary().size() : v.size(); }
inline bool is_sequence(const json& v) { return v.is_array() || v.is_binary(); }
}  // namespace detail

template <class T>
struct Codec<std::vector<T>> {
  static bool decode(json& v, std::vector<T>& out, std::string& why) {
    if (!detail::is_sequence(v)) return why = invalid_type(v, "a sequence"), false;
    out.clear();
    out.reserve(detail::element_count(v));
    return detail::for_each_element(v, [&](json& e) {
      out.emplace_back();
      return Codec<T>::decode(e, out.back(), why);
    });
  }
  static void encode(const std::vector<T>& v, std::string& out) {
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) out += ',';
      Codec<T>::encode(v[i], out);
    }
    out += ']';
  }
};

namespace detail {
template <class Map>
struct MapCodec {
  using V = typename Map::mapped_type;
  static bool decode(json& v, Map& out, std::string& why) {
    if (!v.is_object()) return why = invalid_type(v, "a map"), false;
    out.clear();
    for (auto& [key, value] : v.get_ref<json::object_t&>()) {
      V decoded{};
      if (!Codec<V>::decode(value, decoded, why)) return false;
      out.insert_or_assign(key, std::move(decoded));
    }
    return true;
  }
  static void encode(const Map& v, std::string& out) {
    out += '{';
    bool first = true;
    for (const auto& [key, value] : v) {
      if (!first) out += ',';
      first = false;
      append_json_string(out, key);
      out += ':';
      Codec<V>::encode(value, out);
    }
    out += '}';
  }
};
}  // namespace detail

template <class V, class C, class A>
struct Codec<std::map<std::string, V, C, A>> : detail::MapCodec<std::map<std::string, V, C, A>> {};
template <class V, class H, class E, class A>
struct Codec<std::unordered_map<std::string, V, H, E, A>>
    : detail::MapCodec<std::unordered_map<std::string, V, H, E, A>> {};

// ---- records -------------------------------------------------------------------------

enum class Presence { Required, Optional, DefaultWhenMissing, DefaultWhenAbsent };

struct DefaultWhenMissing {};
struct DefaultWhenAbsent {};
// A missing key gives the member's default; null is refused like any other wrong type.
inline constexpr DefaultWhenMissing default_when_missing{};
// A missing or null key gives the member's default.
inline constexpr DefaultWhenAbsent default_when_absent{};

template <class C, class M>
struct Field {
  using Class = C;
  using Member = M;
  std::string_view name;
  M C::*member;
  Presence presence;
};

template <class C, class M>
constexpr Field<C, M> field(std::string_view name, M C::*member) {
  return {name, member, is_optional_v<M> ? Presence::Optional : Presence::Required};
}
template <class C, class M>
constexpr Field<C, M> field(std::string_view name, M C::*member, DefaultWhenMissing) {
  return {name, member, Presence::DefaultWhenMissing};
}
template <class C, class M>
constexpr Field<C, M> field(std::string_view name, M C::*member, DefaultWhenAbsent) {
  return {name, member, Presence::DefaultWhenAbsent};
}

namespace detail {

template <class Tuple, class Fn, std::size_t... I>
constexpr void for_each_indexed(const Tuple& t, Fn&& fn, std::index_sequence<I...>) {
  (fn(std::integral_constant<std::size_t, I>{}, std::get<I>(t)), ...);
}
template <class Tuple, class Fn>
constexpr void for_each_field(const Tuple& t, Fn&& fn) {
  for_each_indexed(t, fn, std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

// Decodes one present value into its member.
template <class C, class M>
bool decode_field(const Field<C, M>& f, json& v, C& out, std::string& why) {
  if (f.presence == Presence::DefaultWhenAbsent && v.is_null()) {
    out.*f.member = M{};
    return true;
  }
  return Codec<M>::decode(v, out.*f.member, why);
}

// Fills a member whose key is missing; false when the field is required.
template <class C, class M>
bool fill_missing(const Field<C, M>& f, C& out) {
  if (f.presence == Presence::Required) return false;
  out.*f.member = M{};
  return true;
}

// Fills a member left out at the end of the array form; only fields with a default may be.
template <class C, class M>
bool fill_missing_element(const Field<C, M>& f, C& out) {
  if (f.presence != Presence::DefaultWhenMissing && f.presence != Presence::DefaultWhenAbsent) return false;
  out.*f.member = M{};
  return true;
}

}  // namespace detail

template <IsRecord T>
struct Codec<T> {
  using R = Record<T>;
  static constexpr std::size_t N = std::tuple_size_v<std::remove_cv_t<decltype(R::fields)>>;

  static std::string expected() { return "struct " + std::string(R::name); }

  static bool decode(json& v, T& out, std::string& why) {
    if (v.is_object()) return from_object(v, out, why);
    if (detail::is_sequence(v)) return from_sequence(v, out, why);
    why = invalid_type(v, expected());
    return false;
  }

  static void encode(const T& v, std::string& out) {
    out += '{';
    detail::for_each_field(R::fields, [&](auto i, const auto& f) {
      if (i) out += ',';
      append_json_string(out, f.name);
      out += ':';
      encode_value(v.*f.member, out);
    });
    out += '}';
  }

 private:
  static bool from_object(json& v, T& out, std::string& why) {
    std::array<bool, N> seen{};
    for (auto& entry : v.get_ref<json::object_t&>()) {
      const std::string& key = entry.first;
      json& value = entry.second;
      bool ok = true;
      detail::for_each_field(R::fields, [&](auto i, const auto& f) {
        if (ok && f.name == key) {
          // The body parser reports repeated keys before any record is decoded; this
          // guards values built in code.
          if (seen[i]) ok = (why = duplicate_field(f.name), false);
          else ok = detail::decode_field(f, value, out, why);
          seen[i] = true;
        }
      });
      if (!ok) return false;
    }
    bool ok = true;
    detail::for_each_field(R::fields, [&](auto i, const auto& f) {
      if (ok && !seen[i] && !detail::fill_missing(f, out)) ok = (why = missing_field(f.name), false);
    });
    return ok;
  }

  static bool from_sequence(json& v, T& out, std::string& why) {
    // Elements are read in field order; a short array may leave out only trailing fields
    // that have a default.
    const std::size_t n = detail::element_count(v);
    json byte_value;
    auto element = [&](std::size_t i) -> json& {
      if (!v.is_binary()) return v.get_ref<json::array_t&>()[i];
      byte_value = json(static_cast<std::uint64_t>(v.get_binary()[i]));
      return byte_value;
    };
    bool ok = true;
    detail::for_each_field(R::fields, [&](auto i, const auto& f) {
      if (!ok) return;
      if (i < n) ok = detail::decode_field(f, element(i), out, why);
      else if (!detail::fill_missing_element(f, out))
        ok = (why = invalid_length(n, expected() + " with " + std::to_string(N) + " elements"), false);
    });
    if (ok && n > N) ok = (why = invalid_length(n, "fewer elements in array"), false);
    return ok;
  }
};

}  // namespace bt::cmd
