// Golden-output regression: every output of a set of long deterministic
// sessions, compared bit for bit with the committed file. Any change to a
// single bit of any result shows here. scripts/regen_golden.sh rewrites the
// file on purpose.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/golden/golden_sessions.h"

namespace {

TEST(GoldenOutputs, EveryOutputOfEverySessionMatchesBitForBit) {
  std::ifstream in(KELVRA_GOLDEN_FILE);
  ASSERT_TRUE(in.good()) << "cannot read " << KELVRA_GOLDEN_FILE;
  std::vector<std::string> expected;
  for (std::string line; std::getline(in, line);) expected.push_back(line);

  std::vector<std::string> actual = kelvra::golden::runAllSessions();
  std::string session;
  size_t mismatches = 0;
  for (size_t i = 0; i < actual.size() && i < expected.size(); ++i) {
    if (actual[i].rfind("# session", 0) == 0) session = actual[i];
    if (actual[i] != expected[i] && ++mismatches <= 3) {
      ADD_FAILURE() << session << ", line " << i + 1 << "\n  expected: " << expected[i]
                    << "\n  actual:   " << actual[i];
    }
  }
  EXPECT_EQ(mismatches, 0u) << "lines differing";
  EXPECT_EQ(actual.size(), expected.size()) << "number of lines";
}

// The same sessions twice in one process give the same bytes: no state
// survives finalisation, and nothing depends on addresses or the clock.
TEST(GoldenOutputs, RunsAreRepeatable) {
  EXPECT_TRUE(kelvra::golden::runAllSessions() == kelvra::golden::runAllSessions());
}

}  // namespace
