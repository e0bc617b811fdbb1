// The generated part of every message class: map forms, generic text forms, the name lookup.
#include "core/proc/cmd/iso_cmds.h"

#include <exception>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "core/utilz/value_cast.h"

namespace {

// Starts the map with the class name and the id; toMap then adds the fields to the same map in
// table order.
vessa::Map mapHead(const char* className, int64_t id) {
  return {{IsoCmd::kClassKey, className}, {"id", id}};
}

template <typename T>
void putField(vessa::Map& m, const char* key, const T& v) {
  // An absent optional writes no key at all, and getField reads a missing key back as absent, so
  // the two agree.
  if constexpr (kIsoOptional<T>) {
    if (!v) return;
  }
  m.set(key, IsoField<T>::to(v));
}

// Reads one field. A missing or null key leaves an optional absent and a field with a default
// at its default; any other missing key, and every value of the wrong kind, is refused.
template <typename T>
void getField(const vessa::Map& m, const char* className, const char* key, T& out, bool hasDefault) {
  const vessa::Value* v = m.find(vessa::Value(key));
  if (!v || v->isNull()) {
    // Returning here leaves `out` as the blank constructor made it: an empty optional, or the
    // default from the table.
    if (kIsoOptional<T> || hasDefault) return;
    throw IsoCmdFormatError(std::string(className) + ": key \"" + key + "\": required, missing");
  }
  // Conversion errors know nothing of the message, so they are rethrown with the class and key in
  // front, as in `Name: key "id": ...`.
  try {
    out = IsoField<T>::from(*v);
  } catch (const std::exception& e) {
    throw IsoCmdFormatError(std::string(className) + ": key \"" + key + "\": " + e.what());
  }
}

// The id has no default, so a map without it is refused before any other field is read.
int64_t getId(const vessa::Map& m, const char* className) {
  int64_t id = 0;
  getField(m, className, "id", id, false);
  return id;
}

// Appends "key: value" to the log text. `out` must not be empty, since back() on an empty string
// is undefined; the toString macro seeds it with the class name and "{".
template <typename T>
void textField(std::string& out, const char* key, const T& v) {
  // A trailing "{" means no field has been written yet, which gives `Name{a: 1, b: 2}` without a
  // leading comma.
  if (out.back() != '{') out += ", ";
  out += key;
  out += ": ";
  // Strings go by field name through isoTextFieldForLog, because IsoField<std::string>::text would
  // print the value whole.
  if constexpr (std::is_same_v<T, std::string>) {
    out += isoTextFieldForLog(key, v);
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    out += v ? isoTextFieldForLog(key, *v) : "null";
  } else {
    out += IsoField<T>::text(v);
  }
}

}  // namespace

// These helpers rely on the names `m`, `map`, `c` and `out` in the functions that expand them. The
// key is the member's own name, so renaming a field in the table also changes its map key.
#define VORNEL_ISO_PUT(T, n) putField(m, #n, n);
#define VORNEL_ISO_PUT_D(T, n, d) putField(m, #n, n);
#define VORNEL_ISO_GET(T, n) getField(map, kClassName, #n, c.n, false);
// Passing true keeps the table's default when the key is missing; the default itself was already
// set by the member initialiser.
#define VORNEL_ISO_GET_D(T, n, d) getField(map, kClassName, #n, c.n, true);
#define VORNEL_ISO_TEXT(T, n) textField(out, #n, n);
#define VORNEL_ISO_TEXT_D(T, n, d) textField(out, #n, n);

#define VORNEL_ISO_TOSTRING_PLAIN(Name) \
  std::string Name::toString() const { return kClassName; }
#define VORNEL_ISO_TOSTRING_LOG(Name)                                 \
  std::string Name::toString() const {                                \
    std::string out = std::string(kClassName) + "{";                  \
    VORNEL_ISO_FIELDS_##Name(VORNEL_ISO_TEXT, VORNEL_ISO_TEXT_D)      \
    return out + "}";                                                 \
  }
// Expands to nothing: a class with this choice still declares toString, so it needs a handwritten
// definition or the program will not link.
#define VORNEL_ISO_TOSTRING_OWN(Name)

// Reading starts from a blank object with id 0, then sets the id and the fields in table order.
// The first bad field throws, so a caller gets no half-filled message. The Log column picks which
// toString macro is used.
#define VORNEL_ISO_DEFINE(Name, Id, Log, Extra)                      \
  vessa::Map Name::toMap() const {                                   \
    vessa::Map m = mapHead(kClassName, IsoCmd::id);                          \
    VORNEL_ISO_FIELDS_##Name(VORNEL_ISO_PUT, VORNEL_ISO_PUT_D)       \
    return m;                                                        \
  }                                                                  \
  Name Name::fromMap(const vessa::Map& map) {                        \
    Name c{IsoBlank{}};                                              \
    c.id = getId(map, kClassName);                                   \
    VORNEL_ISO_FIELDS_##Name(VORNEL_ISO_GET, VORNEL_ISO_GET_D)       \
    return c;                                                        \
  }                                                                  \
  VORNEL_ISO_TOSTRING_##Log(Name)

VORNEL_ISO_CLASSES(VORNEL_ISO_DEFINE)

const std::vector<const char*>& isoClassNames() {
#define VORNEL_ISO_NAME(Name, Id, Log, Extra) #Name,
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<const char*> names = {VORNEL_ISO_CLASSES(VORNEL_ISO_NAME)};
#undef VORNEL_ISO_NAME
  return names;
}

// The className argument alone picks the class; the name stored inside the map is not compared
// with it.
std::unique_ptr<IsoCmd> isoFromMapByName(const std::string& className, const vessa::Map& map) {
  using Build = std::unique_ptr<IsoCmd> (*)(const vessa::Map&);
#define VORNEL_ISO_BUILDER(Name, Id, Log, Extra)                                        \
  {#Name, [](const vessa::Map& m) -> std::unique_ptr<IsoCmd> {                          \
     return std::make_unique<Name>(Name::fromMap(m));                                   \
   }},
  // The string_view keys point at string literals, which outlive the table. The lambdas capture
  // nothing, so they convert to plain function pointers.
  static const std::unordered_map<std::string_view, Build> builders = {
      VORNEL_ISO_CLASSES(VORNEL_ISO_BUILDER)};
#undef VORNEL_ISO_BUILDER
  auto it = builders.find(className);
  return it == builders.end() ? nullptr : it->second(map);
}
