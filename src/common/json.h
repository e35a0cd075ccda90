#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillon {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Both readers refuse values nested deeper than this (arrays and objects), with
// the error text kJsonTooDeep.
inline constexpr std::size_t kMaxJsonDepth = 64;
inline constexpr const char* kJsonTooDeep = "JSON nested deeper than 64 levels";

// Parses exactly one JSON value (white space around it allowed) and refuses an
// object that names a key twice. On failure returns nothing and, when `error`
// is given, a description of the problem.
std::optional<Json> parse_json_strict(std::string_view text, std::string* error = nullptr);

// The same rules: every JSON text the program reads refuses a repeated key,
// so that readers working on the parsed value (rule lists, settings) never
// see only the last of two values.
std::optional<Json> parse_json(std::string_view text, std::string* error = nullptr);

// Text of a value; invalid UTF-8 in strings is replaced rather than thrown on.
std::string dump_json(const Json& value, int indent = -1);
std::string dump_json(const OrderedJson& value, int indent = -1);

// Shortest decimal text that reads back as the same 32-bit float ("0.75", "1.0").
std::string float32_text(float value);
// The same text as a JSON number that dump_json writes unchanged; null when not finite.
OrderedJson float32_json(float value);

// Integer views of a JSON number: nothing when it is not an integer of that range
// (floats, even 5.0, are not integers).
std::optional<std::uint64_t> json_unsigned(const Json& v);
std::optional<std::int64_t> json_signed(const Json& v);
std::optional<std::uint32_t> json_u32(const Json& v);
std::optional<std::int32_t> json_i32(const Json& v);

// Name of a JSON value's type for error texts ("string", "number", ...).
std::string json_type_name(const Json& v);

}  // namespace quillon
