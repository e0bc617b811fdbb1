// Every message class of the worker protocol, generated from the table in iso_cmd_table.h.
//
// Each class has: its fields as public members, in table order; a constructor taking them in
// that order (after the id, except for the classes that always carry id 0); `fromMap`, which
// throws IsoCmdFormatError for a missing required key or a value of the wrong kind; `toMap`;
// `kType` and `kClassName`.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/bloc/msg_data_ui.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/chat_profile_data.h"
#include "core/data/records/myself_data.h"
#include "core/data/records/orchestrator_data.h"
#include "core/data/records/relay_data.h"
#include "core/data/records/user_settings_data.h"
#include "core/proc/cmd/iso_cmd.h"
#include "core/proc/cmd/iso_fields.h"

#define VORNEL_ISO_MEMBER(T, n) T n{};
#define VORNEL_ISO_MEMBER_D(T, n, d) T n = d;
#define VORNEL_ISO_PARAM(T, n) , T n##_
#define VORNEL_ISO_PARAM_D(T, n, d) , T n##_ = d
#define VORNEL_ISO_INIT(T, n) , n(std::move(n##_))
#define VORNEL_ISO_INIT_D(T, n, d) , n(std::move(n##_))
#define VORNEL_ISO_DROP_FIRST(...) VORNEL_ISO_DROP_FIRST_(__VA_ARGS__)
#define VORNEL_ISO_DROP_FIRST_(first, ...) __VA_ARGS__

#define VORNEL_ISO_CTOR_ID(Name)                                                             \
  explicit Name(int64_t id_ VORNEL_ISO_FIELDS_##Name(VORNEL_ISO_PARAM, VORNEL_ISO_PARAM_D)) \
      : IsoCmd(id_) VORNEL_ISO_FIELDS_##Name(VORNEL_ISO_INIT, VORNEL_ISO_INIT_D) {}
#define VORNEL_ISO_CTOR_ZERO(Name)                                                            \
  Name(VORNEL_ISO_DROP_FIRST(_ VORNEL_ISO_FIELDS_##Name(VORNEL_ISO_PARAM, VORNEL_ISO_PARAM_D))) \
      : IsoCmd(0) VORNEL_ISO_FIELDS_##Name(VORNEL_ISO_INIT, VORNEL_ISO_INIT_D) {}
#define VORNEL_ISO_FIXED_ZERO 1
#define VORNEL_ISO_FIXED_ID 0

#define VORNEL_ISO_CLASS(Name, Id, Log, Extra)                                 \
  class Name final : public IsoCmd {                                           \
   public:                                                                     \
    static constexpr IsoCmdType kType = IsoCmdType::Name;                      \
    static constexpr const char* kClassName = #Name;                           \
    /* true for the classes that always carry id 0 */                          \
    static constexpr bool kFixedZeroId = VORNEL_ISO_FIXED_##Id;                \
    explicit Name(IsoBlank) : IsoCmd(0) {}                                     \
    VORNEL_ISO_CTOR_##Id(Name)                                                 \
    Name(const Name&) = default;                                               \
    Name& operator=(const Name&) = default;                                    \
    IsoCmdType type() const override { return kType; }                         \
    const char* className() const override { return kClassName; }              \
    vessa::Map toMap() const override;                                         \
    std::string toString() const override;                                     \
    static Name fromMap(const vessa::Map& map);                                \
    VORNEL_ISO_FIELDS_##Name(VORNEL_ISO_MEMBER, VORNEL_ISO_MEMBER_D)           \
    Extra                                                                      \
  };

VORNEL_ISO_CLASSES(VORNEL_ISO_CLASS)

#undef VORNEL_ISO_CLASS
#undef VORNEL_ISO_CTOR_ID
#undef VORNEL_ISO_CTOR_ZERO
#undef VORNEL_ISO_MEMBER
#undef VORNEL_ISO_MEMBER_D
#undef VORNEL_ISO_PARAM
#undef VORNEL_ISO_PARAM_D
#undef VORNEL_ISO_INIT
#undef VORNEL_ISO_INIT_D

// Every class name of the protocol, in table order.
const std::vector<const char*>& isoClassNames();
// Rebuilds the message that `map` names under "isoCmd"; null when no class has that name.
// Throws IsoCmdFormatError when the class cannot be read from the map.
std::unique_ptr<IsoCmd> isoFromMapByName(const std::string& className, const vessa::Map& map);
