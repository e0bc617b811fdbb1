/*
 * Converts between a record body and a map from field index to value. Reading consumes as many
 * index and value pairs as the leading count byte announces, without checking their order; writing
 * checks the whole list before its first byte, so a rejected list leaves nothing half written.
 * Adapters take single fields through find, whose null result the header's templates turn into an
 * error, a default or none.
 */
#include "core/data/records/record_fields.h"

#include "core/exceptionz/qex_wtf_exception.h"

RecordFields::RecordFields(std::string recordName, std::map<int, vessa::Value> fields)
    : recordName_(std::move(recordName)), fields_(std::move(fields)) {}

RecordFields RecordFields::read(vessa::BinaryReader& reader, std::string recordName) {
  std::map<int, vessa::Value> fields;
  int count = reader.readByte();
  for (int i = 0; i < count; ++i) {
    int index = reader.readByte();
    fields.insert_or_assign(index, reader.read());
  }
  return RecordFields(std::move(recordName), std::move(fields));
}

void RecordFields::write(vessa::BinaryWriter& writer, const std::vector<RecordField>& fields) {
  if (fields.size() > 255) throw QexWtfException("record body with more than 255 fields");
  // Starting at -1 lets index 0 come first; indices 0, 2, 2 fail at the third with "got 2 after
  // 2".
  int previous = -1;
  for (const auto& f : fields) {
    if (f.index <= previous || f.index > 255)
      throw QexWtfException("record field indices must ascend within 0..255, got " +
                            std::to_string(f.index) + " after " + std::to_string(previous));
    previous = f.index;
  }
  writer.writeByte(static_cast<int64_t>(fields.size()));
  for (const auto& f : fields) {
    writer.writeByte(f.index);
    writer.write(f.value);
  }
}

const vessa::Value* RecordFields::find(int index) const {
  auto it = fields_.find(index);
  return it == fields_.end() ? nullptr : &it->second;
}

RecordTypeError RecordFields::missing(int index) const {
  return RecordTypeError(recordName_ + ": required field " + std::to_string(index) + " is missing");
}

RecordTypeError RecordFields::mistyped(int index, const ValueCastError& e) const {
  return RecordTypeError(recordName_ + ": field " + std::to_string(index) + ": " + e.what());
}
