// Fuzz target for the Env map: set, unset, get and swap driven by the input
// on two records, each checked after every operation against the textbook
// AVL model of tests/env/map_checks.h (invariants, exact tree shape, node
// numbers, free list, values and kept key references).
//
// Input: a sequence of operations, each one op byte, then one key byte
// (missing bytes at the end count as 0).
//   op % 8: 0-2 set, 3-4 unset, 5 get, 6 swap the two records,
//           7 the operation (op / 8) % 3 (set, unset, get) with a null key
//   (op / 8) % 16: the value (one of 16 addresses); op / 128: the record
//   key byte k < 0xE0: key k % 32 of a fixed table (hash collisions, the
//     empty key, hashes with the top bit set); k & 0x20 takes the same text
//     at a second address
//   key byte k >= 0xE0: a key of the next k - 0xE0 input bytes (up to its
//     first NUL), kept alive for the whole run
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <deque>
#include <string>
#include <vector>

#include "env/env.h"
#include "fuzz/fuzz_assert.h"
#include "tests/env/map_checks.h"

namespace {

using kelvra::test::ReferenceMap;

struct Input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool done() const { return at >= size; }
  uint8_t next() { return at < size ? data[at++] : 0; }
};

std::vector<std::string> keyTable() {
  std::vector<std::string> keys = {"", "!!", "\"B", "#c", "zzzzzz", "kelvra.engine", "gyro", "a"};
  for (int i = 0; keys.size() < 32; ++i) keys.push_back("f" + std::to_string(i));
  return keys;
}

void check(const Env& env, const ReferenceMap& model, const std::vector<std::string>& table,
           const std::deque<std::string>& extra, size_t step) {
  const std::string problem = kelvra::test::checkEnvMap(env);
  KELVRA_FUZZ_ASSERT(problem.empty(), "step %zu: %s", step, problem.c_str());
  const std::string got = kelvra::test::describeEnvMap(env);
  const std::string want = model.describe();
  KELVRA_FUZZ_ASSERT(got == want, "step %zu:\n  map   %s\n  model %s", step, got.c_str(),
                     want.c_str());
  auto agree = [&](const char* key) {
    int dflt;
    KELVRA_FUZZ_ASSERT(zutel_Env_get(const_cast<Env*>(&env), key, &dflt) == model.get(key, &dflt),
                       "step %zu: get %s", step, kelvra::test::escapeKey(key).c_str());
    const EnvMapNode* node = kelvra::test::findEnvNode(env, key);
    KELVRA_FUZZ_ASSERT((node ? node->key : nullptr) == model.storedKey(key),
                       "step %zu: kept key reference of %s", step,
                       kelvra::test::escapeKey(key).c_str());
  };
  for (const std::string& k : table) agree(k.c_str());
  for (const std::string& k : extra) agree(k.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<std::string> table = keyTable();
  static const std::vector<std::string> copies = keyTable();
  static int values[16];

  std::deque<std::string> extra;  // stable addresses: the map keeps references
  Env envs[2];
  ReferenceMap models[2];
  memset(envs, 0xA5, sizeof envs);
  zutel_construct_Env(&envs[0]);
  zutel_construct_Env(&envs[1]);

  Input in{data, size};
  for (size_t step = 0; !in.done(); ++step) {
    const uint8_t op = in.next();
    const uint8_t k = in.next();
    const char* key;
    if (k < 0xE0) {
      key = ((k & 0x20) ? copies : table)[k % 32].c_str();
    } else {
      std::string text;
      for (int n = k - 0xE0; n > 0; --n) text.push_back(static_cast<char>(in.next()));
      extra.push_back(text);
      key = extra.back().c_str();
    }
    const int which = op / 128;
    Env* env = &envs[which];
    ReferenceMap& model = models[which];
    void* value = &values[(op / 8) % 16];

    int kind = op % 8;
    if (kind == 7) {
      key = nullptr;
      kind = (op / 8) % 3 == 0 ? 0 : ((op / 8) % 3 == 1 ? 3 : 5);
    }
    if (kind <= 2) {
      const uint32_t want = model.set(key, value);
      const uint32_t got = zutel_Env_set(env, key, value);
      KELVRA_FUZZ_ASSERT(got == want, "step %zu: set gave %#x, model %#x", step, got, want);
    } else if (kind <= 4) {
      const uint32_t want = model.unset(key);
      const uint32_t got = zutel_Env_unset(env, key);
      KELVRA_FUZZ_ASSERT(got == want, "step %zu: unset gave %#x, model %#x", step, got, want);
    } else if (kind == 5) {
      Env before;
      memcpy(&before, env, sizeof before);
      int dflt;
      KELVRA_FUZZ_ASSERT(zutel_Env_get(env, key, &dflt) == model.get(key, &dflt), "step %zu: get",
                         step);
      KELVRA_FUZZ_ASSERT(memcmp(&before, env, sizeof before) == 0, "step %zu: get wrote", step);
    } else {
      zutel_swap_Env(&envs[0], &envs[1]);
      std::swap(models[0], models[1]);
    }
    for (int e = 0; e < 2; ++e) check(envs[e], models[e], table, extra, step);
  }
  return 0;
}
