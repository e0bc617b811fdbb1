// Writes the seed corpus of the fuzz targets (corpus/<target>/<seed>) with the project's own
// writers, so that a short run starts from the shapes this system really reads: box files
// plain and sealed, attachment bundles, JPEG data with EXIF, ciphertexts of every combo,
// connection packages as plaintext, as blobs and inside PNG files, worker messages as they
// cross the port.
// Seeds of the same name are overwritten; others in the folders are left alone. Sealed frames
// and ciphertexts take fresh nonces and padding, so each run writes other bytes.
//
//   fuzz_corpus_writer <corpus folder>
#include <QtCore/QBuffer>
#include <QtCore/QByteArray>
#include <QtCore/QTemporaryDir>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/data/records/attachment_wire_data.h"
#include "core/data/records/relay_mode.h"
#include "core/gen/proto/relay_config.pb.h"
#include "core/gen/proto/relay_orch_pkg.pb.h"
#include "core/proc/cmd/iso_cmd_codec.h"
#include "core/proc/cmd/iso_cmds.h"
#include "core/share/qexs_chunk.h"
#include "core/share/relay_pkg_blob.h"
#include "core/share/relay_pkg_mapping.h"
#include "core/utilz/exif_date_scan.h"
#include "core/utilz/jpeg_segment_walk.h"
#include "core/zaq/crypto_wolf_ssl.h"
#include "core/zaq/zaq_cryptography_executor.h"
#include "core/zaq/zaq_provider_router.h"
#include "fuzz/relay_pkg_fuzz_key.h"
#include "fuzz/zaq_fuzz_input.h"
#include "tests/core/share/relay_pkg_builder.h"
#include "tests/core/utilz/jpeg_test_fixture.h"
#include "vessa/binary_io.h"
#include "vessa/frame_cipher.h"
#include "vessa/vessa_impl.h"
#include "zaq_cryptography/zaq_crypto.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Seeds = std::map<std::string, Bytes>;

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

Bytes bytesOf(const QByteArray& a) { return Bytes(a.begin(), a.end()); }

Bytes readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Box files as the engine writes them: every kind of value, a replaced key and a deletion; the
// same once more sealed. A bare value is the other thing the target decodes.
Seeds frameSeeds() {
  QTemporaryDir dir;
  if (!dir.isValid()) throw Failure("no temporary folder");
  vessa::VessaImpl& store = vessa::Vessa();
  store.init(dir.path().toStdString());

  const vessa::Map map{{"name", "caf\xc3\xa9"}, {7, vessa::List{1, 2.5, nullptr, true}}};
  auto fill = [&](vessa::Box<vessa::Value>& box) {
    box.put(1, 42);
    box.put("text", "hello \xe2\x9c\x93");
    box.put(2, vessa::Bytes{0, 1, 2, 0xFF});
    box.put(3, vessa::IntList{-1, 0, 1LL << 40});
    box.put(4, vessa::TextList{"a", "", "b"});
    box.put(5, vessa::DateTime{1700000000123456, true});
    box.put(6, vessa::Duration{90000000});
    box.put(7, vessa::BigInt::parse("-123456789012345678901234567890"));
    box.put(8, vessa::Set{1, "one"});
    box.put(9, map);
    box.put(1, -7.25);
    box.deleteAll({vessa::Key(2)});
  };
  fill(*store.openBox("plain"));
  const Bytes key(vessa::FrameCipher::kKeyBytes, 0x5A);
  fill(*store.openBox("sealed", {}, std::make_shared<vessa::FrameCipher>(key)));
  store.close();

  vessa::TypeRegistryImpl registry;
  vessa::registerDefaultAdapters(registry);
  vessa::BinaryWriterImpl value(registry);
  value.write(map);
  const auto bare = value.toBytes();
  return {{"plain_box", readFile(dir.filePath("plain.vessa").toStdString())},
          {"sealed_box", readFile(dir.filePath("sealed.vessa").toStdString())},
          {"bare_value", Bytes(bare.begin(), bare.end())}};
}

Seeds bundleSeeds() {
  AttachmentMetaOptions photo;
  photo.thumbCuid = "h3j5k7l9z1x3c5v7b9n1m3q5";
  photo.width = 4032;
  photo.height = 3024;
  photo.thumbSizeBytes = 4;
  photo.encryptedSizeBytes = 70000;
  photo.displayTitle = "Caf\xc3\xa9 \"night\"";
  const MsgDataAttachments two(
      {AttachmentMeta("k7p2m9x4q8w3e6r1t5y0u2i4", "IMG.jpg", "image/jpeg", 69000, photo),
       AttachmentMeta("b2c4d6f8g0h2j4k6m8n0p2q4", "doc.pdf", "application/pdf", 12)});
  const MsgDataAttachments one(
      {AttachmentMeta("a1b2c3d4e5f6g7h8i9j0k1l2", "a.txt", "text/plain", 5)});
  return {
      {"one_item", AttachmentWireData(one, {}).toNotificationBytes()},
      {"two_items_thumbnail",
       AttachmentWireData(two, {{"h3j5k7l9z1x3c5v7b9n1m3q5", {1, 2, 3, 4}}}).toNotificationBytes()},
      {"empty", AttachmentWireData(MsgDataAttachments(), {}).toNotificationBytes()}};
}

