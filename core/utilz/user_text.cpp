/*
 * Builds the joined and streamed forms of a user text from its fingerprint, which is computed anew
 * on each call, so the clear text does not reach the result.
 */
#include "core/utilz/user_text.h"

#include <QtCore/QDebug>
#include <ostream>

#include "core/utilz/secret_fingerprint.h"

std::string UserText::fingerprint() const { return secretFingerprint(text_); }

std::string operator+(std::string text, const UserText& user) {
  return std::move(text) + user.fingerprint();
}

std::string operator+(const UserText& user, std::string_view text) {
  return user.fingerprint().append(text);
}

std::string operator+(const UserText& user, const char* text) {
  // A null C string joins as empty text; handing null on as a string would be undefined behaviour.
  return user.fingerprint().append(text ? text : "");
}

std::string operator+(const char* text, const UserText& user) {
  return std::string(text ? text : "") + user.fingerprint();
}

QString operator+(const QString& text, const UserText& user) { return text + user.fingerprintQ(); }

QString operator+(const UserText& user, const QString& text) { return user.fingerprintQ() + text; }

std::ostream& operator<<(std::ostream& out, const UserText& user) {
  return out << user.fingerprint();
}

QDebug operator<<(QDebug out, const UserText& user) {
  return out << QString::fromStdString(user.fingerprint());
}

std::string userTextLogForm(const std::optional<std::string>& text) {
  // An empty text that is present still gives 16 hex digits, so it stays distinct from "null".
  return text ? UserText(*text).fingerprint() : std::string("null");
}

std::string userPathLogForm(const std::filesystem::path& path) {
  // Only the last component is hashed; a bare name has no parent and comes out as the fingerprint
  // alone.
  const std::string name = UserText(path.filename().string()).fingerprint();
  return path.has_parent_path() ? (path.parent_path() / name).string() : name;
}
