/*
 * Implements a list that starts as a box name and keys and becomes a vector of shared objects when
 * its contents are first needed. Reads go through delegate() and edits through contents(), which
 * calls it, so both work on the list after released objects have been dropped. The vector and the
 * objects' link counts form one shared state: an object counts each position that holds it, and an
 * edit must keep both in step. A release only raises a flag here; the erasing waits for the next
 * access.
 */
#include "vessa/vessa_list.h"

#include <iterator>
#include <utility>

#include "vessa/vessa_impl.h"

namespace vessa {

VessaListImpl::VessaListImpl(std::string boxName, std::vector<Key> keys, const VessaImpl* root)
    : boxName_(std::move(boxName)), keys_(std::move(keys)), root_(root) {}

// Linked objects hold a raw pointer to this list, so it must be removed from them before the
// list's memory goes. The vector is read directly, since delegate() could start a rebuild.
VessaListImpl::~VessaListImpl() {
  if (!delegate_) return;
  for (const auto& object : *delegate_)
    if (object) object->forgetVessaList(this);
}

// An unresolved list returns its creation keys and needs no open box. Once resolved, the keys are
// read from the objects: with creation keys 1, 2, 3 and no entry for 2, the result is 1, 3.
std::vector<Key> VessaListImpl::keysToStore() const {
  if (!delegate_) return keys_;
  std::vector<Key> keys;
  for (const auto& object : delegate())
    if (object->key()) keys.push_back(*object->key());
  return keys;
}

std::shared_ptr<BoxImpl> VessaListImpl::box() const {
  // The cache is weak, so the list does not keep its box alive; once that box object is gone, the
  // lookup by name runs again.
  if (auto cached = cachedBox_.lock()) return cached;
  std::shared_ptr<BoxBaseImpl> found = root_->getBoxWithoutCheckInternal(boxName_);
  if (!found)
    throw VessaError("To use this list, you have to open the box \"" + boxName_ + "\" first.");
  if (found->lazy())
    throw VessaError("The box \"" + boxName_ +
                     "\" is a lazy box. You can only use VessaLists with normal boxes.");
  // The cast is unchecked and rests on the lazy() test above.
  auto box = std::static_pointer_cast<BoxImpl>(found);
  cachedBox_ = box;
  return box;
}

const std::vector<VessaListImpl::Element>& VessaListImpl::delegate() const {
  // The flag is raised only while delegate_ holds a vector, so the dereference is valid. In [a, b,
  // a] the object a has count 2; its release empties its links, both positions then read 0, and
  // [b] remains.
  if (invalidated_) {
    // Released objects have dropped their links; keep the others in their order.
    std::erase_if(*delegate_, [this](const Element& o) { return o->linkCount(this) == 0; });
    invalidated_ = false;
    return *delegate_;
  }
  if (delegate_) return *delegate_;
  // The objects are collected in a local vector that is published only at the end, so a missing
  // box, a lazy box or a wrong value type leaves the list unresolved and the next access tries
  // again.
  std::shared_ptr<BoxImpl> b = box();
  std::vector<Element> resolved;
  // The link needs a non-const pointer because a released object calls back to raise the flag.
  auto* self = const_cast<VessaListImpl*>(this);
  try {
    for (const Key& key : keys_) {
      if (!b->containsKey(key)) continue;
      Value value = b->get(key);
      auto object = value.object<VessaObject>();
      if (!object)
        throw VessaError("The box \"" + boxName_ + "\" holds a " + value.typeName() +
                         " under key \"" + key.toString() + "\", not a VessaObject.");
      object->linkVessaList(self);
      resolved.push_back(std::move(object));
    }
  } catch (...) {
    // Undo the links of the objects collected so far: the destructor cuts links only for a
    // resolved list, so these would outlive it.
    for (const auto& o : resolved) o->unlinkVessaList(self);
    throw;
  }
  delegate_ = std::move(resolved);
  return *delegate_;
}

// Resolving or purging first means that the indexes and lengths an edit uses refer to the current
// contents.
std::vector<VessaListImpl::Element>& VessaListImpl::contents() {
  delegate();
  return *delegate_;
}

// The null test runs first, so a null object is refused without a box lookup.
void VessaListImpl::checkElementIsValid(const Element& object) const {
  if (!object || !object->isInBoxObject(box().get()))
    throw VessaError("VessaObjects needs to be in the box \"" + boxName_ + "\".");
}

void VessaListImpl::add(Element object) {
  // The purge in contents() has to come before the new link. An object released and then stored
  // again would otherwise show a count above 0, and its old position would survive the purge.
  auto& c = contents();
  checkElementIsValid(object);
  object->linkVessaList(this);
  c.push_back(std::move(object));
}

void VessaListImpl::set(size_t index, Element object) {
  auto& c = contents();
  if (index >= c.size()) throw std::out_of_range("Index out of range: " + std::to_string(index));
  checkElementIsValid(object);
  // Linking can throw, so it comes before the exchange and a failure leaves the old object in
  // place. Setting the same object again takes its count from 1 to 2 and back to 1.
  object->linkVessaList(this);
  Element old = std::exchange(c[index], std::move(object));
  old->unlinkVessaList(this);
}

void VessaListImpl::setLength(size_t length) {
  auto& c = contents();
  if (length > c.size())
    throw std::length_error("An object list cannot grow without objects to fill it.");
  // Unlink once per dropped position: shortening [a, b, a] to 1 lowers a from 2 to 1 and b from 1
  // to 0.
  for (size_t i = length; i < c.size(); ++i) c[i]->unlinkVessaList(this);
  c.resize(length);
}

void VessaListImpl::unlinkAll(const std::vector<Element>& objects) {
  for (const auto& o : objects) o->unlinkVessaList(this);
}

bool VessaListImpl::remove(const Element& object) {
  // Pointers are compared, not contents, and only the first matching position is removed.
  int64_t i = indexWhere([&](const Element& e) { return e == object; });
  if (i < 0) return false;
  removeAt(static_cast<size_t>(i));
  return true;
}

VessaListImpl::Element VessaListImpl::removeAt(size_t index) {
  auto& c = contents();
  if (index >= c.size()) throw std::out_of_range("Index out of range: " + std::to_string(index));
  // This copy keeps the object alive for the unlinking and the return after its position is
  // erased.
  Element removed = c[index];
  c.erase(c.begin() + static_cast<std::ptrdiff_t>(index));
  removed->unlinkVessaList(this);
  return removed;
}

VessaListImpl::Element VessaListImpl::removeLast() {
  // Without this test, length() - 1 would wrap around to the largest size_t on an empty list.
  if (isEmpty()) throw std::logic_error("No element");
  return removeAt(length() - 1);
}

void VessaListImpl::removeWhere(const std::function<bool(const Element&)>& test) {
  auto& c = contents();
  std::vector<Element> kept, removed;
  // Objects are sorted into two copies before the contents change, so a test that throws leaves
  // contents and links as they were. An object at two removed positions lands in `removed` twice
  // and is unlinked twice.
  for (auto& o : c) (test(o) ? removed : kept).push_back(o);
  c = std::move(kept);
  unlinkAll(removed);
}

void VessaListImpl::retainWhere(const std::function<bool(const Element&)>& test) {
  removeWhere([&](const Element& o) { return !test(o); });
}

void VessaListImpl::setRange(size_t start, const std::vector<Element>& objects) {
  auto& c = contents();
  // Subtracting avoids an overflow in start + size. In a list of 5, start 3 leaves room for 2, so
  // three objects are refused.
  if (start > c.size() || objects.size() > c.size() - start)
    throw std::out_of_range("Range out of range: " + std::to_string(start) + " + " +
                            std::to_string(objects.size()));
  // Check all objects before the first set, so that an invalid one does not leave the range half
  // replaced.
  for (const auto& o : objects) checkElementIsValid(o);
  for (size_t k = 0; k < objects.size(); ++k) set(start + k, objects[k]);
}

// The reference points into the list's own vector and must not be kept across an edit or a purge.
const VessaListImpl::Element& VessaListImpl::elementAt(size_t index) const {
  const auto& d = delegate();
  if (index >= d.size()) throw std::out_of_range("Index out of range: " + std::to_string(index));
  return d[index];
}

const VessaListImpl::Element& VessaListImpl::first() const {
  if (isEmpty()) throw std::logic_error("No element");
  return delegate().front();
}

const VessaListImpl::Element& VessaListImpl::last() const {
  if (isEmpty()) throw std::logic_error("No element");
  return delegate().back();
}

const VessaListImpl::Element& VessaListImpl::single() const {
  const auto& d = delegate();
  if (d.empty()) throw std::logic_error("No element");
  if (d.size() > 1) throw std::logic_error("Too many elements");
  return d.front();
}

bool VessaListImpl::any(const std::function<bool(const Element&)>& test) const {
  // begin() and end() both call delegate(); whichever runs first does any resolving or purging, so
  // the two iterators belong to the same state of the vector.
  return std::any_of(begin(), end(), test);
}

bool VessaListImpl::every(const std::function<bool(const Element&)>& test) const {
  return std::all_of(begin(), end(), test);
}

bool VessaListImpl::contains(const Element& object) const {
  return std::find(begin(), end(), object) != end();
}

std::vector<VessaListImpl::Element> VessaListImpl::where(
    const std::function<bool(const Element&)>& test) const {
  std::vector<Element> out;
  std::copy_if(begin(), end(), std::back_inserter(out), test);
  return out;
}

std::vector<VessaListImpl::Element> VessaListImpl::take(size_t n) const {
  const auto& d = delegate();
  // The count is capped at the size: taking 10 of 3 gives all 3, and skip() with the same numbers
  // gives none.
  return {d.begin(), d.begin() + static_cast<std::ptrdiff_t>(std::min(n, d.size()))};
}

std::vector<VessaListImpl::Element> VessaListImpl::skip(size_t n) const {
  const auto& d = delegate();
  return {d.begin() + static_cast<std::ptrdiff_t>(std::min(n, d.size())), d.end()};
}

int64_t VessaListImpl::indexWhere(const std::function<bool(const Element&)>& test,
                                  size_t start) const {
  const auto& d = delegate();
  // A start at or past the end falls through to -1 instead of throwing.
  for (size_t i = start; i < d.size(); ++i)
    if (test(d[i])) return static_cast<int64_t>(i);
  return -1;
}

VessaListImpl::Element VessaListImpl::reduce(
    const std::function<Element(const Element&, const Element&)>& combine) const {
  const auto& d = delegate();
  if (d.empty()) throw std::logic_error("No element");
  // The first element seeds the result, so a list of one returns it without calling `combine`.
  Element acc = d.front();
  for (size_t i = 1; i < d.size(); ++i) acc = combine(acc, d[i]);
  return acc;
}

void VessaListImpl::forEach(const std::function<void(const Element&)>& action) const {
  size_t n = delegate().size();
  for (size_t i = 0; i < n; ++i) {
    Element e = delegate()[i];  // a copy: the action may edit the list
    action(e);
    // delegate() is called afresh here, so an object released by the action is purged and shows up
    // as a changed length. Replacing an element keeps the length and passes; a later position then
    // yields its new object.
    if (delegate().size() != n)
      throw ConcurrentModificationError(
          "Concurrent modification during iteration of an object list.");
  }
}

std::string VessaListImpl::join(const std::string& separator) const {
  std::string out;
  const auto& d = delegate();
  for (size_t i = 0; i < d.size(); ++i) {
    if (i) out += separator;
    out += d[i] ? d[i]->toString() : "null";
  }
  return out;
}

std::vector<VessaListImpl::Element> VessaListImpl::sublist(size_t start,
                                                           std::optional<size_t> end) const {
  const auto& d = delegate();
  size_t e = end.value_or(d.size());
  // Together the two tests also bound start by the size; start equal to the end gives an empty
  // result.
  if (start > e || e > d.size())
    throw std::out_of_range("Invalid range " + std::to_string(start) + ".." + std::to_string(e));
  return {d.begin() + static_cast<std::ptrdiff_t>(start),
          d.begin() + static_cast<std::ptrdiff_t>(e)};
}

OrderedSet<VessaListImpl::Element> VessaListImpl::toSet() const {
  OrderedSet<Element> out;
  for (const auto& e : delegate()) out.insert(e);
  return out;
}

std::map<size_t, VessaListImpl::Element> VessaListImpl::asMap() const {
  std::map<size_t, Element> out;
  const auto& d = delegate();
  for (size_t i = 0; i < d.size(); ++i) out.emplace(i, d[i]);
  return out;
}

}  // namespace vessa
