// A text that a user wrote, chose or pasted: a chat-space name, an alias, a tag, a message or
// reaction text, a caption, a file name, a pasted certificate or package. Code that logs holds
// such a value as a `UserText`, so that a log line cannot show it in the clear by accident:
// there is no conversion to std::string or QString, and every text form that a log line, an
// alert log or a debug dump can take of it (`+` with a std::string, a C string or a QString,
// `<<` into a std::ostream or a QDebug) is its fingerprint (`secretFingerprint`).
//
// The clear text comes out only through `clearForScreen()` / `clearForScreenQ()`, for what the
// user sees on screen; a test fails when that name appears inside a log call.
#pragma once

#include <QtCore/QString>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

class QDebug;

class UserText {
 public:
  UserText() = default;
  explicit UserText(std::string text) : text_(std::move(text)) {}
  explicit UserText(std::string_view text) : text_(text) {}
  explicit UserText(const char* text) : text_(text ? text : "") {}
  explicit UserText(const QString& text) : text_(text.toStdString()) {}

  // The only text form for logs: the first 16 hex digits of the SHA-256 of the UTF-8 bytes.
  std::string fingerprint() const;
  QString fingerprintQ() const { return QString::fromStdString(fingerprint()); }

  // The clear text, for the screen only. Never inside a log call.
  const std::string& clearForScreen() const { return text_; }
  QString clearForScreenQ() const { return QString::fromStdString(text_); }

  bool empty() const { return text_.empty(); }
  friend bool operator==(const UserText&, const UserText&) = default;

 private:
  std::string text_;
};

// Joining a user text into a log text joins its fingerprint.
std::string operator+(std::string text, const UserText& user);
std::string operator+(const UserText& user, std::string_view text);
std::string operator+(const UserText& user, const char* text);
std::string operator+(const char* text, const UserText& user);
QString operator+(const QString& text, const UserText& user);
QString operator+(const UserText& user, const QString& text);
std::ostream& operator<<(std::ostream& out, const UserText& user);
QDebug operator<<(QDebug out, const UserText& user);

// An optional user text's log form: its fingerprint, or "null" when there is none.
std::string userTextLogForm(const std::optional<std::string>& text);

// How a log line shows the path of a file whose name came from a user: the folder as it
// stands, then the fingerprint of the file's name ("/tmp/x/3f0a...").
std::string userPathLogForm(const std::filesystem::path& path);
