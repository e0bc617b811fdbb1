#include "core/exceptionz/qex_wtf_exception.h"

#include <utility>

QexWtfException::QexWtfException(std::string message)
    : message_(std::move(message)), text_("QexWtfException: " + message_) {}
