/*
 * Checks the certificate code from the bottom up: single DER elements, then object identifiers,
 * text forms and extension values, then whole certificates, private keys, PEM text and reports.
 * The lower tests use hand-written bytes whose expected result can be worked out on paper. The
 * certificate tests mostly have OpenSSL build a certificate and compare the decoder with what went
 * in or with what OpenSSL stored, while fixture files supply other forms. Failure has several
 * shapes: the element reader and the decoder throw CertDecodeError, the key functions return an
 * empty optional or a marker text, and the reports carry a parse-error status.
 */
#include "core/relay/x509_decoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <fstream>
#include <iterator>

#include "core/data/records/relay_data.h"
#include "core/relay/cert_reports.h"
#include "core/relay/der_reader.h"
#include "core/relay/pem_codec.h"
#include "core/relay/presented_certificate.h"
#include "relay/test_certificates.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using vornel_test::CertSpec;
using vornel_test::KeyType;
using vornel_test::TestKey;

// Reads the file as raw bytes. If it cannot be opened, the name is reported and the result is
// empty, so the decoder then throws as well.
DerBytes fixture(const std::string& name) {
  std::ifstream in(std::string(VORNEL_CERT_FIXTURES_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return DerBytes(std::istreambuf_iterator<char>(in), {});
}

DerBytes bytesOf(const std::string& s) { return DerBytes(s.begin(), s.end()); }

// Takes the characters just as they are stored in the certificate, without parsing them, so the
// decoder's text can be compared digit by digit.
std::string storedTime(const ASN1_TIME* t) {
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(t)),
                     size_t(ASN1_STRING_length(t)));
}

// --- element reader -------------------------------------------------------------------------

TEST(DerReader, ReadsShortLongAndZeroLengthForms) {
  // 0x81 announces one length byte and 0x80 is the length, 128. Such a length needs the long form,
  // since the short form ends at 127. The content therefore starts at 3, after tag, 0x81 and
  // length.
  DerBytes longForm = {0x04, 0x81, 0x80};
  longForm.resize(3 + 0x80, 0xAB);
  DerNode node = readDerNode(longForm);
  EXPECT_EQ(node.tag, 0x04);
  EXPECT_EQ(node.contentStart, 3u);
  EXPECT_EQ(node.contentEnd, 3u + 0x80);

  // 0x80 announces zero length bytes. The reader takes this as length 0 and not as the indefinite
  // form that BER gives it.
  DerNode empty = readDerNode(DerBytes{0x05, 0x80});
  EXPECT_EQ(empty.contentLength(), 0u);

  // Children of a sequence: read one after another until its end.
  DerNode seq = readDerNode(DerBytes{0x30, 0x06, 0x02, 0x01, 0x07, 0x04, 0x01, 0x09});
  // The six content bytes split into two elements of three bytes each.
  std::vector<DerNode> kids = seq.children();
  ASSERT_EQ(kids.size(), 2u);
  EXPECT_EQ(kids[0].content(), DerBytes{0x07});
  EXPECT_EQ(kids[1].tag, 0x04);
  EXPECT_EQ(kids[1].content(), DerBytes{0x09});
}

// Each input must raise CertDecodeError and not yield a node with cut-off content. In the fifth,
// nine length bytes are one more than a 64-bit number holds; in the last, the length fits but
// reaches about 4 GB past the buffer.
TEST(DerReader, RefusesEveryReadPastTheEnd) {
  const std::vector<DerBytes> bad = {
      {},                                       // nothing
      {0x30},                                   // no length byte
      {0x30, 0x05, 0x01},                       // content past the end
      {0x30, 0x82, 0x01},                       // length bytes past the end
      {0x30, 0x89, 1, 2, 3, 4, 5, 6, 7, 8, 9},  // a length that fits no index
      {0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xFF},     // huge length
  };
  for (const DerBytes& b : bad) {
    EXPECT_THROW(readDerNode(b), CertDecodeError) << hex(b);
  }
  // A child that overruns the buffer fails the children read.
  EXPECT_THROW(readDerNode(DerBytes{0x30, 0x02, 0x04, 0x05}).children(), CertDecodeError);
}

