// Deterministic long sessions through the public interface, written as text
// with the bit pattern of every output, for the golden-output regression.
//
// The synthetic sensor data is built only from integer arithmetic, the four
// IEEE operations and the library's own routines, so the input is the same
// bits on every ABI; only the library's results are under test.
#ifndef KELVRA_TESTS_GOLDEN_GOLDEN_SESSIONS_H
#define KELVRA_TESTS_GOLDEN_GOLDEN_SESSIONS_H

#include <string>
#include <vector>

namespace kelvra::golden {

/// Runs every session and returns the golden text, one line per calculation
/// (and a header line per session).
std::vector<std::string> runAllSessions();

}  // namespace kelvra::golden

#endif  // KELVRA_TESTS_GOLDEN_GOLDEN_SESSIONS_H
