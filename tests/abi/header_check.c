/* The public header is plain C: this file compiles with -std=c11 -pedantic
 * and uses the interface the way a C caller would. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "api/kelvra_sensor_fusion.h"

int main(void) {
  KelvraHandle handle = NULL;
  void* buffer;
  Sample s;
  double m[9];
  KelvraResult r;
  if (strcmp(kelvra_SensorFusion_getVersion(), "Kelvra Sensor Fusion Ver.1.0.0 2013/04/09") != 0) {
    fprintf(stderr, "version text\n");
    return 1;
  }
  if (kelvra_SensorFusion_getVersion() != _kelvra_sensor_fusion_version) return 1;
  if (kelvra_SensorFusion_getBufferSize() != KELVRA_BUFFER_SIZE) return 1;
  buffer = malloc((size_t)kelvra_SensorFusion_getBufferSize());
  if (buffer == NULL) return 1;
  r = kelvra_SensorFusion_initialize(&handle, buffer, kelvra_SensorFusion_getBufferSize());
  if (r != RESULT_OK || handle != buffer) return 1;
  memset(&s, 0, sizeof s);
  s.timeStamp = 1000;
  s.values[1] = -9.81;
  if (kelvra_SensorFusion_setSensorData(&handle, &s, 1, SENSOR_KIND_ACCELEROMETER) != RESULT_OK)
    return 1;
  if (kelvra_SensorFusion_calc(&handle) != RESULT_OK) return 1;
  if (kelvra_SensorFusion_outputRotationMatrix3x3(&handle, 1, m) != RESULT_OK) return 1;
  if (kelvra_SensorFusion_finalize(&handle) != RESULT_OK || handle != NULL) return 1;
  free(buffer);
  printf("C header check: ok\n");
  return 0;
}
