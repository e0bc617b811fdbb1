// The field kinds of the worker messages: how each crosses in a map form, how it is read back
// and how it prints in a log line. The message table names fields by these aliases.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bloc/relay_connection_status.h"
#include "core/data/records/relay_pool_data.h"
#include "core/proc/cmd/send_msg_data.h"
#include "core/proc/cmd/ui_send_msg_data.h"
#include "core/share/share_pkg_result.h"
#include "vessa/value.h"

namespace iso {
using Int = int64_t;
using OptInt = std::optional<int64_t>;
using Bool = bool;
using OptBool = std::optional<bool>;
using Text = std::string;
using OptText = std::optional<std::string>;
using Bytes = vessa::Bytes;
using OptBytes = std::optional<vessa::Bytes>;
// Date-times are local times, carried as the value type's date-time.
using Date = vessa::DateTime;
using OptDate = std::optional<vessa::DateTime>;
using Map = vessa::Map;
using OptMap = std::optional<vessa::Map>;
using MapList = std::vector<vessa::Map>;
using IntList = std::vector<int64_t>;
using TextList = std::vector<std::string>;
using IntSet = vessa::IntSet;
// Dbid -> connected flag; crosses as a map with integer keys.
using IntBoolMap = std::map<int64_t, bool>;
// Enumerations cross as their position.
using Status = RelayConnectionStatus;
using PkgResult = SharePkgResult;
// Carried as an object; crosses in its record map form.
using PoolObj = std::shared_ptr<RelayPoolData>;
using SendMsg = SendMsgData;
using UISendMsg = UISendMsgData;
}  // namespace iso

// One field kind: `to` gives its map value, `from` reads one back (throwing a text that names
// the kinds, never the value), `text` prints it for logs.
template <typename T>
struct IsoField {
  static vessa::Value to(const T& v);
  static T from(const vessa::Value& v);
  static std::string text(const T& v);
};

template <typename T>
struct IsoField<std::optional<T>> {
  static vessa::Value to(const std::optional<T>& v) {
    return v ? IsoField<T>::to(*v) : vessa::Value();
  }
  static std::optional<T> from(const vessa::Value& v) {
    if (v.isNull()) return std::nullopt;
    return IsoField<T>::from(v);
  }
  static std::string text(const std::optional<T>& v) {
    return v ? IsoField<T>::text(*v) : "null";
  }
};

template <typename T>
inline constexpr bool kIsoOptional = false;
template <typename T>
inline constexpr bool kIsoOptional<std::optional<T>> = true;

// Text fields that log lines must not show as they are: a transfer id begins with the channel
// uuid (shown as its fingerprint), a caption is message text (shown as its length).
std::string isoTextFieldForLog(std::string_view field, const std::string& value);