// A real picture from Qt's JPEG writer with EXIF segments put in after its start marker.
Seeds jpegSeeds() {
  QImage image(16, 12, QImage::Format_RGB32);
  image.fill(QColor(200, 80, 30));
  QByteArray plain;
  QBuffer buffer(&plain);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "JPG", 80)) throw Failure("Qt cannot write JPEG");

  using namespace jpeg_fixture;
  auto withSegments = [&](const QByteArray& segments) {
    return bytesOf(plain.left(2) + segments + plain.mid(2));
  };
  const QByteArray dateBig = exifSegment(
      tiff(false, {shortTag(0x0112, 6), textTag(306, "2021:03:04 05:06:07")},
           {textTag(36867, "2020:01:02 03:04:05"), textTag(36868, "2020:01:02 03:04:06")}));
  const QByteArray dateLittle =
      exifSegment(tiff(true, {shortTag(0x0112, 3)}, {textTag(36867, "1999:12:31 23:59:59")}));
  const Bytes withDate = withSegments(dateBig);
  const auto found = ExifDateScan::scan(withDate).date;
  if (!found || found->year != 2020 || JpegSegmentWalk::readOrientation(withDate) != 6)
    throw Failure("EXIF seed does not read back");
  const auto stripped = JpegSegmentWalk::strip(withDate);
  if (!stripped) throw Failure("nothing stripped");
  return {{"plain", bytesOf(plain)},
          {"exif_date_orientation_be", withDate},
          {"exif_date_le", withSegments(jfifSegment() + dateLittle)},
          {"xmp_iptc", withSegments(xmpSegment() + iptcSegment() + orientationSegment(true, 8))},
          {"stripped", *stripped}};
}

// One ciphertext of every combo under the target's parameters, read back before it is kept.
Seeds zaqSeeds() {
  ZaqCrypto::init();
  const auto& sequences = zaq_fuzz::sequences();
  ZaqProviderRouter::Executors executors{
      {ZaqCryptoProvider::cryptography, std::make_shared<ZaqCryptographyExecutor>()},
      {ZaqCryptoProvider::wolfssl, std::make_shared<CryptoWolfSsl>()}};
  const ZaqProviderRouter router(executors);
  const Bytes message{'h', 'e', 'l', 'l', 'o'};
  Seeds seeds;
  for (size_t i = 0; i < sequences.size(); ++i) {
    Bytes sealed;
    try {
      sealed = router.encrypt("fuzz", sequences[i], zaq_fuzz::params(), message, 1);
    } catch (const std::exception&) {
      continue;  // no provider runs this sequence
    }
    if (router.decrypt(sequences[i], sealed, zaq_fuzz::params()) != message)
      throw Failure("ciphertext of sequence " + std::to_string(i) + " does not read back");
    // The smallest selector that picks this sequence with both providers.
    int selector = static_cast<int>(i);
    while ((selector & (zaq_fuzz::kSoftware | zaq_fuzz::kNative)) !=
           (zaq_fuzz::kSoftware | zaq_fuzz::kNative))
      selector += static_cast<int>(sequences.size());
    Bytes input{static_cast<std::uint8_t>(selector), 0};
    input.insert(input.end(), sealed.begin(), sealed.end());
    seeds["sequence_" + std::to_string(i)] = input;
  }
  return seeds;
}

// The plaintexts of a relay and an orchestrator package, as their producers serialise them.
Seeds packagePlaintexts() {
  relay_config::RelayConnectionPackage relay;
  relay.set_version(1);
  relay.set_relay_id("rly-1");
  relay.set_host("relay.example");
  relay.set_port("443");
  relay.set_tls_mode("self-signed");
  relay.set_server_certificate("SRV");
  relay.set_client_certificate("CLI");
  relay.set_client_key("KEY");
  relay.set_relay_alias("Home");
  relay.set_notifications_enabled(true);
  relayorch::v1::RelayOrchPackage orchestrator;
  orchestrator.set_host("orch.example");
  orchestrator.set_port("7443");
  orchestrator.set_ca_certificate("CA");
  orchestrator.set_client_certificate("CLI");
  orchestrator.set_client_key("KEY");
  const Bytes relayPlain = pkg_builder::serialized(relay);
  const Bytes orchestratorPlain = pkg_builder::serialized(orchestrator);
  if (relayDataFromPlaintext(relayPlain).host != "relay.example" ||
      orchestratorDataFromPlaintext(orchestratorPlain).host != "orch.example")
    throw Failure("package plaintext does not map");
  return {{"relay_package", relayPlain}, {"orchestrator_package", orchestratorPlain}};
}

