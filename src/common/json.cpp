/*
 * Turns JSON text into values and back, and reads integers out of them with range checks. Parsing
 * feeds nlohmann's SAX events to a builder that keeps one frame for each open array or object; a
 * finished value goes into the frame below it or becomes the root. Both parse functions run the
 * builder in strict mode, so a repeated key fails in either. The 32-bit integer readers narrow
 * what the 64-bit ones return.
 */
#include "common/json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>
#include <vector>

namespace quillon {
namespace {

// Builds a value like nlohmann's own DOM parser. Nesting is refused past
// kMaxJsonDepth before anything is built: deep values would overflow the stack
// later, when they are copied, compared or written out. In strict mode each open
// object remembers its keys so that a repeated key fails the parse; otherwise
// the later value wins.
class Builder final : public nlohmann::json_sax<Json> {
 public:
  explicit Builder(bool strict) : strict_(strict) {}
  Json root;
  std::string error;

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(v)); }
  bool binary(binary_t&) override {
    error = "binary values are not JSON";
    return false;
  }
  bool start_object(std::size_t) override { return open(Json::object()); }
  bool key(string_t& k) override {
    Frame& f = stack_.back();
    if (strict_ && !f.keys.insert(k).second) {
      error = "duplicate field `" + k + "`";
      return false;
    }
    // The value comes with a later event. If it is an object or array, the name waits in this
    // frame while the child's own frame is on top.
    f.pending_key = k;
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error = ex.what();
    return false;
  }

 private:
  bool strict_;
  struct Frame {
    Json value;
    std::set<std::string> keys;
    std::string pending_key;
  };
  // Innermost open container last; empty before the first value and again once the outermost
  // container has closed.
  std::vector<Frame> stack_;

  bool put(Json v) {
    if (stack_.empty()) {
      root = std::move(v);
    } else if (stack_.back().value.is_object()) {
      stack_.back().value[stack_.back().pending_key] = std::move(v);
    } else {
      stack_.back().value.push_back(std::move(v));
    }
    return true;
  }
  bool open(Json v) {
    // The size counts the containers already open, so the 64th still opens and the 65th is
    // refused.
    if (stack_.size() >= kMaxJsonDepth) {
      error = kJsonTooDeep;
      return false;
    }
    stack_.push_back(Frame{std::move(v), {}, {}});
    return true;
  }
  bool close() {
    Json done = std::move(stack_.back().value);
    // Popped before put, so that the finished value lands in its parent, or in root when it was
    // the outermost.
    stack_.pop_back();
    return put(std::move(done));
  }
};

std::optional<Json> parse_with(Builder& builder, std::string_view text, std::string* error) {
  bool ok = false;
  try {
    // The last argument demands the end of input after the value, so "1 2" fails. A handler that
    // returns false ends the parse with its own text already in error.
    ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
  } catch (const std::exception& ex) {
    builder.error = ex.what();
    ok = false;
  }
  if (!ok) {
    if (error != nullptr) *error = builder.error.empty() ? "invalid JSON" : builder.error;
    return std::nullopt;
  }
  return std::move(builder.root);
}

}  // namespace

std::optional<Json> parse_json_strict(std::string_view text, std::string* error) {
  Builder builder(true);
  return parse_with(builder, text, error);
}

std::optional<Json> parse_json(std::string_view text, std::string* error) {
  // A repeated key would otherwise vanish silently into the last one before
  // any reader could see it.
  return parse_json_strict(text, error);
}

std::string dump_json(const Json& value, int indent) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

std::string dump_json(const OrderedJson& value, int indent) {
  return value.dump(indent, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string float32_text(float value) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  std::string s(buf, res.ptr);
  // 1.0f comes out as "1" and becomes "1.0"; "0.75" and "1e+20" already read as floating point and
  // stay as they are.
  if (std::isfinite(value) && s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

OrderedJson float32_json(float value) {
  if (!std::isfinite(value)) return OrderedJson(nullptr);
  // The shortest float text read as a double prints back as that same text.
  return OrderedJson(std::strtod(float32_text(value).c_str(), nullptr));
}

std::optional<std::uint64_t> json_unsigned(const Json& v) {
  // is_number_integer is true for unsigned numbers as well, so they are taken first; the branch
  // below then sees only signed storage, where -1 gives nothing.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i >= 0) return static_cast<std::uint64_t>(i);
  }
  return std::nullopt;
}

std::optional<std::int64_t> json_signed(const Json& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    // 9223372036854775808 is one too many for int64 and gives nothing; a plain cast would turn it
    // negative.
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
    return std::nullopt;
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::uint32_t> json_u32(const Json& v) {
  auto u = json_unsigned(v);
  if (!u || *u > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*u);
}

std::optional<std::int32_t> json_i32(const Json& v) {
  auto i = json_signed(v);
  if (!i || *i < std::numeric_limits<std::int32_t>::min() || *i > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(*i);
}

std::string json_type_name(const Json& v) {
  // nlohmann's type_name says "number" for floats and integers alike, so the two are told apart
  // here first.
  if (v.is_number_float()) return "floating point number";
  if (v.is_number_integer()) return "integer";
  return v.type_name();
}

}  // namespace quillon
