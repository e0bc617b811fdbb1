/*
 * Carries a message's attachment list between the object, the map that travels and the numbered
 * fields of the stored record. The two routes keep different things: the map leaves out
 * unsentText, so an object rebuilt by fromMap reports messageSent() as true, while the stored
 * fields keep the text. The totals and the error check are worked out from the items at each call,
 * so they follow changes to the public list.
 */
#include "core/data/records/msg_data_attachments.h"

#include <utility>

#include "core/data/records/record_types.h"
#include "core/utilz/user_text.h"

MsgDataAttachments::MsgDataAttachments(std::vector<AttachmentMeta> items)
    : items(std::move(items)) {}

vessa::Map MsgDataAttachments::toMap() const {
  vessa::List list;
  list.reserve(items.size());
  for (const auto& item : items) list.emplace_back(item.toMap());
  vessa::Map map{{"items", std::move(list)}};
  // The key is written only when true; fromMap reads its absence as false, so both states survive
  // the round trip.
  if (cancelled) map.set("cancelled", true);
  return map;
}

MsgDataAttachments MsgDataAttachments::fromMap(const vessa::Map& map) {
  const vessa::Value* v = map.find(vessa::Value("items"));
  // Folding null into the missing case means that a null list below can only come from a value of
  // the wrong kind, so v is set when the error text uses it.
  if (!v || v->isNull()) v = nullptr;
  static const vessa::List kNoItems;
  const auto* list = v ? v->getIf<vessa::List>() : &kNoItems;
  if (!list)
    throw RecordTypeError("MsgDataAttachments: key \"items\": expected List<dynamic>, found " +
                          v->typeName());
  std::vector<AttachmentMeta> items;
  items.reserve(list->size());
  for (const auto& element : *list) {
    const auto* itemMap = element.getIf<vessa::Map>();
    // Starts false for an element that is not a map, so one check rejects both that and a map with
    // a non-text key. An empty map passes and is left to AttachmentMeta::fromMap.
    bool textKeys = itemMap != nullptr;
    if (itemMap)
      for (const auto& [key, value] : *itemMap) textKeys = textKeys && key.isText();
    if (!textKeys)
      throw RecordTypeError("MsgDataAttachments: item: expected Map<String, dynamic>, found " +
                            element.typeName());
    items.push_back(AttachmentMeta::fromMap(*itemMap));
  }
  MsgDataAttachments out(std::move(items));
  if (const vessa::Value* c = map.find(vessa::Value("cancelled")); c && !c->isNull()) {
    if (!c->isBool())
      throw RecordTypeError("MsgDataAttachments: key \"cancelled\": expected bool, found " +
                            c->typeName());
    out.cancelled = c->asBool();
  }
  return out;
}

int64_t MsgDataAttachments::totalBytes() const {
  int64_t sum = 0;
  for (const auto& item : items) sum += item.sizeBytes;
  return sum;
}

int64_t MsgDataAttachments::totalEncryptedBytes() const {
  int64_t sum = 0;
  // Two items of 100 and 50 plain bytes, the first with an encrypted size of 116, give 116 + 50 =
  // 166 here and 150 in totalBytes.
  for (const auto& item : items) sum += item.encryptedSizeBytes.value_or(item.sizeBytes);
  return sum;
}

bool MsgDataAttachments::hasErrors() const {
  for (const auto& item : items)
    if (item.status == AttachmentStatus::error) return true;
  return false;
}

std::string MsgDataAttachments::toString() const {
  std::string names;
  for (const auto& item : items) names += (names.empty() ? "" : ", ") + UserText(item.originalName);
  return "MsgDataAttachments{count: " + std::to_string(count()) +
         ", totalBytes: " + std::to_string(totalBytes()) + ", items: [" + names + "]}";
}

MsgDataAttachmentsAdapter::MsgDataAttachmentsAdapter()
    : RecordAdapter(typeIdOf(RecordType::MsgDataAttachments), kFieldCount) {}

std::shared_ptr<MsgDataAttachments> MsgDataAttachmentsAdapter::fromFields(
    const RecordFields& f) const {
  // An absent field 0 gives a record without items. The stored elements are shared objects, and
  // each is copied by value into the new record.
  auto stored = f.optional<std::vector<std::shared_ptr<AttachmentMeta>>>(0);
  std::vector<AttachmentMeta> items;
  if (stored) {
    items.reserve(stored->size());
    for (const auto& item : *stored) items.push_back(*item);
  }
  auto record = std::make_shared<MsgDataAttachments>(std::move(items));
  // Records written before these fields read as sent and not cancelled.
  record->unsentText = f.optional<std::string>(1);
  record->cancelled = f.valueOr<bool>(2, false);
  return record;
}

std::vector<RecordField> MsgDataAttachmentsAdapter::toFields(const MsgDataAttachments& r) const {
  vessa::List list;
  list.reserve(r.items.size());
  for (const auto& item : r.items) list.emplace_back(std::make_shared<AttachmentMeta>(item));
  // These numbers are the positions fromFields reads, so renumbering one would make records
  // already stored load wrongly.
  return {{0, std::move(list)}, {1, toValue(r.unsentText)}, {2, r.cancelled}};
}

void registerMsgDataAttachmentsAdapter(vessa::TypeRegistryImpl& registry) {
  registry.registerAdapter<MsgDataAttachments>(std::make_shared<MsgDataAttachmentsAdapter>());
}
