// A side table that tags objects without keeping them alive: a tag whose object is gone is
// never found again, even when a new object takes the old one's address.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <utility>

template <typename T, typename Tag>
class WeakTagTable {
 public:
  void set(const std::shared_ptr<T>& object, Tag tag) {
    std::erase_if(entries_, [](const auto& e) { return e.second.first.expired(); });
    entries_[object.get()] = {object, std::move(tag)};
  }
  std::optional<Tag> find(const std::shared_ptr<T>& object) const {
    auto it = entries_.find(object.get());
    if (it == entries_.end() || it->second.first.lock() != object) return std::nullopt;
    return it->second.second;
  }
  void erase(const std::shared_ptr<T>& object) { entries_.erase(object.get()); }
  void clear() { entries_.clear(); }

 private:
  std::map<const T*, std::pair<std::weak_ptr<T>, Tag>> entries_;
};
