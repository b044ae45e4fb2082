// TEMPORARY: weak stand-ins for the fusion engine and the estimator while
// they are being written, so that the shared object links and mode 4 works.
// The real definitions override these; this file goes away once they land.
// Until then modes 0 to 3 answer RESULT_UNSUPPORTED.
#include "engine/sensor_fusion.h"
#include "estimator/rot3d_opt2.h"
#include "estimator/sensor_fusion2.h"

#define KELVRA_WEAK __attribute__((weak))

extern "C" {
KELVRA_API KELVRA_WEAK uint32_t zutel_construct_SensorFusion(SensorFusion*, Env*) {
  return 0;
}
KELVRA_API KELVRA_WEAK uint32_t zutel_SensorFusion_init(SensorFusion*) {
  return 0;
}
KELVRA_API KELVRA_WEAK uint32_t zutel_destruct_SensorFusion(SensorFusion*) {
  return 0;
}
KELVRA_API KELVRA_WEAK uint32_t zutel_SensorFusion_setMode(SensorFusion*, uint32_t) {
  return RESULT_UNSUPPORTED;
}
KELVRA_API KELVRA_WEAK uint32_t zutel_SensorFusion_setAppState(SensorFusion*, uint32_t) {
  return 0;
}
KELVRA_API KELVRA_WEAK uint32_t zutel_SensorFusion_setSensorReliability(SensorFusion*, int32_t,
                                                                        uint32_t) {
  return 0;
}
KELVRA_API KELVRA_WEAK uint32_t zutel_SensorFusion_setOffsetMode(SensorFusion*, uint32_t) {
  return 0;
}
KELVRA_API KELVRA_WEAK uint32_t zutel_SensorFusion_setOffset(SensorFusion*, const Sample*,
                                                             uint32_t) {
  return 0;
}
KELVRA_API KELVRA_WEAK uint32_t zutel_SensorFusion_setSensorData(SensorFusion*, const Sample*,
                                                                 int32_t, uint32_t) {
  return 0;
}
KELVRA_API KELVRA_WEAK uint32_t zutel_SensorFusion_calc(SensorFusion*) {
  return RESULT_UNSUPPORTED;
}
KELVRA_API KELVRA_WEAK uint32_t zutel_SensorFusion_outputRotationMatrix3x3(SensorFusion*,
                                                                           double* out) {
  for (int i = 0; i < 9; ++i) out[i] = (i % 4 == 0) ? 1.0 : 0.0;
  return RESULT_UNSUPPORTED;
}
KELVRA_API KELVRA_WEAK uint32_t zutel_SensorFusion_outputRotationAngle(SensorFusion*, double*,
                                                                       double*, double*) {
  return RESULT_UNSUPPORTED;
}
KELVRA_API KELVRA_WEAK uint32_t zutel_construct_SensorFusion2(SensorFusion2*, Env*) {
  return 0;
}
KELVRA_API KELVRA_WEAK uint32_t zutel_SensorFusion2_init(SensorFusion2*) {
  return 0;
}
KELVRA_API KELVRA_WEAK uint32_t zutel_destruct_SensorFusion2(SensorFusion2*) {
  return 0;
}
KELVRA_API KELVRA_WEAK uint32_t zutel_SensorFusion2_calc(SensorFusion2*, int32_t, const GyroRecord*,
                                                         const double*, const double*, int32_t,
                                                         const Sample*) {
  return 0;
}
KELVRA_API KELVRA_WEAK uint32_t zutel_SensorFusion2_outputR(SensorFusion2*, Rot3DR*) {
  return 0;
}
KELVRA_API KELVRA_WEAK uint32_t zutel_construct_Rot3DOpt2(Rot3DOpt2*, Env*) {
  return 0;
}
KELVRA_API KELVRA_WEAK uint32_t zutel_Rot3DOpt2_init(Rot3DOpt2*) {
  return 0;
}
KELVRA_API KELVRA_WEAK uint32_t zutel_destruct_Rot3DOpt2(Rot3DOpt2*) {
  return 0;
}
KELVRA_API KELVRA_WEAK uint32_t zutel_Rot3DOpt2_add(Rot3DOpt2*, const double*, const double*,
                                                    double) {
  return 0;
}
KELVRA_API KELVRA_WEAK uint32_t zutel_Rot3DOpt2_calc(Rot3DOpt2*) {
  return 0;
}
KELVRA_API KELVRA_WEAK uint32_t zutel_Rot3DOpt2_outputR(Rot3DOpt2*, Rot3DR*) {
  return 0;
}
}
