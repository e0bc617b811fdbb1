// The base of every worker message, and the list of message kinds.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "core/proc/cmd/iso_cmd_table.h"
#include "vessa/value.h"

// Every message class of the worker protocol, by name.
enum class IsoCmdType : int {
#define VORNEL_ISO_ENUM(Name, Id, Log, Extra) Name,
  VORNEL_ISO_CLASSES(VORNEL_ISO_ENUM)
#undef VORNEL_ISO_ENUM
};

// A map that names a message class but cannot be read as one. The text names the class, the
// key and the kinds involved, never a value.
class IsoCmdFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Marks the constructor that leaves every field blank (false, 0, empty, absent): the start
// of a rebuild from a map and of a failure reply.
struct IsoBlank {};

class IsoCmd {
 public:
  // The key of a message's map form that names its class.
  static constexpr const char* kClassKey = "isoCmd";

  explicit IsoCmd(int64_t id) : id(id) {}
  virtual ~IsoCmd() = default;

  virtual IsoCmdType type() const = 0;
  virtual const char* className() const = 0;
  // {"isoCmd": class name, "id": id, then every field by its name}; absent optional fields
  // are left out.
  virtual vessa::Map toMap() const = 0;
  // The log text form: the class name, or the class's own form where it has one.
  virtual std::string toString() const { return className(); }

  int64_t id = 0;

 protected:
  IsoCmd(const IsoCmd&) = default;
  IsoCmd& operator=(const IsoCmd&) = default;
};

// The message as its own class, or null when it is another.
template <typename T>
const T* isoAs(const IsoCmd& cmd) {
  return cmd.type() == T::kType ? static_cast<const T*>(&cmd) : nullptr;
}
