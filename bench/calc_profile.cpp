// Cycles of the benchmark recording for an instruction-count profile, not a
// benchmark: run it under callgrind (scripts/profile.sh) to see where one
// calculation spends its instructions.
//
// Usage: calc_profile MODE LOAD CYCLES [WORLD]   (LOAD 0 realistic, 1 worst case,
//        2 the bundled recording in 20 ms calculations;
//        WORLD 1: the world-orientation filter on, its matrix read each cycle;
//        WORLD 2: the world filter alone, its quaternion read each cycle)
// After the warm-up the counts are zeroed (when valgrind's header is at hand
// and the program runs under callgrind), so that only the CYCLES measured
// calculations are counted.
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "api/kelvra_sensor_fusion.h"
#include "bench/motion.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_ZERO_STATS
#endif

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    fprintf(stderr, "usage: %s MODE LOAD CYCLES [WORLD]\n", argv[0]);
    return 2;
  }
  const uint32_t mode = static_cast<uint32_t>(atoi(argv[1]));
  const int loadIndex = atoi(argv[2]);
  const int cycles = atoi(argv[3]);
  const uint32_t world = argc == 5 ? static_cast<uint32_t>(atoi(argv[4])) : 0u;
  kelvra::bench::Recording recording =
      loadIndex == 2   ? kelvra::bench::Recording(kelvra::bench::bundledRecording())
      : loadIndex == 0 ? kelvra::bench::Recording(kelvra::bench::kRealisticLoad)
                       : kelvra::bench::Recording(kelvra::bench::kWorstLoad);
  if (recording.cyclesPerLap() == 0) {
    fprintf(stderr, "%s: %s not found\n", argv[0], kelvra::bench::kBundledFile);
    return 2;
  }
  std::vector<uint64_t> buffer(KELVRA_BUFFER_SIZE / 8 + 1);
  KelvraHandle handle = nullptr;
  kelvra_SensorFusion_initialize(&handle, buffer.data(), KELVRA_BUFFER_SIZE);
  kelvra_SensorFusion_setMode(&handle, mode);
  if (world != 0u) kelvra_SensorFusion_setWorldOrientation(&handle, world);
  double m[9], q[5];
  double checksum = 0.0;
  for (int i = 0; i < 300 + cycles; ++i) {
    if (i == 300) CALLGRIND_ZERO_STATS;
    const kelvra::bench::Cycle& c = recording.next();
    for (uint32_t kind = 0; kind < SENSOR_KIND_COUNT; ++kind) {
      kelvra_SensorFusion_setSensorData(&handle, c.batch[kind].data(),
                                        static_cast<int32_t>(c.batch[kind].size()), kind);
    }
    kelvra_SensorFusion_calc(&handle);
    if (world == KELVRA_WORLD_ONLY) {
      kelvra_SensorFusion_outputWorldQuaternion(&handle, q);
      checksum += q[3];
      continue;
    }
    kelvra_SensorFusion_outputRotationMatrix3x3(&handle, 0, m);
    checksum += m[0] + m[4] + m[8];
    if (world != 0u) {
      kelvra_SensorFusion_outputWorldRotationMatrix3x3(&handle, m);
      checksum += m[0] + m[4] + m[8];
    }
  }
  kelvra_SensorFusion_finalize(&handle);
  printf("mode %u, %d cycles, checksum %.17g\n", mode, cycles, checksum);
  return 0;
}
