// The general exception for conditions that should never happen: an operation called out of
// order, a store write that unexpectedly produced nothing. Components throw it with messages
// of their own; its text form is "QexWtfException: " followed by the message.
#pragma once

#include <exception>
#include <string>

class QexWtfException : public std::exception {
 public:
  explicit QexWtfException(std::string message);

  const std::string& message() const { return message_; }
  // The text form, as logged.
  const std::string& toString() const { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string message_;
  std::string text_;
};
