// Shared by the tests of the people, settings, cipher settings, invite, media and channel
// records: a registry that knows all of them, the value encodings that the common golden
// builder does not have, and bodies with chosen fields left out.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/data/records/app_settings_data.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/channel_share_invite_data.h"
#include "core/data/records/golden_body_builder.h"
#include "core/data/records/media_settings_data.h"
#include "core/data/records/myself_data.h"
#include "core/data/records/record_fields.h"
#include "core/data/records/share_type.h"
#include "core/data/records/somebody_data.h"
#include "core/data/records/user_settings_data.h"
#include "core/data/records/zaq_data.h"
#include "vessa/binary_io.h"

namespace channel_records {

// Every adapter these records need, the engine's date adapters included.
class Registry {
 public:
  Registry() {
    vessa::registerDefaultAdapters(registry);
    registerAppSettingsDataAdapter(registry);
    registerMyselfDataAdapter(registry);
    registerSomebodyDataAdapter(registry);
    registerChannelDataAdapter(registry);
    registerZAQDataAdapter(registry);
    registerUserSettingsDataAdapter(registry);
    registerMediaSettingsDataAdapter(registry);
    registerChannelShareInviteDataAdapter(registry);
    registerShareTypeAdapter(registry);
  }
  vessa::TypeRegistryImpl registry;
};

// A list of integers: type 6, u32 count, each a little-endian double.
inline golden::Body& intList(golden::Body& b, const std::vector<int64_t>& list) {
  b.byte(6).u32(static_cast<uint32_t>(list.size()));
  for (int64_t i : list) b.f64(static_cast<double>(i));
  return b;
}

// A date-time: type 18, milliseconds as a double, the UTC flag byte.
inline golden::Body& date(golden::Body& b, int64_t millis, bool utc) {
  return b.byte(18).f64(static_cast<double>(millis)).byte(utc ? 1 : 0);
}

// A record value whose body holds exactly `fields` (so indices can be left out, repeated or
// unknown), behind the record's stored type id.
inline std::vector<uint8_t> bodyWith(const vessa::TypeRegistry& registry, int typeId,
                                     const std::vector<RecordField>& fields) {
  vessa::BinaryWriterImpl w(registry);
  w.writeByte(typeId + 32);
  RecordFields::write(w, fields);
  return {w.toBytes().begin(), w.toBytes().end()};
}

// `fields` without the one at `index`.
inline std::vector<RecordField> without(std::vector<RecordField> fields, int index) {
  std::erase_if(fields, [&](const RecordField& f) { return f.index == index; });
  return fields;
}

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace channel_records
