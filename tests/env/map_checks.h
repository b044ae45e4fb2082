// Independent checks of the Env map for tests and the fuzz target (no
// GoogleTest here): the key hash and order written afresh, a walk that checks
// every invariant of a settled map, and a textbook AVL model (recursive
// insert and delete with heights, a node with two children replaced by its
// in-order successor) that tracks the pool numbers of a free list in LIFO
// order, so that tree shape, balances, node identity and the free list can be
// compared with the record exactly.
#ifndef KELVRA_TESTS_ENV_MAP_CHECKS_H
#define KELVRA_TESTS_ENV_MAP_CHECKS_H

#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "env/env.h"

namespace kelvra::test {

inline uint32_t referenceHash(const char* key) {
  uint64_t h = 5381;
  for (const char* c = key; *c != 0; ++c) {
    h = ((h * 33) % 4294967296u) ^ static_cast<unsigned char>(*c);
  }
  return static_cast<uint32_t>(h);
}

/// Signed view of a hash: values from 2^31 on are negative.
inline int64_t signedHash(uint32_t hash) {
  return hash >= 0x80000000u ? static_cast<int64_t>(hash) - 4294967296 : hash;
}

/// The key order: hash as signed 32-bit, then the bytes as unsigned values
/// (a prefix first). @return -1, 0 or +1.
inline int referenceOrder(const char* a, const char* b) {
  const int64_t ha = signedHash(referenceHash(a));
  const int64_t hb = signedHash(referenceHash(b));
  if (ha != hb) return ha < hb ? -1 : 1;
  const std::string sa(a), sb(b);
  // std::string compares bytes as unsigned char (char_traits<char>::lt).
  const int c = sa.compare(sb);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

/// Pool number of node in env, or -1 when the address lies outside the pool
/// or between nodes.
inline int poolIndex(const Env& env, const void* node) {
  const uintptr_t base = reinterpret_cast<uintptr_t>(env.nodes);
  const uintptr_t at = reinterpret_cast<uintptr_t>(node);
  if (node == nullptr || at < base || at >= base + sizeof(env.nodes)) return -1;
  if ((at - base) % sizeof(EnvMapNode) != 0) return -1;
  return static_cast<int>((at - base) / sizeof(EnvMapNode));
}

inline const EnvMapNode* parentLink(const EnvMapNode& node) {
  return reinterpret_cast<const EnvMapNode*>(node.parentAndBalance & ~static_cast<uintptr_t>(3));
}

inline unsigned balanceBitsOf(const EnvMapNode& node) {
  return static_cast<unsigned>(node.parentAndBalance & 3u);
}

/// Key text with bytes outside printable ASCII (and quote, backslash) escaped.
inline std::string escapeKey(const char* key) {
  std::string out = "\"";
  for (const char* c = key; *c != 0; ++c) {
    const unsigned char u = static_cast<unsigned char>(*c);
    if (u < 0x20 || u >= 0x7f || u == '"' || u == '\\') {
      char buf[8];
      snprintf(buf, sizeof buf, "\\x%02x", u);
      out += buf;
    } else {
      out += static_cast<char>(u);
    }
  }
  return out + "\"";
}

namespace detail {

struct WalkState {
  const Env* env;
  std::array<bool, ENV_MAP_NODE_COUNT> seen{};
  std::string error;
};

inline void fail(WalkState* s, int index, const std::string& what) {
  if (s->error.empty()) s->error = "node " + std::to_string(index) + ": " + what;
}

/// @return the height of the subtree at node, or -1 after an error.
inline int walk(WalkState* s, const EnvMapNode* node, const EnvMapNode* parent, const char* lo,
                const char* hi, int depth) {
  if (node == nullptr) return 0;
  const int i = poolIndex(*s->env, node);
  if (i < 0) {
    s->error = "a tree link points outside the pool";
    return -1;
  }
  if (s->seen[i]) {
    fail(s, i, "reached twice");
    return -1;
  }
  s->seen[i] = true;
  if (depth > ENV_MAP_NODE_COUNT) {
    fail(s, i, "tree deeper than the pool");
    return -1;
  }
  if (parentLink(*node) != parent) fail(s, i, "parent link does not name its parent");
  if (balanceBitsOf(*node) == 2u) fail(s, i, "balance bits 10");
  if (node->key == nullptr) {
    fail(s, i, "null key in the tree");
    return -1;
  }
  if (node->hash != referenceHash(node->key)) fail(s, i, "stored hash differs from the key's");
  if (lo != nullptr && referenceOrder(lo, node->key) >= 0) fail(s, i, "out of order (left bound)");
  if (hi != nullptr && referenceOrder(node->key, hi) >= 0) fail(s, i, "out of order (right bound)");
  const int hl = walk(s, node->left, node, lo, node->key, depth + 1);
  const int hr = walk(s, node->right, node, node->key, hi, depth + 1);
  if (hl < 0 || hr < 0) return -1;
  const int diff = hr - hl;
  if (diff < -1 || diff > 1) fail(s, i, "heights differ by " + std::to_string(diff));
  const unsigned expected = diff == 0 ? 0u : (diff == 1 ? 1u : 3u);
  if (balanceBitsOf(*node) != expected) {
    fail(s, i,
         "balance bits " + std::to_string(balanceBitsOf(*node)) + " for a difference of " +
             std::to_string(diff));
  }
  return (hl > hr ? hl : hr) + 1;
}

inline void describeNode(const Env& env, const EnvMapNode* node, std::string* out) {
  if (node == nullptr) {
    *out += "-";
    return;
  }
  const unsigned bits = balanceBitsOf(*node);
  *out += "(" + escapeKey(node->key) + "#" + std::to_string(poolIndex(env, node)) + ":" +
          (bits == 0   ? "0"
           : bits == 1 ? "+"
           : bits == 3 ? "-"
                       : "?") +
          " ";
  describeNode(env, node->left, out);
  *out += " ";
  describeNode(env, node->right, out);
  *out += ")";
}

}  // namespace detail

/// Checks every invariant of a settled map: each of the 16 nodes exactly once
/// in the tree or on the free list, all links inside the record's own pool,
/// parent links, hashes, search order, heights and balance bits.
/// @return empty when all hold, else what failed first.
inline std::string checkEnvMap(const Env& env) {
  detail::WalkState s;
  s.env = &env;
  if (env.root != nullptr && parentLink(*env.root) != nullptr) {
    return "the root has a parent";
  }
  const int height = detail::walk(&s, env.root, nullptr, nullptr, nullptr, 1);
  if (!s.error.empty()) return s.error;
  if (height < 0) return "tree walk failed";
  for (const EnvMapNode* n = env.freeHead; n != nullptr; n = n->left) {
    const int i = poolIndex(env, n);
    if (i < 0) return "a free-list link points outside the pool";
    if (s.seen[i]) return "node " + std::to_string(i) + " is in the tree and on the free list";
    s.seen[i] = true;
  }
  for (int i = 0; i < ENV_MAP_NODE_COUNT; ++i) {
    if (!s.seen[i]) return "node " + std::to_string(i) + " is neither in the tree nor free";
  }
  return "";
}

/// Height of the tree (0 when empty); assumes a valid tree.
inline int treeHeight(const EnvMapNode* node) {
  if (node == nullptr) return 0;
  return std::max(treeHeight(node->left), treeHeight(node->right)) + 1;
}

/// The tree as "(key#pool:balance left right)" followed by the free list.
inline std::string describeEnvMap(const Env& env) {
  std::string out;
  detail::describeNode(env, env.root, &out);
  out += " free:";
  int guard = 0;
  for (const EnvMapNode* n = env.freeHead; n != nullptr && guard <= ENV_MAP_NODE_COUNT;
       n = n->left, ++guard) {
    out += " " + std::to_string(poolIndex(env, n));
  }
  return out;
}

/// The map's node for key, found by a walk in the reference order; null when
/// absent.
inline const EnvMapNode* findEnvNode(const Env& env, const char* key) {
  const EnvMapNode* n = env.root;
  while (n != nullptr) {
    const int c = referenceOrder(key, n->key);
    if (c == 0) return n;
    n = c < 0 ? n->left : n->right;
  }
  return nullptr;
}

/// Textbook AVL on 16 numbered nodes with a LIFO free list, the behaviour the
/// map must match exactly.
class ReferenceMap {
 public:
  ReferenceMap() {
    for (int i = ENV_MAP_NODE_COUNT - 1; i >= 0; --i) free_.push_back(i);
  }

  uint32_t set(const char* key, void* value) {
    if (key == nullptr) return RESULT_BAD_ARGUMENT;
    const int found = find(key);
    if (found >= 0) {
      nodes_[found].value = value;
      return RESULT_OK;
    }
    if (free_.empty()) return RESULT_BAD_STATE;
    const int n = free_.back();
    free_.pop_back();
    nodes_[n] = Node{key, value, -1, -1, 1};
    root_ = insert(root_, n);
    return RESULT_OK;
  }

  uint32_t unset(const char* key) {
    if (key == nullptr) return RESULT_BAD_ARGUMENT;
    const int found = find(key);
    if (found < 0) return RESULT_OK;
    root_ = remove(root_, key);
    free_.push_back(found);
    return RESULT_OK;
  }

  void* get(const char* key, void* def) const {
    if (key == nullptr) return def;
    const int n = find(key);
    return n >= 0 ? nodes_[n].value : def;
  }

  /// The key reference the entry keeps (that of its first insertion).
  const char* storedKey(const char* key) const {
    const int n = find(key);
    return n >= 0 ? nodes_[n].key : nullptr;
  }

  size_t size() const { return ENV_MAP_NODE_COUNT - free_.size(); }

  /// Same format as describeEnvMap.
  std::string describe() const {
    std::string out;
    describe(root_, &out);
    out += " free:";
    for (auto it = free_.rbegin(); it != free_.rend(); ++it) out += " " + std::to_string(*it);
    return out;
  }

 private:
  struct Node {
    const char* key;
    void* value;
    int left, right, height;
  };

  int find(const char* key) const {
    int n = root_;
    while (n >= 0) {
      const int c = referenceOrder(key, nodes_[n].key);
      if (c == 0) return n;
      n = c < 0 ? nodes_[n].left : nodes_[n].right;
    }
    return -1;
  }

  int h(int n) const { return n < 0 ? 0 : nodes_[n].height; }
  int bal(int n) const { return h(nodes_[n].right) - h(nodes_[n].left); }
  void update(int n) { nodes_[n].height = std::max(h(nodes_[n].left), h(nodes_[n].right)) + 1; }

  int rotateLeft(int n) {
    const int r = nodes_[n].right;
    nodes_[n].right = nodes_[r].left;
    nodes_[r].left = n;
    update(n);
    update(r);
    return r;
  }
  int rotateRight(int n) {
    const int l = nodes_[n].left;
    nodes_[n].left = nodes_[l].right;
    nodes_[l].right = n;
    update(n);
    update(l);
    return l;
  }

  int rebalance(int n) {
    update(n);
    if (bal(n) > 1) {
      if (bal(nodes_[n].right) < 0) nodes_[n].right = rotateRight(nodes_[n].right);
      return rotateLeft(n);
    }
    if (bal(n) < -1) {
      if (bal(nodes_[n].left) > 0) nodes_[n].left = rotateLeft(nodes_[n].left);
      return rotateRight(n);
    }
    return n;
  }

  int insert(int at, int n) {
    if (at < 0) return n;
    if (referenceOrder(nodes_[n].key, nodes_[at].key) < 0) {
      nodes_[at].left = insert(nodes_[at].left, n);
    } else {
      nodes_[at].right = insert(nodes_[at].right, n);
    }
    return rebalance(at);
  }

  /// Detaches the leftmost node of the subtree at `at` into *min.
  int removeMin(int at, int* min) {
    if (nodes_[at].left < 0) {
      *min = at;
      return nodes_[at].right;
    }
    nodes_[at].left = removeMin(nodes_[at].left, min);
    return rebalance(at);
  }

  int remove(int at, const char* key) {
    const int c = referenceOrder(key, nodes_[at].key);
    if (c < 0) {
      nodes_[at].left = remove(nodes_[at].left, key);
    } else if (c > 0) {
      nodes_[at].right = remove(nodes_[at].right, key);
    } else {
      if (nodes_[at].left < 0) return nodes_[at].right;
      if (nodes_[at].right < 0) return nodes_[at].left;
      int successor = -1;
      const int right = removeMin(nodes_[at].right, &successor);
      nodes_[successor].left = nodes_[at].left;
      nodes_[successor].right = right;
      at = successor;
    }
    return rebalance(at);
  }

  void describe(int n, std::string* out) const {
    if (n < 0) {
      *out += "-";
      return;
    }
    const int b = bal(n);
    *out += "(" + escapeKey(nodes_[n].key) + "#" + std::to_string(n) + ":" +
            (b == 0    ? "0"
             : b == 1  ? "+"
             : b == -1 ? "-"
                       : "?") +
            " ";
    describe(nodes_[n].left, out);
    *out += " ";
    describe(nodes_[n].right, out);
    *out += ")";
  }

  std::array<Node, ENV_MAP_NODE_COUNT> nodes_{};
  std::vector<int> free_;  // back is the head
  int root_ = -1;
};

}  // namespace kelvra::test

#endif  // KELVRA_TESTS_ENV_MAP_CHECKS_H
