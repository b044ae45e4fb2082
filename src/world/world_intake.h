// The world filter's sample screen: which stamps and readings may enter the
// filter, and what a stretch without usable gyroscope time costs.
//
// Time stamps are evidence, not truth. The filter keeps a clock, the newest
// stamp taken of any kind. A sample stamped from kStampBehindNs behind to
// kStampAheadNs ahead of the clock, or just after the newest consumed of its
// own kind (a kind whose batches lag or lead the others'), goes on as before:
// only stamps newer than the last of their kind are consumed. A sample
// further off is held back, neither consumed nor moving the clock, as
// evidence of a new time base:
//
//   stamp t of kind k --> near the clock, or just after kind k's newest?
//          |                 yes --> goes on (the clock moves to t if near and
//          no                        later); a held-back sample of kind k is
//          |                         refuted: the candidate is dropped
//          v
//   joins the candidate (near its newest stamp, later than its last of kind
//   k), else starts a new one
//          |
//          v
//   confirmed when it holds two samples and every kind still delivering on
//   the old base has one, or when it spans kCandidateSpanNs while the old
//   base moves on by less than half that --> the timing restarts from the
//   candidate's stamps (every kind's newest consumed stamp moved onto the new
//   base, nothing integrated across the jump); a jump ahead may have been a
//   real gap, in which the device turned: orientation lost
//
// A step back smaller than kStampBehindNs looks at first like a batch
// delivered again, whose samples are skipped as already consumed. But a batch
// delivered again holds its kind's newest stamp, and does not go on: when two
// calculations in a row bring only stamps behind their kinds' newest, none
// equal to it, and the second later than the first, the clock was reset
// back, and the timing restarts from the second's stamps.
//
// So a single wild stamp (INT64_MAX, an hour ahead) is skipped without
// freezing anything, and a clock reset of every kind, back or ahead, costs
// the samples of one calculation (two for a small step back). Only stamp
// differences are used: a clock wrapping through INT64_MAX changes nothing.
//
// Readings beyond what a phone's sensors can report (kMaxPlausibleRate,
// kMaxPlausibleAcceleration) are consumed but not used, like a NaN. When
// usable gyroscope readings resume after more than kMaxGyroInterval without
// any (absent, absurd), or after a jump ahead, the rotation of that time was
// never integrated and the orientation is unknown: the pending sums are
// dropped, the inclination restarts with its running mean, and the heading
// is taken afresh from the first field seen with that inclination. An
// accelerometer back after more than a second restarts the inclination's
// running mean; a magnetometer back after as long gives the heading its fast
// recovery gain, for as long as a disturbance of that length would.
#ifndef KELVRA_WORLD_WORLD_INTAKE_H
#define KELVRA_WORLD_WORLD_INTAKE_H

#include <stdint.h>

#include <type_traits>

#include "base/time_stamps.h"

