/*
 * Keeps a stored object's record of its box and key, and of the lists that hold it.
 * associateWith() sets box, key and flag together; dispose() clears them and drops the links.
 * Linking is allowed only while the object is in a box, and a list appears once in linkedLists_
 * with the number of its positions.
 */
#include "vessa/vessa_object.h"

#include <algorithm>

#include "vessa/box_base.h"
#include "vessa/vessa_list.h"

namespace vessa {

VessaObject::~VessaObject() = default;

std::shared_ptr<BoxBase> VessaObject::box() const {
  return inBox_ ? std::static_pointer_cast<BoxBase>(box_.lock()) : nullptr;
}

void VessaObject::requireInitialized() const {
  if (!inBox_) throw VessaError("This object is currently not in a box.");
}

bool VessaObject::isInBoxObject(const BoxBaseImpl* box) const {
  if (!inBox_ || !box) return false;
  std::weak_ptr<const BoxBaseImpl> theirs = box->weak_from_this();
  // A box not owned by a shared pointer (never the case for boxes the root made).
  if (theirs.expired()) return box == boxAddress_;
  // Owner comparison stays sound after our box is gone: the weak reference keeps its
  // control block, so no later box can share it.
  return !box_.owner_before(theirs) && !theirs.owner_before(box_);
}

void VessaObject::checkAssociation(void* box, const Key& key) const {
  if (!inBox_) return;
  // The box is compared before the key, so an object of another box gets the two-boxes error even
  // under an equal key.
  if (!isInBoxObject(static_cast<BoxBaseImpl*>(box))) throw twoBoxesError();
  if (*key_ != key) throw twoKeysError(*key_, key);
}

void VessaObject::associateWith(void* box, const Key& key) {
  checkAssociation(box, key);
  // Past the check, a set flag means that box and key already match.
  if (inBox_) return;
  auto* b = static_cast<BoxBaseImpl*>(box);
  box_ = b->weak_from_this();
  boxAddress_ = b;
  inBox_ = true;
  key_ = key;
}

void VessaObject::dispose() {
  // Emptying the links makes linkCount() 0 for these lists, which is the sign by which a flagged
  // list drops the object on its next access.
  auto lists = std::move(linkedLists_);
  linkedLists_.clear();
  for (auto& [list, count] : lists) list->invalidateIfResolved();
  box_.reset();
  boxAddress_ = nullptr;
  inBox_ = false;
  key_.reset();
}

void VessaObject::linkVessaList(VessaListImpl* list) {
  requireInitialized();
  for (auto& [l, count] : linkedLists_) {
    if (l == list) {
      ++count;
      return;
    }
  }
  linkedLists_.emplace_back(list, 1);
}

void VessaObject::unlinkVessaList(VessaListImpl* list) {
  auto it = std::find_if(linkedLists_.begin(), linkedLists_.end(),
                         [&](const auto& e) { return e.first == list; });
  // The link may already have gone with a release.
  if (it == linkedLists_.end()) return;
  if (--it->second <= 0) linkedLists_.erase(it);
}

int VessaObject::linkCount(const VessaListImpl* list) const {
  for (const auto& [l, count] : linkedLists_)
    if (l == list) return count;
  return 0;
}

void VessaObject::forgetVessaList(const VessaListImpl* list) {
  std::erase_if(linkedLists_, [&](const auto& e) { return e.first == list; });
}

}  // namespace vessa
