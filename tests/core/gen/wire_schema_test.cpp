/*
 * Pins down the wire contract of the generated protobuf and gRPC classes, which both ends of a
 * connection must share. The round trip walks the descriptors of five schema files and fills each
 * message by reflection, so a new field of a handled kind is covered without new code. The other
 * tests fix what a round trip cannot notice, since writer and reader would change together:
 * package, service and method names, streaming kinds, JSON names, field numbers and presence.
 */
#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "core/gen/proto/client_export.pb.h"
#include "core/gen/proto/relay_config.pb.h"
#include "core/gen/proto/relay_orch_pkg.pb.h"
#include "core/gen/proto/relay_orchestrator.grpc.pb.h"
#include "core/gen/proto/vornel.grpc.pb.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// Sets every field of `m` (and of nested messages, one level of repetition) to a value that
// differs from its default, so that a round trip must carry each one.
void fillAll(Message& m, int seed) {
  const Descriptor* d = m.GetDescriptor();
  const Reflection* r = m.GetReflection();
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    // Tying the value to the field number gives sibling fields different values, so a mix-up
    // shows. With seed 1, field 5 gets 6, and an int32 there holds -6.
    int v = seed + f->number();
    bool rep = f->is_repeated();
    switch (f->cpp_type()) {
      case FieldDescriptor::CPPTYPE_INT32:
        rep ? r->AddInt32(&m, f, -v) : r->SetInt32(&m, f, -v);
        break;
      case FieldDescriptor::CPPTYPE_INT64:
        // Below the 32-bit range, so a cut to 32 bits would change the value.
        rep ? r->AddInt64(&m, f, -5'000'000'000LL - v) : r->SetInt64(&m, f, -5'000'000'000LL - v);
        break;
      case FieldDescriptor::CPPTYPE_UINT32:
        // Above the largest int32 but within uint32, which ends at 4294967295; v therefore has to
        // stay under about 294 million.
        rep ? r->AddUInt32(&m, f, 4'000'000'000u + v) : r->SetUInt32(&m, f, 4'000'000'000u + v);
        break;
      case FieldDescriptor::CPPTYPE_UINT64:
        rep ? r->AddUInt64(&m, f, 9'000'000'000ULL + v) : r->SetUInt64(&m, f, 9'000'000'000ULL + v);
        break;
      case FieldDescriptor::CPPTYPE_DOUBLE:
        // A half is exact in binary, so the comparison after the round trip needs no tolerance.
        rep ? r->AddDouble(&m, f, v + 0.5) : r->SetDouble(&m, f, v + 0.5);
        break;
      case FieldDescriptor::CPPTYPE_BOOL:
        rep ? r->AddBool(&m, f, true) : r->SetBool(&m, f, true);
        break;
      case FieldDescriptor::CPPTYPE_ENUM:
        rep ? r->AddEnumValue(&m, f, 2) : r->SetEnumValue(&m, f, 2);
        break;
      case FieldDescriptor::CPPTYPE_STRING: {
        // Bytes fields get a zero byte and 0xff, which is never valid UTF-8; the explicit length 2
        // keeps the zero from ending the text. String fields get valid UTF-8 with a two-byte
        // letter, since protobuf strings must be UTF-8.
        std::string s = f->type() == FieldDescriptor::TYPE_BYTES ? std::string("\0\xff", 2)
                                                                   : "t\xc3\xa9xt";
        s += std::to_string(v);
        rep ? r->AddString(&m, f, s) : r->SetString(&m, f, s);
        // A second element makes the order and the count of a repeated field matter.
        if (rep) r->AddString(&m, f, "second");
        break;
      }
      case FieldDescriptor::CPPTYPE_MESSAGE:
        // The factor 7 moves nested values away from the outer ones: with seed 1, field 3 has v =
        // 4, so its message starts from seed 28. The recursion has no depth limit, so a message
        // type that contains itself would never finish.
        fillAll(rep ? *r->AddMessage(&m, f) : *r->MutableMessage(&m, f), v * 7);
        break;
      default:
        // Reached by a kind without a case above, such as float; a schema that starts using one
        // needs a case here. FAIL returns from this call only, and works because the function
        // returns void.
        FAIL() << f->full_name();
    }
  }
}

