// What the frame format needs of object lists: a box name and the keys of the listed objects.
#pragma once

#include <string>
#include <vector>

#include "vessa/key.h"
#include "vessa/value.h"

namespace vessa {

class VessaListBase : public Object {
 public:
  virtual std::string boxName() const = 0;
  // The keys written to the file: those of the resolved contents, else the keys as read.
  virtual std::vector<Key> keysToStore() const = 0;
  std::string typeName() const override { return "VessaList"; }
};

// An object list as read by a registry that is not a store root: its box name and keys only.
class UnboundVessaList : public VessaListBase {
 public:
  UnboundVessaList(std::string boxName, std::vector<Key> keys)
      : boxName_(std::move(boxName)), keys_(std::move(keys)) {}
  std::string boxName() const override { return boxName_; }
  std::vector<Key> keysToStore() const override { return keys_; }
  bool equals(const Object& other) const override {
    auto o = dynamic_cast<const UnboundVessaList*>(&other);
    return o && o->boxName_ == boxName_ && o->keys_ == keys_;
  }

 private:
  std::string boxName_;
  std::vector<Key> keys_;
};

}  // namespace vessa
