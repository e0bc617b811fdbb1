// Object lists: a list of stored objects of one in-memory box, stored as the box's name and
// the objects' keys, and resolved to the objects on first use.
//
// The list keeps its objects linked to it: when a listed object is released (its entry is
// replaced, deleted or cleared), the list drops it on its next access, keeping the order of
// the others. The keys given at creation are not changed by later edits, which live in the
// resolved contents only; writing the list stores the keys of its resolved contents.
//
// Requires the box to be open as an in-memory box on the list's root whenever the contents are
// resolved or an object is added or set. Single-threaded, like the root it belongs to.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "vessa/box.h"
#include "vessa/errors.h"
#include "vessa/key.h"
#include "vessa/object_list.h"
#include "vessa/vessa_object.h"

namespace vessa {

class VessaImpl;

// The contents of a list changed their length while `forEach` walked them.
class ConcurrentModificationError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

class VessaListImpl : public VessaListBase {
 public:
  using Element = VessaObjectPtr;

  VessaListImpl(std::string boxName, std::vector<Key> keys, const VessaImpl* root);
  ~VessaListImpl() override;
  VessaListImpl(const VessaListImpl&) = delete;
  VessaListImpl& operator=(const VessaListImpl&) = delete;

  std::string boxName() const override { return boxName_; }
  std::vector<Key> keysToStore() const override;
  // The keys as stored.
  const std::vector<Key>& keys() const { return keys_; }

  // The list's in-memory box (found by name on first use, then kept).
  std::shared_ptr<BoxImpl> box() const;
  // The resolved contents: resolved on first use, rebuilt after a listed object was released.
  const std::vector<Element>& delegate() const;
  bool isResolved() const { return delegate_.has_value(); }

  // The mutating primitives; objects must be stored in the list's box.
  void add(Element object);
  void set(size_t index, Element object);
  // Shortening unlinks the dropped positions; the list cannot grow without objects.
  void setLength(size_t length);

  // Derived edits (they keep the links current like the primitives do).
  bool remove(const Element& object);
  Element removeAt(size_t index);
  Element removeLast();
  void removeWhere(const std::function<bool(const Element&)>& test);
  void retainWhere(const std::function<bool(const Element&)>& test);
  void setRange(size_t start, const std::vector<Element>& objects);

  // Read-only operations on the resolved contents.
  const Element& operator[](size_t index) const { return elementAt(index); }
  const Element& elementAt(size_t index) const;
  size_t length() const { return delegate().size(); }
  bool isEmpty() const { return delegate().empty(); }
  bool isNotEmpty() const { return !isEmpty(); }
  const Element& first() const;
  const Element& last() const;
  const Element& single() const;
  std::vector<Element>::const_iterator begin() const { return delegate().begin(); }
  std::vector<Element>::const_iterator end() const { return delegate().end(); }
  std::vector<Element> reversed() const { return {delegate().rbegin(), delegate().rend()}; }
  bool any(const std::function<bool(const Element&)>& test) const;
  bool every(const std::function<bool(const Element&)>& test) const;
  bool contains(const Element& object) const;
  std::vector<Element> where(const std::function<bool(const Element&)>& test) const;
  template <typename T>
  std::vector<std::shared_ptr<T>> whereType() const {
    std::vector<std::shared_ptr<T>> out;
    for (const auto& e : delegate())
      if (auto t = std::dynamic_pointer_cast<T>(e)) out.push_back(std::move(t));
    return out;
  }
  template <typename F>
  auto map(F f) const {
    std::vector<std::invoke_result_t<F, const Element&>> out;
    for (const auto& e : delegate()) out.push_back(f(e));
    return out;
  }
  std::vector<Element> take(size_t n) const;
  std::vector<Element> skip(size_t n) const;
  // Every element as T; std::bad_cast when one is not a T.
  template <typename T>
  std::vector<std::shared_ptr<T>> cast() const {
    std::vector<std::shared_ptr<T>> out;
    for (const auto& e : delegate()) {
      auto t = std::dynamic_pointer_cast<T>(e);
      if (e && !t) throw std::bad_cast();
      out.push_back(std::move(t));
    }
    return out;
  }
  // Index of the first element from `start` that passes; -1 when none does.
  int64_t indexWhere(const std::function<bool(const Element&)>& test, size_t start = 0) const;
  template <typename T, typename F>
  T fold(T initial, F combine) const {
    for (const auto& e : delegate()) initial = combine(std::move(initial), e);
    return initial;
  }
  // std::logic_error "No element" on an empty list.
  Element reduce(const std::function<Element(const Element&, const Element&)>& combine) const;
  // ConcurrentModificationError when the contents change their length during the walk.
  void forEach(const std::function<void(const Element&)>& action) const;
  // The objects' text forms joined by `separator`.
  std::string join(const std::string& separator = "") const;
  std::vector<Element> sublist(size_t start, std::optional<size_t> end = std::nullopt) const;
  std::vector<Element> toList() const { return delegate(); }
  OrderedSet<Element> toSet() const;
  std::map<size_t, Element> asMap() const;

  // Called by a listed object when it is released.
  void invalidateIfResolved() {
    if (delegate_) invalidated_ = true;
  }

 private:
  void checkElementIsValid(const Element& object) const;
  std::vector<Element>& contents();
  void unlinkAll(const std::vector<Element>& objects);

  std::string boxName_;
  std::vector<Key> keys_;
  const VessaImpl* root_;
  mutable std::optional<std::vector<Element>> delegate_;
  mutable bool invalidated_ = false;
  mutable std::weak_ptr<BoxImpl> cachedBox_;
};

// A typed view of an object list whose objects are of type E.
template <typename E>
class VessaList {
 public:
  explicit VessaList(std::shared_ptr<VessaListImpl> impl) : impl_(std::move(impl)) {}
  // The object list a value holds; VessaError when it holds none.
  static VessaList of(const Value& value) {
    auto impl = value.object<VessaListImpl>();
    if (!impl) throw VessaError("The value " + value.typeName() + " is not an object list.");
    return VessaList(std::move(impl));
  }

  std::shared_ptr<E> operator[](size_t index) const { return typed(impl_->elementAt(index)); }
  size_t length() const { return impl_->length(); }
  void add(std::shared_ptr<E> object) { impl_->add(std::move(object)); }
  void set(size_t index, std::shared_ptr<E> object) { impl_->set(index, std::move(object)); }
  std::vector<std::shared_ptr<E>> toList() const { return impl_->template cast<E>(); }
  VessaListImpl& impl() const { return *impl_; }
  Value toValue() const { return Value(ObjectPtr(impl_)); }

 private:
  static std::shared_ptr<E> typed(const VessaObjectPtr& object) {
    auto t = std::dynamic_pointer_cast<E>(object);
    if (object && !t) throw std::bad_cast();
    return t;
  }
  std::shared_ptr<VessaListImpl> impl_;
};

}  // namespace vessa
