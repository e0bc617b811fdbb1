// Base class of stored records that know where they are stored.
//
// While an object is a value of a box it knows that box and its key, and the engine refuses to
// store the very same object in a second box or under a second key. Association and release
// are done by the engine: a write or load of an in-memory box, a lazy box's write, and every
// value a lazy box reads associate; replacing, deleting or clearing the entry releases. Closing
// a box does not release its objects. Nothing of this state is written to the box file.
//
// Copies made with the copy constructor start outside any box and any object list.
#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "vessa/key.h"
#include "vessa/vessa_object_internal.h"

namespace vessa {

class BoxBase;
class BoxBaseImpl;
class VessaListImpl;

class VessaObject : public VessaObjectInternal {
 public:
  VessaObject() = default;
  VessaObject(const VessaObject&) : VessaObjectInternal() {}
  VessaObject& operator=(const VessaObject&) { return *this; }
  ~VessaObject() override;

  // The box the object is stored in; null while it is in no box (or once that box object is
  // gone). A closed box still counts: its objects stay associated with it.
  std::shared_ptr<BoxBase> box() const;
  bool isInBox() const { return inBox_; }
  // The key under which it is stored; absent while in no box.
  const std::optional<Key>& key() const { return key_; }

  // Fails with "This object is currently not in a box." unless the object is in a box.
  void requireInitialized() const;

  // Whether the object is stored in the box object `box` (identity, not name).
  bool isInBoxObject(const BoxBaseImpl* box) const;

  // Used by object lists: one more, respectively one fewer, position of `list` holds this
  // object. Linking requires the object to be in a box.
  void linkVessaList(VessaListImpl* list);
  void unlinkVessaList(VessaListImpl* list);
  // Positions of `list` that hold the object (0 when not linked).
  int linkCount(const VessaListImpl* list) const;
  // Called by a list that goes away: forgets it without touching it.
  void forgetVessaList(const VessaListImpl* list);

  // Engine side (see VessaObjectInternal). `box` must be the BoxBaseImpl that owns the keystore.
  void checkAssociation(void* box, const Key& key) const override;
  void associateWith(void* box, const Key& key) override;
  void dispose() override;

 private:
  std::weak_ptr<BoxBaseImpl> box_;  // keeps the box's identity even after the box is gone
  const BoxBaseImpl* boxAddress_ = nullptr;
  bool inBox_ = false;
  std::optional<Key> key_;
  std::vector<std::pair<VessaListImpl*, int>> linkedLists_;  // in linking order
};

using VessaObjectPtr = std::shared_ptr<VessaObject>;

}  // namespace vessa