void forEachMessage(const FileDescriptor* file, const std::function<void(const Descriptor*)>& fn) {
  // Top-level messages only. Nested types are not visited or counted by themselves; fillAll
  // reaches them through the fields that hold them.
  for (int i = 0; i < file->message_type_count(); ++i) fn(file->message_type(i));
}

std::vector<const FileDescriptor*> schemaFiles() {
  // One message from each schema is enough to find its file.
  return {messaging::Message::descriptor()->file(), relayorch::v1::Relay::descriptor()->file(),
          relayorch::v1::RelayOrchPackage::descriptor()->file(),
          relay_config::RelayConnectionPackage::descriptor()->file(),
          client_export::RedeemExportRequest::descriptor()->file()};
}

TEST(WireSchema, EveryMessageRoundTripsEveryField) {
  int messages = 0;
  for (const FileDescriptor* file : schemaFiles()) {
    forEachMessage(file, [&](const Descriptor* d) {
      SCOPED_TRACE(d->full_name());
      // The factory owns the prototype, while New() hands over an object that the caller must
      // delete, hence the unique_ptr.
      const Message* proto = google::protobuf::MessageFactory::generated_factory()->GetPrototype(d);
      std::unique_ptr<Message> full(proto->New());
      fillAll(*full, 1);
      std::string bytes = full->SerializeAsString();
      std::unique_ptr<Message> back(proto->New());
      // Inside the lambda a failed ASSERT leaves only this message's check. The loop goes on, but
      // the message is not counted, so the total below fails too.
      ASSERT_TRUE(back->ParseFromString(bytes));
      EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*full, *back));
      // An empty message writes nothing and reads back as all defaults.
      std::unique_ptr<Message> empty(proto->New());
      EXPECT_EQ(empty->ByteSizeLong(), 0u);
      ++messages;
    });
  }
  // 44 in all, a term for each file. The total proves that the loops really ran, and it must be
  // raised when a message is added.
  EXPECT_EQ(messages, 26 + 14 + 1 + 1 + 2);
}

TEST(WireSchema, PackagesServicesAndPaths) {
  // The variable hides the namespace of the same name, yet messaging:: still works, because a name
  // before :: is looked up among namespaces and types only.
  const auto* messaging = messaging::Message::descriptor()->file();
  EXPECT_EQ(messaging->package(), "messaging");
  // A failed check has to stop here, since service(0) needs a service to exist.
  ASSERT_EQ(messaging->service_count(), 1);
  EXPECT_EQ(messaging->service(0)->method_count(), 14);
  EXPECT_EQ(messaging->enum_type_count(), 1);
  struct Case {
    const char* path;
    const google::protobuf::MethodDescriptor* method;
    bool clientStream, serverStream;
  };
  const auto* svc = messaging->service(0);
  // The rows cover a server stream, a client stream and a plain call.
  for (const auto& c : std::vector<Case>{
           {"/messaging.MessagingService/GetMessages", svc->FindMethodByName("GetMessages"), false,
            true},
           {"/messaging.MessagingService/SendAttachment", svc->FindMethodByName("SendAttachment"),
            true, false},
           {"/messaging.MessagingService/GetAttachment", svc->FindMethodByName("GetAttachment"),
            false, true},
           {"/messaging.MessagingService/AckMessages", svc->FindMethodByName("AckMessages"), false,
            false}}) {
    ASSERT_NE(c.method, nullptr) << c.path;
    // gRPC addresses a call by this path, so renaming the package, the service or the method
    // breaks peers built with the old name.
    EXPECT_EQ("/" + c.method->service()->full_name() + "/" + c.method->name(), c.path);
    // The path does not tell the streaming kind, so it is checked separately.
    EXPECT_EQ(c.method->client_streaming(), c.clientStream) << c.path;
    EXPECT_EQ(c.method->server_streaming(), c.serverStream) << c.path;
  }
  EXPECT_EQ(relayorch::v1::Relay::descriptor()->file()->service(0)->full_name(),
            "relayorch.v1.RelayOrchestrator");
  EXPECT_EQ(relayorch::v1::Relay::descriptor()->file()->service(0)->method_count(), 7);
  EXPECT_EQ(client_export::RedeemExportRequest::descriptor()->file()->service(0)->full_name(),
            "client_export.ClientExportService");
  // This message comes from another schema file than Relay but shares its package, relayorch.v1.
  EXPECT_EQ(relayorch::v1::RelayOrchPackage::descriptor()->full_name(),
            "relayorch.v1.RelayOrchPackage");
}

