// A small map that keeps its entries in insertion order: scenes list displays in the order they
// were added, and the schedule lists its day types in stored order. Replacing the value of an
// existing key keeps its position. Lookups are linear: these maps hold a handful of entries.
#pragma once

#include <algorithm>
#include <utility>
#include <vector>

namespace quorvel {

template <typename K, typename V>
class InsertionMap {
 public:
  using Entry = std::pair<K, V>;
  using const_iterator = typename std::vector<Entry>::const_iterator;

  InsertionMap() = default;
  InsertionMap(std::initializer_list<Entry> init) {
    for (const auto& e : init) set(e.first, e.second);
  }

  const V* find(const K& key) const {
    auto it = locate(key);
    return it == entries_.end() ? nullptr : &it->second;
  }
  bool contains(const K& key) const { return locate(key) != entries_.end(); }

  // Replaces the value in place when the key exists, else appends.
  void set(const K& key, V value) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == key; });
    if (it != entries_.end()) {
      it->second = std::move(value);
    } else {
      entries_.emplace_back(key, std::move(value));
    }
  }
  bool erase(const K& key) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == key; });
    if (it == entries_.end()) return false;
    entries_.erase(it);
    return true;
  }

  std::vector<K> keys() const {
    std::vector<K> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_) out.push_back(e.first);
    return out;
  }

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  const std::vector<Entry>& entries() const { return entries_; }

  // Equal when the same entries appear in the same order.
  bool operator==(const InsertionMap& o) const { return entries_ == o.entries_; }

 private:
  const_iterator locate(const K& key) const {
    return std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == key; });
  }
  std::vector<Entry> entries_;
};

}  // namespace quorvel
