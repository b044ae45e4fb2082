// Online hard-iron calibration of the world-orientation filter: the field
// offset fixed in the device's axes, estimated with its uncertainty as the
// device turns, and the test whether the field seen is explained at all.
//
// Model. In the tilt frame T (gravity along +z, heading fixed up to the
// gyroscope's slow drift about Up) a field fixed to the world stays put while
// an offset fixed to the device turns with it. One calculation's mean field
// reads
//   z = m0 + M b + noise,   M = R_TI * mean over its samples of R_ID,
// with m0 the world field in T, b the offset in device axes and R_ID the
// gyroscope's device -> almost-inertial rotation at each sample. That is
// linear in the six unknowns (m0, b): a Kalman filter with random-walk
// process noise (m0 moves with the gyroscope's heading drift and with the
// room, b with temperature) estimates both and their covariance; the offset
// becomes determined once the device has turned about two axes. A field that
// the model cannot explain (its normalised innovation beyond the gate) is a
// disturbance and teaches nothing; one that stays unexplained for
// kOffsetResetTime means that the model no longer holds (a magnet put on or
// taken off, a new place): both unknowns are widened again and the data,
// as the device turns, sort out which of the two changed.
#include "math/raw_double.h"
#include "world/world_internal.h"
#include "world/world_root.h"