TEST(WireSchema, JsonNamesAreTheLowerCamelCaseNames) {
  struct Case {
    const Descriptor* message;
    int number;
    const char* jsonName;
  };
  for (const auto& c : std::vector<Case>{
           {messaging::Message::descriptor(), 1, "fromRlyUserId"},
           {messaging::Message::descriptor(), 2, "toRlyChanId"},
           {messaging::RegisterResponse::descriptor(), 5, "fcmStatus"},
           {messaging::AttachmentChunk::descriptor(), 7, "metadataJson"},
           {messaging::AckRequest::descriptor(), 1, "rlyUserId"},
           {relayorch::v1::Resources::descriptor(), 5, "bandwidthMbps"},
           {relayorch::v1::Relay::descriptor(), 23, "clientKeyPem"},
           {relay_config::RelayConnectionPackage::descriptor(), 13, "notificationsEnabled"},
           {client_export::RedeemExportResponse::descriptor(), 2, "connectionPackage"}}) {
    // Looking up by number ties the JSON name to the wire number, so two swapped fields fail even
    // when both names still exist.
    const FieldDescriptor* f = c.message->FindFieldByNumber(c.number);
    ASSERT_NE(f, nullptr) << c.jsonName;
    EXPECT_EQ(f->json_name(), c.jsonName);
  }
}

TEST(WireSchema, PresenceAndDefaults) {
  messaging::RegisterRequest noAlias;
  noAlias.set_user_uuid("u");
  messaging::RegisterRequest parsed;
  ASSERT_TRUE(parsed.ParseFromString(noAlias.SerializeAsString()));
  // 0x0a is field 1 with a length-prefixed value (1 * 8 + 2), 0x01 the length, then the letter u.
  EXPECT_EQ(noAlias.SerializeAsString(), std::string("\x0a\x01u", 3));  // no field 5 on the wire

  messaging::Message m;
  m.set_data("x");
  messaging::Message mBack;
  ASSERT_TRUE(mBack.ParseFromString(m.SerializeAsString()));
  EXPECT_EQ(mBack.server_seq(), 0u);
  // 2^32 + 5: a number cut to 32 bits would come back as 5.
  m.set_server_seq(4294967296ULL + 5);
  // ParseFromString clears the message first, so nothing is left from the earlier parse.
  ASSERT_TRUE(mBack.ParseFromString(m.SerializeAsString()));
  EXPECT_EQ(mBack.server_seq(), 4294967301ULL);

  messaging::SendResponse accepted;
  // Zero bytes are a valid message, and an empty error text is how it reads.
  ASSERT_TRUE(accepted.ParseFromString(""));
  EXPECT_TRUE(accepted.error().empty());

  relayorch::v1::Relay relay;
  EXPECT_FALSE(relay.has_cert_expires_at());
  relay.mutable_cert_expires_at();  // the epoch, but present
  EXPECT_TRUE(relay.has_cert_expires_at());
  EXPECT_FALSE(relay.has_last_exit_code());
  // The number sits in a message of its own, so an exit code of 0 stays distinct from no exit
  // code, also after the round trip.
  relay.mutable_last_exit_code()->set_value(0);
  relayorch::v1::Relay relayBack;
  ASSERT_TRUE(relayBack.ParseFromString(relay.SerializeAsString()));
  EXPECT_TRUE(relayBack.has_last_exit_code());
  EXPECT_EQ(relayBack.last_exit_code().value(), 0);
  EXPECT_TRUE(relayBack.has_cert_expires_at());

  EXPECT_EQ(relayorch::v1::ListRelaysRequest().SerializeAsString().size(), 0u);
  relay_config::RelayConnectionPackage pkg;
  // 0x1a is field 3 with a length-prefixed value (3 * 8 + 2); the flag that was not sent reads as
  // false.
  ASSERT_TRUE(pkg.ParseFromString(std::string("\x1a\x01h", 3)));  // only the host
  EXPECT_FALSE(pkg.notifications_enabled());
  EXPECT_EQ(pkg.host(), "h");

  // 0x22 opens field 4 and announces five bytes, but only one follows, so the parse must fail
  // rather than return a short value.
  EXPECT_FALSE(messaging::Message().ParseFromString(std::string("\x22\x05x", 3)));  // cut bytes
}

}  // namespace
