// zutel_swap_Env: the two records trade their whole state and each keeps its
// links inside its own pool.
#include <string.h>

#include <string>

#include "env/env.h"
#include "gtest/gtest.h"
#include "tests/env/map_checks.h"

namespace kelvra::test {
namespace {

int gValues[32];
void* value(int i) {
  return &gValues[i];
}

/// Every link of every node, the stale ones of free nodes included, is null
/// or a node of env's own pool.
std::string linksStayHome(const Env& env) {
  auto home = [&env](const void* p) { return p == nullptr || poolIndex(env, p) >= 0; };
  for (int i = 0; i < ENV_MAP_NODE_COUNT; ++i) {
    const EnvMapNode& n = env.nodes[i];
    if (!home(n.left) || !home(n.right) || !home(parentLink(n))) {
      return "node " + std::to_string(i) + " links outside its pool";
    }
  }
  if (!home(env.freeHead) || !home(env.root)) return "head or root outside the pool";
  return "";
}

class SwapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zutel_construct_Env(&a_);
    zutel_construct_Env(&b_);
    // a: ten entries, three removed again (free list out of storage order,
    // stale links left in the freed nodes); b: four other entries.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(zutel_Env_set(&a_, aKeys_[i].c_str(), value(i)), 0u);
    for (int i : {2, 7, 4}) ASSERT_EQ(zutel_Env_unset(&a_, aKeys_[i].c_str()), 0u);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(zutel_Env_set(&b_, bKeys_[i].c_str(), value(20 + i)), 0u);
    // The freed nodes of a still name their former parents.
    ASSERT_NE(parentLink(a_.nodes[7]), nullptr);
  }

  std::string aKeys_[10] = {"a0", "a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9"};
  std::string bKeys_[4] = {"b0", "", "zzzzzz", "b3"};
  Env a_, b_;
};

TEST_F(SwapTest, RecordsTradeEntriesFreeNodesAndRoot) {
  const std::string aBefore = describeEnvMap(a_);
  const std::string bBefore = describeEnvMap(b_);
  zutel_swap_Env(&a_, &b_);
  // Node numbers travel with the entries.
  EXPECT_EQ(describeEnvMap(a_), bBefore);
  EXPECT_EQ(describeEnvMap(b_), aBefore);
  for (const Env* e : {&a_, &b_}) {
    EXPECT_EQ(checkEnvMap(*e), "");
    EXPECT_EQ(linksStayHome(*e), "");
  }
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(zutel_Env_get(&a_, bKeys_[i].c_str(), nullptr), value(20 + i));
  for (int i = 0; i < 10; ++i) {
    const bool kept = i != 2 && i != 7 && i != 4;
    EXPECT_EQ(zutel_Env_get(&b_, aKeys_[i].c_str(), nullptr), kept ? value(i) : nullptr) << i;
    EXPECT_EQ(zutel_Env_get(&a_, aKeys_[i].c_str(), nullptr), nullptr) << i;
  }
}

TEST_F(SwapTest, SwappedRecordsStayIndependent) {
  zutel_swap_Env(&a_, &b_);
  const std::string bAfterSwap = describeEnvMap(b_);
  // Fill a to the brim and empty it again; b must not notice.
  for (int i = 0; i < 12; ++i) {
    ASSERT_EQ(zutel_Env_set(&a_, aKeys_[i % 10].c_str() + (i >= 10 ? 1 : 0), value(i)), 0u);
  }
  for (const std::string& k : bKeys_) ASSERT_EQ(zutel_Env_unset(&a_, k.c_str()), 0u);
  EXPECT_EQ(checkEnvMap(a_), "");
  EXPECT_EQ(describeEnvMap(b_), bAfterSwap);
  // The freed order of b's former record still drives insertion in b.
  ASSERT_EQ(zutel_Env_set(&b_, "new", value(30)), 0u);
  EXPECT_EQ(poolIndex(b_, findEnvNode(b_, "new")), 4);
  EXPECT_EQ(checkEnvMap(b_), "");
}

TEST_F(SwapTest, SwapWithItselfAndTwiceRestores) {
  Env before;
  memcpy(&before, &a_, sizeof before);
  zutel_swap_Env(&a_, &a_);
  EXPECT_EQ(memcmp(&before, &a_, sizeof before), 0);
  zutel_swap_Env(&a_, &b_);
  zutel_swap_Env(&a_, &b_);
  EXPECT_EQ(memcmp(&before, &a_, sizeof before), 0);
}

TEST(Swap, EmptyRecordsStayEmpty) {
  Env a, b;
  zutel_construct_Env(&a);
  zutel_construct_Env(&b);
  zutel_swap_Env(&a, &b);
  for (const Env* e : {&a, &b}) {
    EXPECT_EQ(e->root, nullptr);
    EXPECT_EQ(e->freeHead, &e->nodes[0]);
    EXPECT_EQ(checkEnvMap(*e), "");
    EXPECT_EQ(linksStayHome(*e), "");
  }
}

}  // namespace
}  // namespace kelvra::test
