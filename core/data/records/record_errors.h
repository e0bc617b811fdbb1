// Errors of the records' stored and map forms. Their texts name the record, the field or
// key and the kinds involved, never a value: records carry secrets.
#pragma once

#include <stdexcept>

// A required field or key that is missing, or any field or key of the wrong kind.
class RecordTypeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A map form that fails a record's own checks (an empty id, a placeholder kind, ...).
class RecordFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