namespace kelvra {

struct WorldFilter;

/// The screen's state; part of WorldFilter, cleared with it (all zero is a
/// screen that has seen nothing).
struct WorldIntake {
  int64_t clock;            ///< ns, newest stamp taken of any kind
  int64_t candidate[3];     ///< ns, per kind 0 to 2: newest held-back stamp
  int64_t candidateNewest;  ///< ns, newest held-back stamp of any kind
  int64_t candidateFirst;   ///< ns, first held-back stamp of the candidate
  int64_t candidateClock;   ///< ns, the clock when the candidate began
  int64_t lastUsable[3];    ///< ns, per kind: stamp of the newest usable reading
  int64_t behind[3];        ///< ns, per kind: this calculation's newest stamp behind its newest
  int64_t stepBack[3];      ///< ns, per kind: the same of the last calculation that stepped back
  uint32_t haveClock;       ///< 1 once a stamp has been taken
  uint32_t candidateKinds;  ///< bit per kind with a held-back sample in the candidate
  uint32_t candidateCount;  ///< held-back samples in the candidate (saturates)
  uint32_t haveUsable;      ///< bit per kind: lastUsable holds a stamp
  uint32_t behindKinds;     ///< bit per kind with a stamp in behind
  uint32_t stepBackKinds;   ///< bit per kind of stepBack; 0: no step back pending
  uint32_t sawNewOrSame;    ///< 1: a stamp of this calculation was new, or its kind's newest
  uint32_t lost;            ///< 1: the orientation is unknown, this calculation re-acquires it
  uint32_t headingAfresh;   ///< 1: the next field with an inclination sets the heading afresh
  uint32_t fieldModelHeld;  ///< 1: heading taken afresh; the field model waits for the tilt
};

static_assert(std::is_standard_layout<WorldIntake>::value, "WorldIntake is a plain record");
static_assert(std::is_trivially_copyable<WorldIntake>::value, "WorldIntake is copied as bytes");
static_assert(sizeof(WorldIntake) == 168, "WorldIntake has no padding on any ABI");

namespace world {

// ---- the screen's thresholds --------------------------------------------------

/// ns (0.5 s). A stamp this far or farther behind the clock is not taken as
/// it is. The kinds of one phone share one clock, but one kind's batch may
/// lag the others' by a calculation or two (batching delays), so a stamp a
/// little behind is normal; half a second behind, it comes from another clock
/// or a reset. (A smaller step back is told from samples delivered again by
/// the calculation after it: see above.)
inline constexpr int64_t kStampBehindNs = 500000000;
/// ns (0.1 s). A stamp this far or farther ahead of the clock is not taken as
/// it is either. The clock follows every sample taken, and the merged stream
/// of a phone's sensors brings one every few milliseconds, so a step of five
/// calculations ahead of every kind is a gap or a stamp from elsewhere: taken
/// once the other kinds confirm it (a gap, a reset ahead), else skipped.
inline constexpr int64_t kStampAheadNs = 100000000;
/// ns (1 s). A kind whose newest stamp lies within this of the clock is still
/// delivering, so a clock reset must show in it too before it is believed;
/// a kind gone quiet longer (switched off) does not hold a reset back.
inline constexpr int64_t kLiveTimeNs = 1000000000;
/// ns (0.1 s). A new time base that not every delivering kind has joined is
/// believed once its stamps span this long while the old base stays (almost)
/// silent: five calculations of 20 ms, long enough that a few wild stamps
/// never do it, short enough that a kind gone quiet at the reset costs little.
inline constexpr int64_t kCandidateSpanNs = 100000000;
/// rad/s. Phone gyroscopes saturate at full scales of 2000 or 4000 deg/s
/// (35 or 70 rad/s); a reading beyond 100 rad/s, 1.4 times the larger, is
/// no measurement. Integrated, 2 s of it would leave the orientation anywhere.
inline constexpr double kMaxPlausibleRate = 100.0;
/// m/s^2. Phone accelerometers saturate at full scales of 16 or 32 g; a
/// reading beyond 40 g (392.266 m/s^2), a quarter above the larger, is no
/// measurement: one such spike in the low-pass would tilt the estimate by
/// tens of degrees. A real jolt within the range (a drop, a tap) still enters.
inline constexpr double kMaxPlausibleAcceleration = 40.0 * 9.80665;

/// The usual case of screenStamp, decided inline in the sample loop: no
/// held-back sample pending, t within the clock's window and not behind the
/// newest consumed stamp of its kind (haveOwn, ownNewest). Then t goes on,
/// the clock moves to it if it is later, and the calculation notes a stamp
/// that was new or its kind's newest; true. False: nothing is changed, and
/// screenStamp decides (also for the first stamp of all).
inline bool screenStampUsual(WorldIntake* s, uint32_t haveOwn, int64_t ownNewest, int64_t t) {
  const int64_t d = stampDifference(t, s->clock);
  if (s->haveClock == 0u || s->candidateKinds != 0u ||
      !(d > -kStampBehindNs && d < kStampAheadNs)) {
    return false;
  }
  if (haveOwn != 0u && stampDifference(t, ownNewest) < 0) return false;
  if (d > 0) s->clock = t;
  s->sawNewOrSame = 1u;
  return true;
}

/// Whether a sample of kind 0 to 2 stamped t may go on to the filter's own
/// check of newness; false: held back (not consumed, the clock unmoved).
bool screenStamp(WorldFilter* f, int kind, int64_t t);
/// Whether a reading v (offset taken off) of kind 0 to 2 can come from a
/// phone's sensor (below kMaxPlausibleRate, kMaxPlausibleAcceleration).
bool plausibleReading(int kind, const double v[3]);
/// Whether a reading v (offset taken off) of kind 0 to 2 stamped t can come
/// from a phone's sensor; a usable one is noted, and a gyroscope reading after
/// a long stretch without one marks the orientation lost.
bool screenReading(WorldFilter* f, int kind, int64_t t, const double v[3]);

/// ns. A stretch without a usable gyroscope reading longer than this was not
/// integrated (the strapdown's interval limit, kMaxGyroInterval).
inline constexpr int64_t kLostNs = 500000000;
/// ns. An accelerometer or magnetometer silent (or unusable) longer than this,
/// the longest span a batch enters the gains with (kMaxBatchSpan), left the
/// drift it corrects to build up: its return gets the fast start or recovery.
inline constexpr int64_t kStaleNs = 1000000000;

/// The usual case of screenReading for a reading of squared length n2
/// (formed as (x x + y y) + z z), decided inline: within what the sensor
/// reports (a magnetometer reading has no such bound), and its kind had a
/// usable reading at most kLostNs (gyroscope) or kStaleNs (accelerometer,
/// magnetometer) before. Then the reading is noted usable; true. False:
/// nothing is changed, and screenReading decides.
inline bool screenReadingUsual(WorldIntake* s, int kind, int64_t t, double n2) {
  const uint32_t bit = 1u << kind;
  if (kind != 2) {
    const double limit = kind == 0 ? kMaxPlausibleRate : kMaxPlausibleAcceleration;
    if (!(n2 < limit * limit)) return false;
  }
  if ((s->haveUsable & bit) == 0u) return false;
  if (stampDifference(t, s->lastUsable[kind]) > (kind == 0 ? kLostNs : kStaleNs)) return false;
  s->lastUsable[kind] = t;
  return true;
}
/// Once per calculation, after the samples are in: restarts the inclination
/// and the heading when the orientation was lost.
void settleIntake(WorldFilter* f);

}  // namespace world
}  // namespace kelvra

#endif  // KELVRA_WORLD_WORLD_INTAKE_H