TEST(DerReader, DecodesObjectIdentifiers) {
  EXPECT_EQ(decodeOid({}), "(empty)");
  // Seven bits count per byte, and the high bit says that more follow: 0x88 0x37 is 8 * 128 + 55 =
  // 1079. The first number packs two arcs as 40 * first + second, and from 80 upwards the first
  // arc is 2, so 1079 - 80 gives 2.999.
  EXPECT_EQ(decodeOid({0x88, 0x37, 0x01}), "2.999.1");
  // 0x2A is 42 = 40 * 1 + 2, hence 1.2; 0x86 0x48 is 6 * 128 + 72 = 840.
  EXPECT_EQ(decodeOid({0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B}),
            "1.2.840.113549.1.1.11");
  EXPECT_EQ(decodeOid({0x06}), "0.6");
  EXPECT_EQ(decodeOid({0x2A, 0x86}), "1.2");  // the unfinished subidentifier is dropped
  // A 128-bit arc (a UUID under 2.25) keeps every digit.
  EXPECT_EQ(decodeOid({0x69, 0xa4, 0xb4, 0xab, 0x9e, 0x82, 0xa3, 0xa2, 0xd9, 0xf0, 0x92, 0x9a, 0x95,
                       0xcf, 0x81, 0x91, 0xd1, 0xac, 0x78}),
            "2.25.24197857161011715162171839636988778104");
  EXPECT_EQ(oidLabel("1.3.101.112"), "Ed25519");
  EXPECT_EQ(oidLabel("2.5.4.11"), "OU");
  // An identifier without a label comes back unchanged, so reports still show something that can
  // be looked up.
  EXPECT_EQ(oidLabel("1.2.3.4"), "1.2.3.4");
  // The sequence holds only a NULL, so there is no identifier to find.
  EXPECT_EQ(firstOid(readDerNode(DerBytes{0x30, 0x02, 0x05, 0x00})), "(unknown)");
}

