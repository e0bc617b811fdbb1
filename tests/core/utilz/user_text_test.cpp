/*
 * Checks that user content wrapped in UserText reaches logs and strings only as a fingerprint,
 * while the named screen conversions return the clear text. Compile-time assertions rule out the
 * conversions and string calls that would expose it. The runtime tests then push sample values
 * through each supported text form, through the logger and through the path helper, comparing the
 * results with secretFingerprint of the same input.
 */
#include "core/utilz/user_text.h"

#include <gtest/gtest.h>

#include <QtCore/QDebug>
#include <QtCore/QString>
#include <sstream>
#include <string>
#include <type_traits>

#include "core/qlog_capture.h"
#include "core/utilz/secret_fingerprint.h"

// A user text has no way into a text in the clear but its named screen conversion: no
// implicit or explicit conversion to std::string or QString, and QString::arg does not take it.
static_assert(!std::is_convertible_v<UserText, std::string>);
// is_convertible covers implicit conversion only; is_constructible also catches an explicit one,
// such as std::string(user).
static_assert(!std::is_constructible_v<std::string, UserText>);
static_assert(!std::is_convertible_v<UserText, std::string_view>);
static_assert(!std::is_constructible_v<std::string_view, UserText>);
static_assert(!std::is_convertible_v<UserText, QString>);
static_assert(!std::is_constructible_v<QString, UserText>);
static_assert(!std::is_convertible_v<UserText, const char*>);
// The requires expression depends on T, so a call that does not compile yields false instead of
// stopping the build. This is how a forbidden call can be tested at all.
template <typename T>
constexpr bool kArgTakes = requires(QString format, T value) {
  format.arg(value);
};
template <typename T>
constexpr bool kAppendTakes = requires(std::string text, T value) {
  text.append(value);
};
template <typename T>
constexpr bool kPlusAssignTakes = requires(std::string text, T value) {
  text += value;
};
// Shows that the three probes can yield true. Without this, a mistyped probe would be false for
// every type and the negative assertions below would pass without testing anything.
static_assert(kArgTakes<QString> && kAppendTakes<std::string> && kPlusAssignTakes<std::string>);
static_assert(!kArgTakes<UserText> && !kAppendTakes<UserText> && !kPlusAssignTakes<UserText>);
// Nor does a plain text turn into a user text by itself.
static_assert(!std::is_convertible_v<std::string, UserText>);

namespace {

// The label only names the sample in failure output; clear is the text that must not appear in a
// log form.
struct Kind {
  const char* what;
  std::string clear;
};

// One value of each kind of user content, each with characters a log line must carry intact
// if it were ever shown (non-ASCII, quotes, line breaks).
const Kind kKinds[] = {
    {"chat-space name", "Family ☀ \"Sunday\""},
    {"alias", "Grandma Ödön"},
    {"tag", "work,urgent"},
    {"message text", "meet me at 6\nat the back door"},
    {"reaction text", "👍"},
    {"caption", "our flat, before the move"},
    {"file name", "passport scan 2026.pdf"},
    {"pasted text", "-----BEGIN MIIEvQIBADANBgkqhkiG9w0BAQEFAASC"},
};

TEST(UserTextLogFormTest, EachKindLogsAsItsFingerprintInEveryTextForm) {
  vornel_test::QlogCapture capture;
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.what);
    const UserText user(kind.clear);
    const std::string fp = secretFingerprint(kind.clear);
    ASSERT_EQ(fp.size(), 16u);
    EXPECT_EQ(user.fingerprint(), fp);

    std::ostringstream stream;
    stream << "[T] " << user;
    QString debugText;
    // QDebug writes into debugText, and the temporary ends with this statement, so the string is
    // complete before it is read below.
    QDebug(&debugText).noquote() << "[T]" << user;
    const std::vector<std::pair<const char*, std::string>> forms = {
        {"std::string + user", std::string("[T] ") + user},
        {"literal + user", "[T] " + user},
        {"user + text", user + " [T]"},
        {"QString + user", (QStringLiteral("[T] ") + user).toStdString()},
        {"user + QString", (user + QStringLiteral(" [T]")).toStdString()},
        {"QString::arg", QStringLiteral("[T] %1").arg(user.fingerprintQ()).toStdString()},
        {"std::ostream", stream.str()},
        {"QDebug", debugText.toStdString()},
        {"optional", userTextLogForm(kind.clear)},
    };
    // Both checks are needed: a form that dropped the value altogether would pass the second one,
    // and a form that added the fingerprint beside the clear text would pass the first.
    for (const auto& [form, text] : forms) {
      EXPECT_NE(text.find(fp), std::string::npos) << form << ": " << text;
      EXPECT_EQ(text.find(kind.clear), std::string::npos) << form << ": " << text;
    }
    // The captured output is examined after the loop, once the lines of all samples are in it.
    Qlog::log().info("[T] " + user);
  }
  // An absent value has a fixed word of its own, so it can be told apart from the fingerprint of a
  // text.
  EXPECT_EQ(userTextLogForm(std::nullopt), "null");
  for (const Kind& kind : kKinds) {
    EXPECT_TRUE(capture.contains(secretFingerprint(kind.clear))) << kind.what;
    EXPECT_FALSE(capture.contains(kind.clear)) << kind.what;
  }
}

TEST(UserTextLogFormTest, OnlyTheScreenConversionGivesTheClearText) {
  for (const Kind& kind : kKinds) {
    const UserText user(kind.clear);
    EXPECT_EQ(user.clearForScreen(), kind.clear) << kind.what;
    EXPECT_EQ(user.clearForScreenQ(), QString::fromStdString(kind.clear)) << kind.what;
    // From a QString and back keeps every character.
    EXPECT_EQ(UserText(QString::fromStdString(kind.clear)), user) << kind.what;
  }
}

TEST(UserTextLogFormTest, APathShowsItsFolderAndTheFingerprintOfTheName) {
  const std::string name = "1766044800000_passport scan 2026.pdf";
  // Only the part after the last slash is replaced, and as a whole: the leading digits and the
  // extension go into the fingerprint too. With no slash, the entire input counts as the name.
  EXPECT_EQ(userPathLogForm("/home/a/.local/share/vornel/tmp/" + name),
            "/home/a/.local/share/vornel/tmp/" + secretFingerprint(name));
  EXPECT_EQ(userPathLogForm(name), secretFingerprint(name));
  EXPECT_EQ(userPathLogForm("relative/dir/" + name), "relative/dir/" + secretFingerprint(name));
}

}  // namespace