// Blobs sealed under the target's stand-in key derivation, so that they open there.
Seeds packageBlobs() {
  Seeds seeds;
  const Bytes salt = pkg_builder::fixedSalt();
  const RelayPkgKey key = relay_pkg_fuzz::stubKey("", salt);
  for (const auto& [name, plain] : packagePlaintexts()) {
    Bytes blob = pkg_builder::sealWithKey(plain, key, salt, pkg_builder::fixedNonce());
    if (decryptRelayPackageWith(blob, "", relay_pkg_fuzz::stubKey) != plain)
      throw Failure("package blob does not open");
    seeds[name + "_blob"] = std::move(blob);
  }
  return seeds;
}

// A picture from Qt's PNG writer with the package chunk before its end chunk, and the smallest
// carrier: signature, header, package, end.
Seeds packagePngs() {
  const Bytes blob = pkg_builder::encryptPackage(packagePlaintexts().at("relay_package"), "fuzz");
  QImage image(8, 8, QImage::Format_RGB32);
  image.fill(QColor(20, 120, 220));
  QByteArray picture;
  QBuffer buffer(&picture);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) throw Failure("Qt cannot write PNG");
  Bytes withChunk = bytesOf(picture);
  const Bytes chunk = pkg_builder::chunkBytes({"qEXs", blob});
  withChunk.insert(withChunk.end() - 12, chunk.begin(), chunk.end());  // IEND is the last 12
  const Bytes minimal =
      pkg_builder::png({pkg_builder::ihdr(), {"qEXs", blob}, pkg_builder::iend()});
  for (const Bytes* png : {&std::as_const(withChunk), &minimal})
    if (extractQexsChunk(*png) != blob) throw Failure("package chunk not found");
  return {{"picture_with_package", withChunk}, {"minimal_carrier", minimal}};
}

// Frame bodies of worker messages as the port carries them: commands with nested records, a
// notification with a byte payload, a reply without its optional lists, and a map with the key
// "action" that the worker ignores. Each decodes back to its class before it is kept.
Seeds isoCmdSeeds() {
  const MsgData msg("hi \xe2\x9c\x93", MsgType::text, "u1");
  const auto pool = std::make_shared<RelayPoolData>(8, "pool", RelayMode::single, "pool-uuid");
  const std::vector<std::pair<std::string, vessa::Map>> maps{
      {"knock", KnockKnockCmd(1).toMap()},
      {"send_msg", SendMsgCmd(5, SendMsgData(3, msg.toMap())).toMap()},
      {"add_relay_pool", AddRelayPoolCmd(2, pool).toMap()},
      {"attachment_progress",
       UIAttachmentProgressCmd(4, "f.jpg", 5, 10, 1, "t", "Sending...").toMap()},
      {"attachment_file", LoadAttachmentFileResult(6, true, vessa::Bytes{0, 1, 2, 0xFF}).toMap()},
      {"share_result_empty", IsoSharePkgResult::fromObjects({}, {}, std::nullopt, {}).toMap()},
      {"action", vessa::Map{{"action", "action1"}}},
  };
  Seeds seeds;
  for (const auto& [name, map] : maps) {
    const Bytes frame = IsoCmdCodec::encodeFrame(map);
    Bytes body(frame.begin() + IsoCmdCodec::kPrefixBytes, frame.end());
    const auto value = IsoCmdCodec::decodeBody(body);
    if (!value) throw Failure("worker message " + name + " does not decode");
    const bool isCommand =
        std::holds_alternative<std::unique_ptr<IsoCmd>>(IsoCmdCodec::decode(*value));
    if (isCommand == (name == "action")) throw Failure("worker message " + name + " misread");
    seeds[name] = std::move(body);
  }
  return seeds;
}

void writeSeeds(const std::filesystem::path& folder, const Seeds& seeds) {
  std::filesystem::create_directories(folder);
  for (const auto& [name, bytes] : seeds) {
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) throw Failure("cannot write " + (folder / name).string());
  }
  std::printf("%s: %zu seeds\n", folder.filename().c_str(), seeds.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path corpus(argv[1]);
  try {
    const Seeds jpeg = jpegSeeds();
    const std::vector<std::pair<std::string, std::function<Seeds()>>> targets{
        {"frame_fuzz", frameSeeds},
        {"attachment_bundle_fuzz", bundleSeeds},
        {"jpeg_walk_fuzz", [&] { return jpeg; }},
        {"exif_fuzz", [&] { return jpeg; }},
        {"zaq_decrypt_fuzz", zaqSeeds},
        {"qexs_chunk_fuzz", packagePngs},
        {"relay_pkg_blob_fuzz", packageBlobs},
        {"relay_pkg_mapping_fuzz", packagePlaintexts},
        {"iso_cmd_decode_fuzz", isoCmdSeeds},
    };
    for (const auto& [target, seeds] : targets) writeSeeds(corpus / target, seeds());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fuzz_corpus_writer: %s\n", e.what());
    return 1;
  }
  return 0;
}