TEST(DerReader, TextForms) {
  // The length picks the form: 4 bytes are dotted decimal, 16 bytes are eight hex groups without
  // the "::" shortening, and another length falls back to plain hex.
  EXPECT_EQ(ipAddress({10, 0, 0, 5}), "10.0.0.5");
  EXPECT_EQ(ipAddress({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01}),
            "2001:db8:0:0:0:0:0:1");
  EXPECT_EQ(ipAddress({1, 2, 3}), "010203");
  EXPECT_EQ(hex({0x00, 0xAB, 0x7F}), "00ab7f");
  EXPECT_EQ(sha256FingerprintHex(bytesOf("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A one followed by eight zero bytes is 2^64, one more than a 64-bit integer can hold, so the
  // digits cannot come from a plain conversion.
  EXPECT_EQ(unsignedDecimal({0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}),
            "18446744073709551616");
  EXPECT_TRUE(bytesEqual(DerBytes{1}, DerBytes{1}));
  EXPECT_FALSE(bytesEqual(DerBytes{1}, DerBytes{1, 0}));
  // Two missing values do not count as equal. A caller comparing two absent certificates must not
  // get a match.
  EXPECT_FALSE(bytesEqual(std::nullopt, std::nullopt));

  EXPECT_EQ(subjectCommonName("/C=DE/CN=relay.example/O=x"), "relay.example");
  EXPECT_EQ(subjectCommonName("CN=first/O=x"), "first");
  // "CN=" counts only at the start of an entry. Inside the organisation's value it is plain text,
  // so the name found is "real" and not "fake".
  EXPECT_EQ(subjectCommonName("/O=ACN=fake/CN=real"), "real");
  EXPECT_EQ(subjectCommonName("/O=only"), std::nullopt);

  // Malformed UTF-8 is replaced, not refused.
  DerNode broken = readDerNode(DerBytes{0x0C, 0x03, 'a', 0xFF, 'b'});
  // The single bad byte becomes U+FFFD, and the text after it is kept. The literal is split
  // because the compiler would otherwise read the 'b' as another digit of \xBD.
  EXPECT_EQ(asn1String(broken),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(DerReader, ExtensionValues) {
  EXPECT_TRUE(decodeKeyUsage({0x03, 0x01, 0x00}).empty());
  // After tag and length comes the number of unused bits, then the bits from the highest down:
  // 0x84 is 1000 0100, so bits 0 and 5 are set, digitalSignature and keyCertSign.
  EXPECT_THAT(decodeKeyUsage({0x03, 0x02, 0x02, 0x84}),
              ElementsAre("digitalSignature", "keyCertSign"));
  // Bit 8 is the first bit of the second byte, so a decoder that looked at one byte only would
  // miss decipherOnly.
  EXPECT_THAT(decodeKeyUsage({0x03, 0x03, 0x07, 0x00, 0x80}), ElementsAre("decipherOnly"));
  // An empty sequence means CA=false, since false is the default and DER leaves defaults out.
  EXPECT_EQ(decodeBasicConstraints({0x30, 0x00}), "CA=false");
  // A path length of 0 is a real limit and must be shown; it is not the same as having none.
  EXPECT_EQ(decodeBasicConstraints({0x30, 0x06, 0x01, 0x01, 0xFF, 0x02, 0x01, 0x00}),
            "CA=true, pathLength=0");
  EXPECT_THAT(decodeExtendedKeyUsage({0x30, 0x05, 0x06, 0x03, 0x88, 0x37, 0x01}),
              ElementsAre("2.999.1"));
}

// --- certificates made by OpenSSL -------------------------------------------------------------

struct AlgorithmCase {
  KeyType type;
  // The expected name of the signature algorithm, not of the key type.
  const char* label;
};

class DecodeByKeyType : public ::testing::TestWithParam<AlgorithmCase> {};

// Runs once per key type. No issuer is passed to makeCert, so the key under test also decides the
// signature algorithm.
TEST_P(DecodeByKeyType, SignatureAlgorithmKeyBitsAndFingerprint) {
  TestKey key = TestKey::generate(GetParam().type);
  CertSpec spec;
  spec.serial = 0x0102AB;
  vornel_test::TestCert cert = vornel_test::makeCert(spec, key);
  DecodedX509Cert decoded = decodeX509Der(cert.der);
  EXPECT_EQ(decoded.signatureAlgorithm, GetParam().label);
  // The serial is shown as whole bytes, so the leading zero of 0x01 stays.
  EXPECT_EQ(decoded.serialHex, "0102ab");
  // The fingerprint covers the complete DER, signature included, and not just the signed part.
  EXPECT_EQ(decoded.sha256, sha256FingerprintHex(cert.der));
  EXPECT_EQ(decoded.derLength, int64_t(cert.der.size()));
  EXPECT_EQ(certPublicKeyRawBytes(cert.der), key.publicKeyBits());
}

INSTANTIATE_TEST_SUITE_P(Keys, DecodeByKeyType,
                         ::testing::Values(AlgorithmCase{KeyType::rsa, "sha256WithRSAEncryption"},
                                           AlgorithmCase{KeyType::ec, "ecdsa-with-SHA256"},
                                           AlgorithmCase{KeyType::ed25519, "Ed25519"}));

TEST(X509Decoder, NamesAlternativeNamesUsagesAndConstraints) {
  vornel_test::TestCert ca = vornel_test::makeCa("Fixture CA");
  CertSpec spec;
  spec.subject = {{"C", "DE"}, {"O", "Vornel"}, {"CN", "relay.example"}};
  // Not all of these come back as written: the IPv6 address returns with its zero groups spelled
  // out, and the email entry, for which the decoder has no label, returns as its tag 0x81 and the
  // hex of its text.
  spec.subjectAltNames = {"DNS:relay.example", "IP:10.0.0.5", "IP:2001:db8::1",
                          "email:ops@relay.example", "URI:https://relay.example/x"};
  spec.keyUsage = "digitalSignature,keyCertSign";
  // codeSigning has no label in the decoder, so it is expected below as its dotted identifier,
  // next to two usages that do have one.
  spec.extendedKeyUsage = "serverAuth,clientAuth,codeSigning";
  spec.constraints = CertSpec::Constraints::ca;
  spec.pathLength = 0;
  vornel_test::TestCert cert = vornel_test::makeCert(spec, TestKey::generate(KeyType::ec), &ca);

  DecodedX509Cert d = decodeX509Der(cert.der);
  EXPECT_EQ(d.subject, "C=DE, O=Vornel, CN=relay.example");
  EXPECT_EQ(d.issuer, "O=Vornel Test, CN=Fixture CA");
  EXPECT_THAT(
      d.subjectAltNames,
      ElementsAre("DNS:relay.example", "IP:10.0.0.5", "IP:2001:db8:0:0:0:0:0:1",
                  "tag=0x81:" + hex(bytesOf("ops@relay.example")), "URI:https://relay.example/x"));
  EXPECT_THAT(d.keyUsage, ElementsAre("digitalSignature", "keyCertSign"));
  EXPECT_THAT(d.extendedKeyUsage, ElementsAre("serverAuth", "clientAuth", "1.3.6.1.5.5.7.3.3"));
  EXPECT_EQ(d.basicConstraints, "CA=true, pathLength=0");
  EXPECT_EQ(firstSubjectCommonName(cert.der), "relay.example");

  // A default CertSpec writes basic constraints that say "not a CA". With Constraints::none the
  // extension is absent, and the decoder keeps the two apart as "CA=false" and "(none found)".
  CertSpec leaf;
  EXPECT_EQ(decodeX509Der(vornel_test::makeCert(leaf, TestKey::generate(KeyType::ec)).der)
                .basicConstraints,
            "CA=false");
  leaf.constraints = CertSpec::Constraints::none;
  leaf.subject = {{"O", "no common name"}};
  DerBytes bare = vornel_test::makeCert(leaf, TestKey::generate(KeyType::ec)).der;
  EXPECT_EQ(decodeX509Der(bare).basicConstraints, "(none found)");
  // A subject without a common name gives nullopt and not an empty string.
  EXPECT_EQ(firstSubjectCommonName(bare), std::nullopt);
}

TEST(X509Decoder, ValidityIsShownAsStoredOnBothSidesOf2050) {
  CertSpec spec;
  spec.notBeforeOffset = -86400;
  spec.notAfterOffset = 40LL * 365 * 86400;  // past 2049: stored as GeneralizedTime
  vornel_test::TestCert cert = vornel_test::makeCert(spec, TestKey::generate(KeyType::ec));
  DecodedX509Cert d = decodeX509Der(cert.der);
  EXPECT_EQ(d.notBefore, storedTime(X509_get0_notBefore(cert.x509.get())));
  EXPECT_EQ(d.notAfter, storedTime(X509_get0_notAfter(cert.x509.get())));
  // X.509 stores dates through 2049 as UTCTime with a two-digit year and later ones as
  // GeneralizedTime with four digits. The decoder does not unify them, hence 13 and 15 characters.
  EXPECT_EQ(d.notBefore.size(), 13u);  // YYMMDDHHMMSSZ
  EXPECT_EQ(d.notAfter.size(), 15u);   // YYYYMMDDHHMMSSZ

  PresentedCertificate presented = PresentedCertificate::fromDer(cert.der);
  // From one day before to 40 * 365 = 14600 days after makes 14601 whole days.
  EXPECT_EQ(wholeDaysBetween(presented.notBefore, presented.notAfter), 40 * 365 + 1);
  EXPECT_EQ(iso8601Utc(std::chrono::system_clock::from_time_t(0)), "1970-01-01T00:00:00Z");
}

TEST(X509Decoder, ReportListsEveryField) {
  CertSpec spec;
  spec.serial = 7;
  spec.subject = {{"CN", "report"}};
  spec.subjectAltNames = {"DNS:report.example"};
  spec.extendedKeyUsage = "serverAuth";
  vornel_test::TestCert cert = vornel_test::makeCert(spec, TestKey::generate(KeyType::ed25519));
  DecodedX509Cert d = decodeX509Der(cert.der);
  // Compares the whole text, so the order of the fields, the "(none found)" for an absent list and
  // the missing line break at the end are all fixed. Issuer and subject are the same because the
  // certificate has no separate issuer.
  EXPECT_EQ(d.toReport(),
            "status: decoded\nsha256: " + sha256FingerprintHex(cert.der) +
                "\nder-bytes: " + std::to_string(cert.der.size()) +
                "\nserial: 07\nsignature-algorithm: Ed25519\nissuer: CN=report\nsubject: "
                "CN=report\nvalid: " +
                d.notBefore + ".." + d.notAfter +
                "\nsubject-alt-names: DNS:report.example\nkey-usage: (none found)\n"
                "extended-key-usage: serverAuth\nbasic-constraints: CA=false");
}

TEST(X509Decoder, CheckedInFormsOpenSslDoesNotMake) {
  DerBytes v1 = fixture("v1_cert.der");
  DecodedX509Cert d = decodeX509Der(v1);
  EXPECT_EQ(d.serialHex, "012345");
  EXPECT_EQ(d.signatureAlgorithm, "Ed25519");
  EXPECT_EQ(d.issuer, "C=DE, O=Vornel Fixture, CN=v1 issuer");
  EXPECT_EQ(d.subject, "CN=v1 subject");
  // The two dates are stored in different forms within one certificate, so each must be read by
  // its own tag.
  EXPECT_EQ(d.notBefore, "000101000000Z");
  EXPECT_EQ(d.notAfter, "20991231235959Z");
  // This certificate has no extensions, and the decoder must report them as absent instead of
  // failing.
  EXPECT_TRUE(d.subjectAltNames.empty());
  EXPECT_EQ(d.basicConstraints, "(none found)");
  // The public key in the fixture is simply the bytes 1 to 32.
  DerBytes key(32);
  for (int i = 0; i < 32; ++i) key[size_t(i)] = uint8_t(i + 1);
  EXPECT_EQ(certPublicKeyRawBytes(v1), key);

  DecodedX509Cert bmp = decodeX509Der(fixture("bmp_subject_cert.der"));
  EXPECT_EQ(bmp.serialHex, "0b4d");
  // Characters beyond ASCII must come out as UTF-8, whatever string type the certificate stores
  // them in.
  EXPECT_EQ(bmp.subject, "O=Vornel, CN=Grüße Ω");
  EXPECT_EQ(bmp.issuer, "CN=bmp issuer");
}

TEST(X509Decoder, MalformedInputFailsWithoutReadingOutside) {
  vornel_test::TestCert cert = vornel_test::makeServerCert("cut", {"DNS:cut.example"}, nullptr);
  // Tries every shorter length, from nothing to one byte missing, so each element boundary is cut
  // at least once. The decoder throws, while certPublicKeyRawBytes reports the same failure as
  // nullopt.
  for (size_t n = 0; n < cert.der.size(); ++n) {
    DerBytes cut(cert.der.begin(), cert.der.begin() + std::ptrdiff_t(n));
    EXPECT_THROW(decodeX509Der(cut), CertDecodeError) << n;
    EXPECT_EQ(certPublicKeyRawBytes(cut), std::nullopt) << n;
  }
  EXPECT_THAT(
      [] {
        decodeX509Der({0x30, 0x00});
      },
      ::testing::ThrowsMessage<CertDecodeError>("empty certificate sequence"));
  // A to-be-signed part with too few elements.
  EXPECT_THROW(decodeX509Der({0x30, 0x05, 0x30, 0x03, 0x02, 0x01, 0x01}), CertDecodeError);

  // The report of a certificate whose length points past the end.
  DerBytes overlong = cert.der;
  // The edit below is valid only if the length takes two bytes, which 0x82 announces; another form
  // would make it change content instead.
  ASSERT_EQ(overlong[1], 0x82);
  // Both bytes are joined before adding 1, so a carry is right: 0x01FF becomes 0x0200. The outer
  // length then points one byte past the end.
  unsigned length = (unsigned(overlong[2]) << 8 | overlong[3]) + 1;
  overlong[2] = uint8_t(length >> 8);
  overlong[3] = uint8_t(length);
  // The report does not throw: hash and size need no parsing and are still given. Only the
  // beginning is compared, which leaves the wording of the error open.
  EXPECT_THAT(x509CertificateDetailsFromDer(overlong),
              StartsWith("status: parse-error\nsha256: " + sha256FingerprintHex(overlong) +
                         "\nder-bytes: " + std::to_string(overlong.size()) + "\nerror: "));
}

TEST(X509Decoder, Pkcs8PublicKeys) {
  // The result pairs the key algorithm's identifier with the public key, if the file carries one.
  // The Ed25519 and RSA files made here have no separate public key field; the EC one does, inside
  // its private key structure.
  TestKey ed = TestKey::generate(KeyType::ed25519);
  EXPECT_EQ(pkcs8PublicKeyInfo(ed.pkcs8Der()),
            std::make_pair(std::string("1.3.101.112"), std::optional<DerBytes>()));
  TestKey rsa = TestKey::generate(KeyType::rsa);
  EXPECT_EQ(pkcs8PublicKeyInfo(rsa.pkcs8Der()),
            std::make_pair(std::string("1.2.840.113549.1.1.1"), std::optional<DerBytes>()));
  TestKey ec = TestKey::generate(KeyType::ec);
  EXPECT_EQ(pkcs8PublicKeyInfo(ec.pkcs8Der()),
            std::make_pair(std::string("1.2.840.10045.2.1"),
                           std::optional<DerBytes>(ec.publicKeyBits())));

  // A version 2 key that carries its public key in the optional [1] field.
  DerBytes inner = readDerNode(ed.pkcs8Der()).content();
  // The length 33 is one byte for the count of unused bits, here 0, plus the 32 key bytes.
  DerBytes publicField = {0x81, 33, 0x00};
  DerBytes bits = ed.publicKeyBits();
  publicField.insert(publicField.end(), bits.begin(), bits.end());
  inner.insert(inner.end(), publicField.begin(), publicField.end());
  // One length byte is enough while the content stays below 128 bytes: 46 from the original key
  // plus the 35 added make 81.
  DerBytes v2 = {0x30, uint8_t(inner.size())};
  v2.insert(v2.end(), inner.begin(), inner.end());
  EXPECT_EQ(pkcs8PublicKeyInfo(v2).second, bits);

  // Well-formed input that names no algorithm gives "(unknown)", while a length running past the
  // end gives "(parse-error)". Neither throws.
  EXPECT_EQ(pkcs8PublicKeyInfo({0x30, 0x03, 0x02, 0x01, 0x00}).first, "(unknown)");
  EXPECT_EQ(pkcs8PublicKeyInfo({0x30, 0x09, 0x02}).first, "(parse-error)");
}

// --- PEM and reports --------------------------------------------------------------------------

TEST(PemCodec, WrapsBase64InLinesOf64) {
  // 100 bytes make 34 groups of 4 characters, 136 in all, which wrap to lines of 64, 64 and 8.
  DerBytes der(100);
  for (size_t i = 0; i < der.size(); ++i) der[i] = uint8_t(i * 7);
  std::string pem = derToPem(der, "CERTIFICATE");
  std::vector<std::string> lines;
  // Splits at line breaks and would add an empty last line if the text ended with one. The count
  // of 5 therefore also proves that nothing follows the END line.
  for (size_t start = 0, end; start <= pem.size(); start = end + 1) {
    end = pem.find('\n', start);
    if (end == std::string::npos) end = pem.size();
    lines.push_back(pem.substr(start, end - start));
  }
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "-----BEGIN CERTIFICATE-----");
  EXPECT_EQ(lines[1].size(), 64u);
  EXPECT_EQ(lines[2].size(), 64u);
  EXPECT_EQ(lines[3].size(), 8u);
  EXPECT_EQ(lines[4], "-----END CERTIFICATE-----");
  EXPECT_EQ(pemBytes(der, "CERTIFICATE"), bytesOf(pem));

  // What the TLS layer reads back is the same certificate.
  vornel_test::TestCert cert = vornel_test::makeServerCert("pem", {}, nullptr);
  EXPECT_EQ(PresentedCertificate::fromPem(derToPem(cert.der, "CERTIFICATE")).der, cert.der);
}

TEST(CertReports, PeerAndLocalReports) {
  vornel_test::TestCert server = vornel_test::makeServerCert("peer", {"DNS:peer"}, nullptr);
  PresentedCertificate peer = PresentedCertificate::fromDer(server.der);
  // PresentedCertificate writes names with slashes, while the decoder joins them with commas. The
  // peer report shows both, its own lines first.
  EXPECT_EQ(peer.subject, "/O=Vornel Test/CN=peer");
  EXPECT_EQ(x509CertificateDetailsFromPeer(peer),
            "peer-subject: /O=Vornel Test/CN=peer\npeer-issuer: /O=Vornel Test/CN=peer\n"
            "peer-valid: " +
                iso8601Utc(peer.notBefore) + ".." + iso8601Utc(peer.notAfter) + "\n" +
                decodeX509Der(server.der).toReport());

  RelayData relay(3, "north", "relay.example", 7443, "token", 60, "user", std::string("n"));
  relay.tlsMode = "self-signed";
  relay.serverCertDer = server.der;
  // An empty sequence: bytes are present but cannot be decoded, so this section must report
  // parse-error while the others stay complete. The CA certificate is left unset to get "missing".
  relay.clientCertDer = DerBytes{0x30, 0x00};
  std::string report = relayLocalTlsCertificateReport(relay);
  EXPECT_THAT(report, StartsWith("relay: north\ndbid: 3\nhost: relay.example:7443\n"
                                 "authority: relay.example\ntlsMode: self-signed\n"
                                 "relayId: (none)\n\n"
                                 "CA intermediate cert\nstatus: missing\n\n"
                                 "relay server cert stored locally\nstatus: decoded\n"));
  EXPECT_THAT(report, HasSubstr("relay client cert used for mTLS\nstatus: parse-error\n"));
  EXPECT_THAT(report, HasSubstr("error: empty certificate sequence\n\n"));
  // Stored but empty bytes count as missing and are not handed to the decoder as a broken
  // certificate.
  EXPECT_EQ(localCertDetails("x", DerBytes{}), "x\nstatus: missing\n");
}

}  // namespace
