// SPDX-License-Identifier: MIT
// A chained hash map with a bucket count fixed at construction (no
// rehashing), a virtual hash and an optional deleter for values that leave
// the map. New nodes go to the head of their chain, so a walk visits the
// buckets in ascending index and each chain newest first.
//
// The fixed bucket count decides only the walk's order. Lookups and
// removals go through a side index by key, and chains are linked both
// ways, so neither grows with the number of entries.
#pragma once

#include <cstdint>
#include <functional>
#include <new>
#include <unordered_map>

namespace torvisk {

template <typename K, typename V>
struct HashNode {
  K key;
  V value;
  HashNode* next;
  HashNode* previous;  // null at the head of a chain
};

template <typename K, typename V>
class HashMapIterator {
 public:
  using Node = HashNode<K, V>;

  HashMapIterator(uint32_t index, Node* node, Node* const* buckets, uint32_t bucketCount)
      : index_(index), node_(node), buckets_(buckets), bucketCount_(bucketCount) {}

  const K& key() const { return node_->key; }
  V& value() const { return node_->value; }
  Node* node() const { return node_; }

  // Next node of the chain, else the head of the next non-empty bucket,
  // else the end position. Does nothing once at the end.
  HashMapIterator& operator++() {
    if (index_ >= bucketCount_ && index_ != kBeforeFirst) return *this;
    if (node_ != nullptr && node_->next != nullptr) {
      node_ = node_->next;
      return *this;
    }
    node_ = nullptr;
    for (++index_; index_ < bucketCount_; ++index_) {
      if (buckets_[index_] != nullptr) {
        node_ = buckets_[index_];
        return *this;
      }
    }
    return *this;
  }

  bool operator==(const HashMapIterator& other) const {
    return index_ == other.index_ && node_ == other.node_ && buckets_ == other.buckets_ &&
           bucketCount_ == other.bucketCount_;
  }
  bool operator!=(const HashMapIterator& other) const { return !(*this == other); }

  static constexpr uint32_t kBeforeFirst = 0xFFFFFFFFu;

 private:
  uint32_t index_;
  Node* node_;
  Node* const* buckets_;
  uint32_t bucketCount_;
};

template <typename K, typename V>
class HashMap {
 public:
  using Node = HashNode<K, V>;
  using Iterator = HashMapIterator<K, V>;
  using ValueDeleter = void (*)(V);

  // A bucket array that cannot be had leaves a map without buckets, on
  // which every lookup finds nothing and every insert fails.
  explicit HashMap(uint32_t bucketCount, ValueDeleter valueDeleter = nullptr)
      : bucketCount_(bucketCount), buckets_(nullptr), valueDeleter_(valueDeleter) {
    if (bucketCount_ > 0) buckets_ = new (std::nothrow) Node*[bucketCount_]();
    if (buckets_ == nullptr) bucketCount_ = 0;
  }

  virtual ~HashMap() {
    for (uint32_t i = 0; i < bucketCount_; ++i) {
      Node* node = buckets_[i];
      while (node != nullptr) {
        Node* next = node->next;
        dispose(node->value);
        delete node;
        node = next;
      }
    }
    delete[] buckets_;
  }

  HashMap(const HashMap&) = delete;
  HashMap& operator=(const HashMap&) = delete;

  virtual uint32_t hash(const K& key) const = 0;

  uint32_t bucketCount() const { return bucketCount_; }

  // The node holding the key, or null; *bucketIndex receives the key's
  // bucket when asked for.
  Node* find(const K& key, uint32_t* bucketIndex = nullptr) const {
    if (bucketCount_ == 0) return nullptr;
    if (bucketIndex != nullptr) *bucketIndex = hash(key) % bucketCount_;
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : it->second;
  }

  // Stores the value under the key, replacing (and disposing of) a
  // different value already there. Returns the stored value, or null when
  // no node could be had; the map is then unchanged.
  V* insertOrReplace(const K& key, V value) {
    if (bucketCount_ == 0) return nullptr;
    if (Node* node = find(key)) {
      if (!(node->value == value)) dispose(node->value);
      node->value = value;
      return &node->value;
    }
    uint32_t bucket = hash(key) % bucketCount_;
    Node* node = new (std::nothrow) Node{key, value, buckets_[bucket], nullptr};
    if (node == nullptr) return nullptr;
    try {
      index_.emplace(key, node);
    } catch (...) {
      delete node;
      return nullptr;
    }
    if (buckets_[bucket] != nullptr) buckets_[bucket]->previous = node;
    buckets_[bucket] = node;
    return &node->value;
  }

  void remove(const K& key) {
    if (bucketCount_ == 0) return;
    auto it = index_.find(key);
    if (it == index_.end()) return;
    Node* node = it->second;
    index_.erase(it);
    if (node->previous != nullptr) {
      node->previous->next = node->next;
    } else {
      buckets_[hash(key) % bucketCount_] = node->next;
    }
    if (node->next != nullptr) node->next->previous = node->previous;
    dispose(node->value);
    delete node;
  }

  Iterator begin() const {
    Iterator it(Iterator::kBeforeFirst, nullptr, buckets_, bucketCount_);
    return ++it;
  }
  Iterator end() const { return Iterator(bucketCount_, nullptr, buckets_, bucketCount_); }
  bool empty() const { return begin() == end(); }

 private:
  void dispose(V value) {
    if (valueDeleter_ != nullptr) valueDeleter_(value);
  }

  uint32_t bucketCount_;
  Node** buckets_;
  ValueDeleter valueDeleter_;
  std::unordered_map<K, Node*> index_;
};

}  // namespace torvisk
