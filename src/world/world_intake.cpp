// The world filter's sample screen (the method is at the top of
// world_intake.h): stamps against the clock and a candidate time base,
// readings against what a phone's sensors can report, and the re-acquisition
// of an orientation the gyroscope could not carry.
#include "world/world_intake.h"

#include <string.h>

#include "base/modes.h"
#include "base/time_stamps.h"
#include "world/world_filter.h"
#include "world/world_internal.h"

namespace kelvra {
namespace world {
namespace {

constexpr int kGyro = 0;
constexpr int kAcc = 1;
constexpr int kMag = 2;
static_assert(kLostNs == static_cast<int64_t>(kMaxGyroInterval * 1e9),
              "the strapdown's interval limit in ns");
static_assert(kStaleNs == static_cast<int64_t>(kMaxBatchSpan * 1e9),
              "the longest span of a batch in ns");
/// Inclination corrections the field model (hard iron) waits for after the
/// heading was taken afresh. The inclination restarts as a running mean,
/// whose error after n corrections is about 1/n of the first batch's; while
/// it settles the field seen in the tilt frame turns with it, which the model
/// would take for an offset fixed in the device and then hold the heading
/// off by. Ten corrections (a second at kCorrectionInterval) leave a few
/// hundredths of a radian; meanwhile the heading takes the fields as they are.
constexpr uint32_t kFieldModelAfterCorrections = 10u;

uint32_t bit(int kind) {
  return 1u << kind;
}

/// Whether a stamp d ns from a reference is taken as on that reference's base.
bool inWindow(int64_t d) {
  return d > -kStampBehindNs && d < kStampAheadNs;
}

void dropCandidate(WorldIntake* s) {
  s->candidateKinds = 0u;
  s->candidateCount = 0u;
}

/// Kinds still delivering on the clock's base.
uint32_t liveKinds(const WorldFilter* f) {
  uint32_t live = 0u;
  for (int k = 0; k < 3; ++k) {
    if (f->haveStamp[k] != 0u && stampDifference(f->intake.clock, f->lastStamp[k]) <= kLiveTimeNs) {
      live |= bit(k);
    }
  }
  return live;
}

bool confirmed(const WorldFilter* f) {
  const WorldIntake& s = f->intake;
  const uint32_t live = liveKinds(f);
  if (s.candidateCount >= 2u && (s.candidateKinds & live) == live) return true;
  // Not every delivering kind on the new base (some stopped at the reset):
  // believed once it spans kCandidateSpanNs while the old base moved on by
  // less than half that (the last old samples of the batches in flight at the
  // reset); an old base still running moves on as far as the candidate spans.
  return stampDifference(s.candidateNewest, s.candidateFirst) >= kCandidateSpanNs &&
         stampDifference(s.clock, s.candidateClock) < kCandidateSpanNs / 2;
}

/// The rotation since the last integrated gyroscope sample is unknown: what
/// was gathered in the almost-inertial frame no longer lies in any known
/// frame, and the next calculation re-acquires the orientation.
void loseOrientation(WorldFilter* f) {
  memset(&f->pending, 0, sizeof f->pending);
  f->intake.lost = 1u;
}

/// The timing restarts on the candidate's base: every kind's newest consumed
/// stamp becomes its newest held-back one (none: its next sample starts it),
/// and the confirming sample of kind, which follows previous (had), goes on.
void rebase(WorldFilter* f, int kind, bool had, int64_t previous) {
  WorldIntake& s = f->intake;
  const int64_t jump = stampDifference(s.candidateFirst, s.clock);
  for (int k = 0; k < 3; ++k) {
    const bool held = k == kind ? had : (s.candidateKinds & bit(k)) != 0u;
    f->haveStamp[k] = held ? 1u : 0u;
    if (held) f->lastStamp[k] = k == kind ? previous : s.candidate[k];
  }
  s.clock = s.candidateNewest;
  s.haveUsable = 0u;
  dropCandidate(&s);
  // Ahead: a reset or a real gap, which the stamps cannot tell apart. Nothing
  // is integrated across it either way (a reset took no time), but in a gap
  // a hand may have turned the phone by a radian: the orientation is
  // re-acquired where a reference can.
  if (jump > 0) loseOrientation(f);
}

/// Notes for the step-back check whether stamp t of kind lies behind the
/// newest consumed of its kind (its newest such stamp kept), or not.
void noteStep(WorldFilter* f, int kind, int64_t t) {
  WorldIntake& s = f->intake;
  const int64_t d = f->haveStamp[kind] != 0u ? stampDifference(t, f->lastStamp[kind]) : 1;
  if (d >= 0) {
    s.sawNewOrSame = 1u;
    return;
  }
  if ((s.behindKinds & bit(kind)) == 0u || stampDifference(t, s.behind[kind]) > 0) {
    s.behind[kind] = t;
  }
  s.behindKinds |= bit(kind);
}

/// Once per calculation: a second calculation in a row whose stamps all lay
/// behind their kinds' newest, none equal, each kind's newest of them later
/// than in the first, is a clock reset back: every such kind's newest
/// consumed stamp becomes its newest of this calculation.
void stepBackCheck(WorldFilter* f) {
  WorldIntake& s = f->intake;
  if (s.sawNewOrSame != 0u) {
    s.stepBackKinds = 0u;
  } else if (s.behindKinds != 0u) {
    bool onward = (s.behindKinds & s.stepBackKinds) != 0u;
    for (int k = 0; k < 3; ++k) {
      if ((s.behindKinds & s.stepBackKinds & bit(k)) != 0u &&
          !(stampDifference(s.behind[k], s.stepBack[k]) > 0)) {
        onward = false;
      }
    }
    if (onward) {
      bool first = true;
      for (int k = 0; k < 3; ++k) {
        if ((s.behindKinds & bit(k)) == 0u) continue;
        f->lastStamp[k] = s.behind[k];
        if (first || stampDifference(s.behind[k], s.clock) > 0) s.clock = s.behind[k];
        first = false;
      }
      s.haveUsable = 0u;
      s.stepBackKinds = 0u;
      dropCandidate(&s);
    } else {
      for (int k = 0; k < 3; ++k) s.stepBack[k] = s.behind[k];
      s.stepBackKinds = s.behindKinds;
    }
  }
  // This calculation's notes cleared: a calculation that changes nothing
  // else leaves the record as it was.
  memset(s.behind, 0, sizeof s.behind);
  s.behindKinds = 0u;
  s.sawNewOrSame = 0u;
}

}  // namespace

bool screenStamp(WorldFilter* f, int kind, int64_t t) {
  WorldIntake& s = f->intake;
  if (screenStampUsual(&s, f->haveStamp[kind], f->lastStamp[kind], t)) return true;
  if (s.haveClock == 0u) {
    s.clock = t;
    s.haveClock = 1u;
    return true;
  }
  const int64_t d = stampDifference(t, s.clock);
  // Plausible against its own kind: just after the newest one consumed, as a
  // kind whose batches lag the others' (or lead them) delivers.
  const bool own = f->haveStamp[kind] != 0u && stampDifference(t, f->lastStamp[kind]) > 0 &&
                   stampDifference(t, f->lastStamp[kind]) < kStampAheadNs;
  if (inWindow(d) || own) {
    if (inWindow(d) && d > 0) s.clock = t;
    noteStep(f, kind, t);
    // This kind goes on on the old base: its held-back stamp was no reset.
    if ((s.candidateKinds & bit(kind)) != 0u) dropCandidate(&s);
    return true;
  }
  if (s.candidateCount > 0u && inWindow(stampDifference(t, s.candidateNewest))) {
    // A stamp of this kind again, or older: a batch delivered twice; nothing new.
    if ((s.candidateKinds & bit(kind)) != 0u && stampDifference(t, s.candidate[kind]) <= 0) {
      return false;
    }
  } else {
    dropCandidate(&s);
    s.candidateFirst = t;
    s.candidateNewest = t;
    s.candidateClock = s.clock;
  }
  const bool had = (s.candidateKinds & bit(kind)) != 0u;
  const int64_t previous = s.candidate[kind];
  s.candidate[kind] = t;
  s.candidateKinds |= bit(kind);
  if (s.candidateCount < 0xFFFFFFFFu) s.candidateCount += 1u;
  if (stampDifference(t, s.candidateNewest) > 0) s.candidateNewest = t;
  if (!confirmed(f)) return false;
  rebase(f, kind, had, previous);
  return true;
}

bool plausibleReading(int kind, const double v[3]) {
  const double n2 = (v[0] * v[0] + v[1] * v[1]) + v[2] * v[2];
  if (kind == kGyro) return n2 < kMaxPlausibleRate * kMaxPlausibleRate;
  if (kind == kAcc) return n2 < kMaxPlausibleAcceleration * kMaxPlausibleAcceleration;
  return true;
}

bool screenReading(WorldFilter* f, int kind, int64_t t, const double v[3]) {
  WorldIntake& s = f->intake;
  if (screenReadingUsual(&s, kind, t, (v[0] * v[0] + v[1] * v[1]) + v[2] * v[2])) return true;
  if (!plausibleReading(kind, v)) return false;
  const bool seen = (s.haveUsable & bit(kind)) != 0u;
  const int64_t gap = seen ? stampDifference(t, s.lastUsable[kind]) : 0;
  if (kind == kGyro && gap > kLostNs) loseOrientation(f);
  if (kind == kAcc && gap > kStaleNs) {
    // The gyroscope's drift about horizontal axes went uncorrected: the
    // inclination's start takes the accelerations back at once.
    f->accBatches = 0u;
  }
  if (kind == kMag && gap > kStaleNs) {
    // The gyroscope alone carried the heading meanwhile: its uncertainty grew
    // as while fields are rejected, so the next field taken moves it with the
    // larger gain that uncertainty earns (and out[4] says so until then).
    // Once that drift is more than one field's own uncertainty (the dip
    // test's width), the heading is better taken afresh from the next field,
    // as at a start, than pulled there from a heading that may be anywhere.
    const double silent = static_cast<double>(gap) * kNsToS;
    f->heading.drift = f->heading.drift + kHeadingDriftRate * silent;
    if (f->heading.drift > kMagDipThreshold) {
      f->heading.referenced = 0u;
      hardIronForgetField(&f->hardIron);
      s.fieldModelHeld = 1u;
    }
  }
  s.lastUsable[kind] = t;
  s.haveUsable |= bit(kind);
  return true;
}

void settleIntake(WorldFilter* f) {
  stepBackCheck(f);
  WorldIntake& s = f->intake;
  if (s.lost != 0u) {
    // The inclination's start: its running mean takes the next accelerations
    // as they come, so the first correction sets the tilt at once.
    f->accBatches = 0u;
    s.headingAfresh = f->mode == kModeAll ? 1u : 0u;
    s.lost = 0u;
  }
  // The heading's start (the next field sets it, the field model primed
  // afresh with it), once an inclination is re-acquired in the same
  // calculation: a field seen through the old tilt would set it wrong.
  if (s.headingAfresh != 0u && f->pending.accCount > 0) {
    f->heading.referenced = 0u;
    hardIronForgetField(&f->hardIron);
    s.fieldModelHeld = 1u;
    s.headingAfresh = 0u;
  }
  if (s.fieldModelHeld != 0u && f->accBatches >= kFieldModelAfterCorrections) {
    s.fieldModelHeld = 0u;
  }
}

}  // namespace world
}  // namespace kelvra
