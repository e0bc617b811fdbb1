#include "core/utilz/json_value.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

template <typename L>
Json arrayOf(const L& list) {
  Json out = Json::array();
  for (const auto& e : list) out.push_back(e);
  return out;
}

Json finiteReal(double d) {
  // JSON has no NaN or infinity; the library would silently write null.
  if (!std::isfinite(d)) throw JsonEncodeError("JSON cannot hold a real that is not finite");
  return d;
}

// `depth` counts the lists and maps around `v`; the top-level map has depth 0.
Json toJson(const vessa::Value& v, int depth, int maxDepth) {
  using K = vessa::Value::Kind;
  switch (v.kind()) {
    case K::Null:
      return nullptr;
    case K::Bool:
      return v.asBool();
    case K::Int:
      return v.asInt();
    case K::Real:
      return finiteReal(v.asReal());
    case K::Text:
      return v.asText();
    case K::Bytes:
      return arrayOf(v.as<vessa::Bytes>());
    case K::IntList:
      return arrayOf(v.as<vessa::IntList>());
    case K::RealList: {
      Json out = Json::array();
      for (double d : v.as<vessa::RealList>()) out.push_back(finiteReal(d));
      return out;
    }
    case K::BoolList: {
      Json out = Json::array();
      for (bool b : v.as<vessa::BoolList>()) out.push_back(b);
      return out;
    }
    case K::TextList:
      return arrayOf(v.as<vessa::TextList>());
    case K::List: {
      if (depth >= maxDepth) throw JsonEncodeError("JSON value nested too deeply");
      Json out = Json::array();
      for (const auto& e : v.asList()) out.push_back(toJson(e, depth + 1, maxDepth));
      return out;
    }
    case K::Map: {
      if (depth >= maxDepth) throw JsonEncodeError("JSON value nested too deeply");
      Json out = Json::object();
      for (const auto& [key, value] : v.asMap()) {
        if (!key.isText())
          throw JsonEncodeError("JSON object keys must be texts, found " + key.typeName());
        out[key.asText()] = toJson(value, depth + 1, maxDepth);
      }
      return out;
    }
    default:
      throw JsonEncodeError("JSON cannot hold a " + v.typeName());
  }
}

// Only called on trees that `parseBounded` accepted, so the recursion is bounded.
vessa::Value fromJson(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null:
      return {};
    case Json::value_t::boolean:
      return j.get<bool>();
    case Json::value_t::number_integer:
      return j.get<int64_t>();
    case Json::value_t::number_unsigned: {
      auto u = j.get<uint64_t>();
      if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return static_cast<int64_t>(u);
      return static_cast<double>(u);
    }
    case Json::value_t::number_float:
      return j.get<double>();
    case Json::value_t::string:
      return j.get<std::string>();
    case Json::value_t::array: {
      vessa::List out;
      out.reserve(j.size());
      for (const auto& e : j) out.push_back(fromJson(e));
      return out;
    }
    case Json::value_t::object: {
      vessa::Map out;
      for (const auto& [key, value] : j.items()) out.set(key, fromJson(value));
      return out;
    }
    default:
      throw JsonDecodeError(JsonDecodeError::Reason::NotJson, "JSON holds binary data");
  }
}

// The parser keeps its own stack, but turning its tree into values recurses: deep nesting is
// refused while parsing, before any value is built. Parser messages quote the input they
// stopped at, which may be a secret, so only the position is passed on.
Json parseBounded(std::string_view text, int maxDepth) {
  bool tooDeep = false;
  Json::parser_callback_t bound = [&](int depth, Json::parse_event_t event, Json&) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= maxDepth)
      tooDeep = true;
    return !tooDeep;
  };
  Json parsed;
  try {
    parsed = Json::parse(text.begin(), text.end(), bound);
  } catch (const Json::parse_error& e) {
    throw JsonDecodeError(JsonDecodeError::Reason::NotJson,
                          "Invalid JSON at byte " + std::to_string(e.byte));
  } catch (const Json::exception&) {
    throw JsonDecodeError(JsonDecodeError::Reason::NotJson, "Invalid JSON");
  }
  if (tooDeep) throw JsonDecodeError(JsonDecodeError::Reason::TooDeep, "JSON nested too deeply");
  return parsed;
}

}  // namespace

namespace JsonValue {

std::string toText(const vessa::Map& map, int maxDepth) {
  return toText(vessa::Value(map), maxDepth);
}

std::string toText(const vessa::Value& value, int maxDepth) {
  Json json = toJson(value, 0, maxDepth);
  try {
    return json.dump();
  } catch (const Json::exception&) {
    // Only a text that is not UTF-8 gets here; the text itself stays out of the message.
    throw JsonEncodeError("JSON texts must be well-formed UTF-8");
  }
}

vessa::Map parseObject(std::string_view text, int maxDepth) {
  if (!vessa::isValidUtf8(text))
    throw JsonDecodeError(JsonDecodeError::Reason::NotUtf8, "Malformed UTF-8 in JSON bytes");
  Json json = parseBounded(text, maxDepth);
  if (!json.is_object())
    throw JsonDecodeError(JsonDecodeError::Reason::NotObject,
                          std::string("Expected a JSON object, found a JSON ") + json.type_name());
  return fromJson(json).asMap();
}

}  // namespace JsonValue