namespace kelvra {
namespace world {
namespace {

constexpr int kN = 6;

double& at(WorldHardIron* h, int r, int c) {
  return h->cov[r * kN + c];
}

/// Clears the covariance to diag(field variance x3, offset variance x3).
void widen(WorldHardIron* h, double fieldVar, double offsetVar) {
  for (int i = 0; i < kN * kN; ++i) h->cov[i] = 0.0;
  for (int i = 0; i < 3; ++i) {
    at(h, i, i) = fieldVar;
    at(h, i + 3, i + 3) = offsetVar;
  }
}

/// Inverse of the symmetric 3 x 3 matrix s (row-major); false when it is not
/// positive (cannot happen with the noise floor, but a NaN would).
bool invert3(double inv[9], const double s[9]) {
  const double c00 = s[4] * s[8] - s[5] * s[7];
  const double c01 = s[5] * s[6] - s[3] * s[8];
  const double c02 = s[3] * s[7] - s[4] * s[6];
  const double det = (s[0] * c00 + s[1] * c01) + s[2] * c02;
  if (!(det > 0.0)) return false;
  const double k = 1.0 / det;
  inv[0] = c00 * k;
  inv[1] = (s[2] * s[7] - s[1] * s[8]) * k;
  inv[2] = (s[1] * s[5] - s[2] * s[4]) * k;
  inv[3] = c01 * k;
  inv[4] = (s[0] * s[8] - s[2] * s[6]) * k;
  inv[5] = (s[2] * s[3] - s[0] * s[5]) * k;
  inv[6] = c02 * k;
  inv[7] = (s[1] * s[6] - s[0] * s[7]) * k;
  inv[8] = (s[0] * s[4] - s[1] * s[3]) * k;
  return true;
}

/// The Kalman update with innovation nu, S^-1 and P H^T; P stays symmetric
/// (the upper triangle is computed and mirrored).
void correct(WorldHardIron* h, const double nu[3], const double sInv[9], const double pht[18]) {
  double k[18];
  for (int r = 0; r < kN; ++r) {
    for (int c = 0; c < 3; ++c) {
      k[r * 3 + c] =
          (pht[r * 3] * sInv[c] + pht[r * 3 + 1] * sInv[3 + c]) + pht[r * 3 + 2] * sInv[6 + c];
    }
  }
  for (int r = 0; r < kN; ++r) {
    const double dx = (k[r * 3] * nu[0] + k[r * 3 + 1] * nu[1]) + k[r * 3 + 2] * nu[2];
    if (r < 3) {
      h->field[r] = h->field[r] + dx;
    } else {
      h->offset[r - 3] = h->offset[r - 3] + dx;
    }
  }
  for (int r = 0; r < kN; ++r) {
    for (int c = r; c < kN; ++c) {
      const double d =
          (k[r * 3] * pht[c * 3] + k[r * 3 + 1] * pht[c * 3 + 1]) + k[r * 3 + 2] * pht[c * 3 + 2];
      const double v = at(h, r, c) - d;
      at(h, r, c) = v;
      at(h, c, r) = v;
    }
  }
}

/// Trace of the offset's covariance block, uT^2.
double offsetTrace(const WorldHardIron* h) {
  return (h->cov[3 * kN + 3] + h->cov[4 * kN + 4]) + h->cov[5 * kN + 5];
}

}  // namespace

double fieldNoise2(const double z[3], double rate2) {
  const double z2 = (z[0] * z[0] + z[1] * z[1]) + z[2] * z[2];
  return kFieldNoise * kFieldNoise + kFieldSkew * kFieldSkew * rate2 * z2;
}

void hardIronSetOffset(WorldHardIron* h, const double offset[3], double sigma) {
  // The world field keeps its variances (before the first field they are
  // set then); its correlation with the offset is forgotten.
  double keep[3] = {0.0, 0.0, 0.0};
  if (h->primed != 0u) {
    for (int i = 0; i < 3; ++i) keep[i] = at(h, i, i);
  }
  widen(h, 0.0, sigma * sigma);
  for (int i = 0; i < 3; ++i) {
    at(h, i, i) = keep[i];
    h->offset[i] = offset[i];
  }
  h->offsetGiven = 1u;
  h->pendingSplit = 0u;
  h->unexplainedTime = 0.0;
}

void hardIronForgetField(WorldHardIron* h) {
  if (h->primed == 0u) return;
  const double offset[3] = {h->offset[0], h->offset[1], h->offset[2]};
  hardIronSetOffset(h, offset, hardIronSigma(h));
  h->primed = 0u;
}

namespace {

/// One Kalman step on a mean field z and its M over span; true when the
/// model explains the field.
bool estimate(WorldHardIron* h, const double z[3], const double m[9], double span, double rate2) {
  if (h->primed == 0u) {
    // The world field is unknown; the offset is taken as near zero (a phone
    // delivers calibrated fields) or as the app set it.
    const double fieldVar = kFieldStartSigma * kFieldStartSigma;
    if (h->offsetGiven == 0u) widen(h, fieldVar, kOffsetPriorSigma * kOffsetPriorSigma);
    for (int i = 0; i < 3; ++i) {
      at(h, i, i) = fieldVar;
      h->field[i] = 0.0;
      h->plainField[i] = z[i];
    }
    h->primed = 1u;
    h->explainedTime = kMagConsistentTime;
  } else {
    const double qm = kFieldWalk * kFieldWalk * span;
    const double qb = kOffsetWalk * kOffsetWalk * span;
    for (int i = 0; i < 3; ++i) {
      at(h, i, i) = at(h, i, i) + qm;
      at(h, i + 3, i + 3) = at(h, i + 3, i + 3) + qb;
    }
  }
  // Innovation nu = z - m0 - M b.
  double nu[3];
  for (int a = 0; a < 3; ++a) {
    const double mb =
        (m[a * 3] * h->offset[0] + m[a * 3 + 1] * h->offset[1]) + m[a * 3 + 2] * h->offset[2];
    nu[a] = (z[a] - h->field[a]) - mb;
  }
  // P H^T (6 x 3) for H = [I | M]: column c is P's column c plus its offset
  // columns times row c of M.
  double pht[18];
  for (int r = 0; r < kN; ++r) {
    for (int c = 0; c < 3; ++c) {
      pht[r * 3 + c] = at(h, r, c) + ((at(h, r, 3) * m[c * 3] + at(h, r, 4) * m[c * 3 + 1]) +
                                      at(h, r, 5) * m[c * 3 + 2]);
    }
  }
  // S = H P H^T + R, R = (noise^2 + (skew |w| |z|)^2) I.
  const double noise = fieldNoise2(z, rate2);
  double s[9];
  for (int a = 0; a < 3; ++a) {
    for (int c = 0; c < 3; ++c) {
      s[a * 3 + c] = pht[a * 3 + c] + ((m[a * 3] * pht[9 + c] + m[a * 3 + 1] * pht[12 + c]) +
                                       m[a * 3 + 2] * pht[15 + c]);
    }
    s[a * 4] = s[a * 4] + noise;
  }
  double sInv[9];
  bool explained = false;
  // The gate asks whether this field fits the model within one calculation's
  // noise; the update weighs it as the share span / kFieldCorrelationTime of
  // an independent field, since the model's errors (tilt, the room's
  // gradients) persist over about that long.
  const double corr = span < kFieldCorrelationTime ? kFieldCorrelationTime / span : 1.0;
  double sw[9];
  for (int i = 0; i < 9; ++i) sw[i] = s[i];
  if (span > 0.0) {
    for (int a = 0; a < 3; ++a) sw[a * 4] = sw[a * 4] + noise * (corr - 1.0);
  }
  double swInv[9];
  if (invert3(sInv, s) && invert3(swInv, sw)) {
    double nis = 0.0;
    for (int a = 0; a < 3; ++a) {
      nis =
          nis + nu[a] * ((sInv[a * 3] * nu[0] + sInv[a * 3 + 1] * nu[1]) + sInv[a * 3 + 2] * nu[2]);
    }
    explained = nis <= kFieldGate;
    // A model that fits each field only just, but persistently worse than its
    // noise says, no longer holds either (a magnet taken off slowly, or one
    // whose field the offset explains only in part).
    const double capped = nis < 4.0 * kFieldGate ? nis : 4.0 * kFieldGate;
    h->misfit = h->misfit + gainFor(span, kFieldMisfitTau) * (capped - h->misfit);
    if (explained) {
      // Evidence for the offset: the squared innovation of this model
      // against the spread of the field about its own mean (the model
      // without an offset), over kOffsetEvidenceTau.
      const double k = gainFor(span, kOffsetEvidenceTau);
      double d0 = 0.0;
      for (int a = 0; a < 3; ++a) {
        const double d = z[a] - h->plainField[a];
        d0 = d0 + d * d;
        h->plainField[a] = h->plainField[a] + k * d;
      }
      const double d1 = (nu[0] * nu[0] + nu[1] * nu[1]) + nu[2] * nu[2];
      h->plainSpread = h->plainSpread + k * (d0 - h->plainSpread);
      h->modelSpread = h->modelSpread + k * (d1 - h->modelSpread);
      if (h->plainSpread > kOffsetEvidenceRatio * h->modelSpread &&
          h->plainSpread - h->modelSpread > kOffsetEvidence) {
        h->applied = 1u;
      }
    }
    if (explained) {
      correct(h, nu, swInv, pht);
      h->unexplainedTime = 0.0;
      h->explainedTime = h->explainedTime + span;
    } else {
      h->explainedTime = 0.0;
      h->unexplainedTime = h->unexplainedTime + span;
    }
    // Still, M stays put and every field fits m0 + M b for some split: the
    // stretch counts toward taking the field on the offset kept from before
    // a widening (hardIronTrusted).
    if (explained && rate2 <= kSplitStillRate * kSplitStillRate) {
      h->stillTime = h->stillTime + span;
    } else {
      h->stillTime = 0.0;
    }
    if (h->unexplainedTime >= kOffsetResetTime || h->misfit > kFieldMisfit) {
      // The model no longer holds: widen both unknowns and take this field.
      // The offset as it stood is kept aside (once, at the first widening of
      // a series): a world-fixed disturbance that leaves again restores the
      // field it explained, which a still device can test on it alone.
      if (h->pendingSplit == 0u) {
        for (int a = 0; a < 3; ++a) h->keptOffset[a] = h->offset[a];
        h->keptApplied = h->applied;
        h->keptHeading2 = h->applied != 0u ? h->offsetHeading2 : 0.0;
      }
      h->stillTime = 0.0;
      widen(h, kFieldResetSigma * kFieldResetSigma, kOffsetResetSigma * kOffsetResetSigma);
      h->unexplainedTime = 0.0;
      h->misfit = 0.0;
      h->explainedTime = 0.0;
      h->pendingSplit = 1u;
      h->applied = 0u;
      h->plainSpread = 0.0;
      h->modelSpread = 0.0;
      for (int a = 0; a < 3; ++a) h->plainField[a] = z[a];
      return estimate(h, z, m, 0.0, rate2);
    }
  }
  // The field with the offset taken off, and the heading variance that the
  // offset's uncertainty leaves there: C = M P_bb M^T, the mean of its
  // horizontal diagonal over the squared horizontal field. Only an offset
  // taken off, or one awaiting its split, enters the heading: otherwise
  // the figure is not needed and not formed.
  if (h->applied == 0u && h->pendingSplit == 0u) return explained;
  double cxx = 0.0;
  double cyy = 0.0;
  for (int j = 0; j < 3; ++j) {
    for (int k = 0; k < 3; ++k) {
      const double p = at(h, 3 + j, 3 + k);
      cxx = cxx + m[j] * p * m[k];
      cyy = cyy + m[3 + j] * p * m[3 + k];
    }
  }
  double zc[3];
  for (int a = 0; a < 3; ++a) {
    const double mb =
        (m[a * 3] * h->offset[0] + m[a * 3 + 1] * h->offset[1]) + m[a * 3 + 2] * h->offset[2];
    zc[a] = z[a] - mb;
  }
  const double hz2 = zc[0] * zc[0] + zc[1] * zc[1];
  h->offsetHeading2 =
      hz2 > kTinyField2 ? ((cxx + cyy) * 0.5) / hz2 : kHeadingUnknown * kHeadingUnknown;
  // Determined again once the offset's part in the heading is small: turns
  // about Up alone leave the offset's vertical part open, which the heading
  // does not need.
  if (h->pendingSplit != 0u && h->offsetHeading2 <= kOffsetKnownHeading * kOffsetKnownHeading) {
    h->pendingSplit = 0u;
  }
  return explained;
}

}  // namespace

bool hardIronUpdate(WorldHardIron* h, const double z[3], int32_t count, double rotSum[9],
                    const Rot3DQ& tiltQ, const Rot3DQ& gyroQ, double span, double rate2,
                    double corrected[3]) {
  // The offset and the world field change slowly: the samples' fields and
  // rotations are gathered and the model runs once kOffsetInterval has
  // gathered (at once for the first field), on their means, with M formed
  // from the present tilt (it moves little in that time). The sum of the
  // rotations gathers in rotSum itself, sample by sample, and is cleared here. Every
  // calculation's field has the present offset taken off; the model's
  // verdict holds until its next run.
  const double n = static_cast<double>(count);
  for (int i = 0; i < 3; ++i) h->gatherZ[i] = h->gatherZ[i] + z[i] * n;
  h->gatherSpan = h->gatherSpan + span;
  if (rate2 > h->gatherRate2) h->gatherRate2 = rate2;
  h->gatherCount = h->gatherCount + static_cast<uint32_t>(count);
  if (h->primed == 0u || h->gatherSpan >= kOffsetInterval) {
    const double inv = 1.0 / static_cast<double>(h->gatherCount);
    double zm[3];
    double mean[9];
    for (int i = 0; i < 3; ++i) zm[i] = h->gatherZ[i] * inv;
    for (int i = 0; i < 9; ++i) mean[i] = rotSum[i] * inv;
    double rt[9];
    toMatrix(rt, tiltQ);
    double m[9];
    multiply3(m, rt, mean);
    h->explained = estimate(h, zm, m, h->gatherSpan, h->gatherRate2) ? 1u : 0u;
    for (int i = 0; i < 3; ++i) h->gatherZ[i] = 0.0;
    for (int i = 0; i < 9; ++i) rotSum[i] = 0.0;
    h->gatherSpan = 0.0;
    h->gatherRate2 = 0.0;
    h->gatherCount = 0u;
  }
  // While the split is open the offset kept from before the widening is
  // the one tested (see hardIronTrusted).
  const bool pending = h->pendingSplit != 0u;
  if (pending ? h->keptApplied != 0u : h->applied != 0u) {
    Rot3DQ deviceToTilt;
    multiply(&deviceToTilt, tiltQ, gyroQ);
    double mb[3];
    rotate(mb, deviceToTilt, pending ? h->keptOffset : h->offset);
    for (int a = 0; a < 3; ++a) corrected[a] = z[a] - mb[a];
  } else {
    for (int a = 0; a < 3; ++a) corrected[a] = z[a];
  }
  return h->explained != 0u;
}

double hardIronSigma(const WorldHardIron* h) {
  // The covariance tells the noise's share, which shrinks with every field;
  // the model's own error does not (kOffsetModelSigma), and sets the least
  // spread reported. The filter itself weighs fields by the covariance: held
  // at the floor there, it followed the model's errors and the heading erred
  // two to four times as much on recorded motion with a magnet attached.
  // Before any field the spread is the app's own, as it gave it.
  const double sigma = world::root(offsetTrace(h) / 3.0);
  if (h->primed == 0u) return sigma;
  return sigma > kOffsetModelSigma ? sigma : kOffsetModelSigma;
}

}  // namespace world
}  // namespace kelvra
