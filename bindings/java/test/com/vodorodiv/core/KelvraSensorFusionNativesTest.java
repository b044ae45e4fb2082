package com.vodorodiv.core;

import static com.vodorodiv.core.KelvraSensorFusion.*;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertDoesNotThrow;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.function.IntSupplier;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;

/** The natives one by one, with what they do to the native context and the Java arrays. */
class KelvraSensorFusionNativesTest {
  private static final int BUFFER_SIZE = 110992;
  private static final long SENTINEL_BITS = 0xFFF4_0000_DEAD_BEEFL;
  private static final double[] IDENTITY = {1, 0, 0, 0, 1, 0, 0, 0, 1};

  /** A sample class of its own: the natives accept any class with the two fields. */
  static final class OtherSample {
    long mTimeStamp;
    double[] mValues;

    OtherSample(long timeStamp, double... values) {
      mTimeStamp = timeStamp;
      mValues = values;
    }
  }

  /** A class without the mValues field. */
  static final class NoValues { long mTimeStamp = 7; }

  private final List<Long> contexts = new ArrayList<>();

  @AfterEach
  void deleteContexts() {
    for (long ctx : contexts) deleteNativeObject(ctx);
  }

  private long created() {
    long ctx = createNativeObject();
    assertNotEquals(0, ctx, "createNativeObject");
    contexts.add(ctx);
    return ctx;
  }

  private long initialised() {
    long ctx = created();
    assertEquals(RESULT_OK, initialize(ctx), "initialize");
    return ctx;
  }

  private static KelvraSample sample(long timeStamp, double x, double y, double z) {
    return new KelvraSample(timeStamp, x, y, z);
  }

  private static KelvraSample withValues(long timeStamp, double[] values) {
    KelvraSample s = new KelvraSample();
    s.mTimeStamp = timeStamp;
    s.mValues = values;
    return s;
  }

  private static double[] sentinels(int n) {
    double[] out = new double[n];
    for (int i = 0; i < n; ++i) out[i] = Double.longBitsToDouble(SENTINEL_BITS);
    return out;
  }

  private static void assertUntouched(double[] out, String what) {
    for (int i = 0; i < out.length; ++i) {
      assertEquals(SENTINEL_BITS, Double.doubleToRawLongBits(out[i]), what + ", element " + i);
    }
  }

  /** Equal as numbers, element by element (0.0 and -0.0 alike). */
  private static void assertValues(double[] expected, double[] actual, String what) {
    assertEquals(expected.length, actual.length, what + ": length");
    for (int i = 0; i < expected.length; ++i) {
      assertTrue(expected[i] == actual[i], what + ": element " + i + " is " + actual[i]);
    }
  }

  private static double[] matrix(long ctx, int kind) {
    double[] out = new double[MATRIX_ELEMENTS];
    assertEquals(RESULT_OK, outputRotationMatrix3x3(ctx, kind, out), "matrix kind " + kind);
    return out;
  }

  /** Mode 4: calc, then the matrix of the newest rotation-vector sample delivered. */
  private static double[] rotationVectorMatrix(long ctx) {
    assertEquals(RESULT_OK, calc(ctx));
    return matrix(ctx, OUTPUT_ALTERNATE);
  }

  @Test
  void versionText() {
    assertEquals("Kelvra Sensor Fusion Ver.1.0.0 2013/04/09", nativeGetVersion());
    assertEquals(nativeGetVersion(), KelvraSensorFusion.version());
  }

  @Test
  void contextZeroIsRefusedByEveryMethod() {
    KelvraSample s = sample(1, 0, 0, 1);
    Map<String, IntSupplier> calls = new LinkedHashMap<>();
    calls.put("initialize", () -> initialize(0));
    calls.put("finish", () -> finish(0));
    calls.put("setMode", () -> setMode(0, MODE_ALL_SENSORS));
    calls.put("setAppState", () -> setAppState(0, APP_STATE_NORMAL));
    calls.put("setRotation", () -> setRotation(0, ROTATION_1));
    calls.put("setSensorReliability", () -> setSensorReliability(0, 16, SENSOR_ACCELEROMETER));
    calls.put("setOffsetMode", () -> setOffsetMode(0, OFFSET_MODE_TRACKING));
    calls.put("setOffset", () -> setOffset(0, s, SENSOR_GYROSCOPE));
    calls.put("setSensorData", () -> setSensorData(0, new Object[] {s}, SENSOR_GYROSCOPE));
    calls.put("calc", () -> calc(0));
    calls.put("outputRotationMatrix3x3", () -> outputRotationMatrix3x3(0, 0, new double[9]));
    calls.put("outputRotationAngle", () -> outputRotationAngle(0, new double[3]));
    calls.forEach(
        (name, call) -> assertEquals(RESULT_BAD_ARGUMENT, call.getAsInt(), name + " with 0"));
    assertDoesNotThrow(() -> deleteNativeObject(0));
  }

  @Test
  void contextLifecycle() {
    long ctx = created();
    assertEquals(0, NativeProbe.bufferAddress(ctx), "fresh: no buffer");
    assertEquals(0, NativeProbe.bufferSize(ctx));
    assertEquals(0, NativeProbe.handleValue(ctx), "fresh: empty handle");
    assertEquals(RESULT_BAD_STATE, calc(ctx), "empty handle");

    assertEquals(RESULT_OK, initialize(ctx));
    assertNotEquals(0, NativeProbe.bufferAddress(ctx));
    assertEquals(BUFFER_SIZE, NativeProbe.bufferSize(ctx));
    assertEquals(NativeProbe.bufferAddress(ctx), NativeProbe.handleValue(ctx), "handle = buffer");

    assertEquals(RESULT_OK, finish(ctx));
    assertEquals(0, NativeProbe.bufferAddress(ctx), "finish releases the buffer");
    assertEquals(0, NativeProbe.bufferSize(ctx));
    assertEquals(0, NativeProbe.handleValue(ctx));

    // finish on the empty handle: the finalisation fails, nothing else happens.
    assertEquals(RESULT_BAD_STATE, finish(ctx));
    assertEquals(0, NativeProbe.bufferAddress(ctx));
    assertEquals(RESULT_BAD_STATE, setMode(ctx, MODE_ROTATION_VECTOR));

    // The context can be initialised again after finish.
    assertEquals(RESULT_OK, initialize(ctx));
    assertEquals(NativeProbe.bufferAddress(ctx), NativeProbe.handleValue(ctx));
  }

  @Test
  void secondInitializeOnARunningInstanceIsRefused() {
    long ctx = initialised();
    assertEquals(RESULT_OK, setRotation(ctx, ROTATION_3));
    long buffer = NativeProbe.bufferAddress(ctx);

    assertEquals(RESULT_BAD_STATE, initialize(ctx));
    assertEquals(buffer, NativeProbe.bufferAddress(ctx), "same buffer");
    assertEquals(buffer, NativeProbe.handleValue(ctx), "same instance");
    // A fresh initialisation would have reset the rotation to 1 (identity remap).
    assertValues(
        new double[] {-1, 0, 0, 0, -1, 0, 0, 0, 1}, matrix(ctx, OUTPUT_IDENTITY), "rotation 3");
  }

  @Test
  void leftoverOfAFailedInitialisation() {
    // finish releases the buffer although the finalisation fails.
    long ctx = initialised();
    assertEquals(RESULT_OK, NativeProbe.finalizeHandle(ctx));
    assertEquals(0, NativeProbe.handleValue(ctx), "handle empty, buffer still held");
    assertNotEquals(0, NativeProbe.bufferAddress(ctx));
    assertEquals(RESULT_BAD_STATE, finish(ctx));
    assertEquals(0, NativeProbe.bufferAddress(ctx));
    assertEquals(0, NativeProbe.bufferSize(ctx));

    // initialize releases the old buffer and runs afresh.
    long again = initialised();
    assertEquals(RESULT_OK, NativeProbe.finalizeHandle(again));
    assertEquals(RESULT_OK, initialize(again));
    assertEquals(NativeProbe.bufferAddress(again), NativeProbe.handleValue(again));
    assertEquals(BUFFER_SIZE, NativeProbe.bufferSize(again));
    assertValues(IDENTITY, matrix(again, OUTPUT_ORIENTATION), "fresh instance");
  }

  @Test
  void deleteReleasesWhatTheContextStillHolds() {
    final int n = 200;
    // One round before measuring, so that the JIT and the JVM's own native
    // arenas have grown to their working size: their allocations, on other
    // threads, land in the same malloc statistics.
    for (int i = 0; i < n / 4; ++i) {
      long warm = createNativeObject();
      assertEquals(RESULT_OK, initialize(warm));
      deleteNativeObject(warm);
    }
    // A leak of the instances' blocks or the buffers leaves over 22 MB (n
    // buffers of BUFFER_SIZE bytes) in every round; the JVM's own native
    // allocations on its other threads meanwhile come and go, and on a loaded
    // machine one round may catch a burst of them: the best of three rounds
    // is taken.
    String rounds = "";
    for (int round = 0; round < 3; ++round) {
      long[] leftAndHeld = createAndDelete(n);
      if (leftAndHeld[0] < (long) n * BUFFER_SIZE / 2) return;
      rounds += " left " + leftAndHeld[0] + " of " + leftAndHeld[1] + " bytes;";
    }
    fail("every round:" + rounds);
  }

  /** Creates n contexts (every other one with its handle finished), deletes
   *  them all, and returns the heap left in use and the heap they held. */
  private static long[] createAndDelete(int n) {
    long[] held = new long[n];
    long before = NativeProbe.heapInUse();
    for (int i = 0; i < n; ++i) {
      held[i] = createNativeObject();
      assertEquals(RESULT_OK, initialize(held[i]));
      // Every other one as a failed initialisation leaves it: buffer, empty handle.
      if (i % 2 == 1) assertEquals(RESULT_OK, NativeProbe.finalizeHandle(held[i]));
    }
    long holding = NativeProbe.heapInUse() - before;
    // Calibrates the measurement: the live contexts are visible on the heap.
    assertTrue(holding >= (long) n * BUFFER_SIZE, "held " + holding + " bytes");
    for (long ctx : held) deleteNativeObject(ctx); // none of them finished
    return new long[] {NativeProbe.heapInUse() - before, holding};
  }

  @Test
  void negativeIntsAreOutOfRange() {
    long ctx = initialised();
    KelvraSample s = sample(1, 0.1, 0.2, 0.3);
    Map<String, IntSupplier> calls = new LinkedHashMap<>();
    calls.put("setMode -1", () -> setMode(ctx, -1));
    calls.put("setMode 5", () -> setMode(ctx, 5));
    calls.put("setAppState -1", () -> setAppState(ctx, -1));
    calls.put("setRotation -1", () -> setRotation(ctx, -1));
    calls.put("setOffsetMode -1", () -> setOffsetMode(ctx, -1));
    calls.put("setSensorReliability kind -1", () -> setSensorReliability(ctx, 16, -1));
    calls.put("setOffset kind -1", () -> setOffset(ctx, s, -1));
    calls.put("setSensorData kind -1", () -> setSensorData(ctx, new Object[] {s}, -1));
    calls.forEach((name, call) -> assertEquals(RESULT_BAD_ARGUMENT, call.getAsInt(), name));

    // mode -1 was refused: still mode 4, where angles are not available.
    assertEquals(RESULT_BAD_STATE, outputRotationAngle(ctx, new double[3]));
    // An output kind of -1 is above 3: the remap matrix itself, not an error.
    assertValues(IDENTITY, matrix(ctx, -1), "kind -1");
  }

  @Test
  void onlyTheFirstThreeValuesAreRead() {
    long ctx = initialised();
    Object[] batch = {withValues(-5, new double[] {0.25, -0.5, 0.125, 99, 98}),
        new OtherSample(6, 1, 2, 3, 4, 5)};
    assertEquals(RESULT_OK, setSensorData(ctx, batch, SENSOR_ROTATION_VECTOR));
    double[] values = new double[3];
    assertEquals(-5, NativeProbe.staging(ctx, 0, values));
    assertArrayEquals(new double[] {0.25, -0.5, 0.125}, values);
    assertEquals(6, NativeProbe.staging(ctx, 1, values), "any class with the two fields");
    assertArrayEquals(new double[] {1, 2, 3}, values);

    // The same reading with exactly three values gives the same result.
    double[] fromFive = rotationVectorMatrix(ctx);
    assertEquals(
        RESULT_OK, setSensorData(ctx, new Object[] {sample(6, 1, 2, 3)}, SENSOR_ROTATION_VECTOR));
    assertArrayEquals(fromFive, rotationVectorMatrix(ctx));

    assertEquals(RESULT_OK,
        setOffset(ctx, withValues(0, new double[] {0, 0, 0, 1, 1}), SENSOR_GYROSCOPE),
        "offset with five values");
  }

  @Test
  void emptyArrayEmptiesTheBatch() {
    long ctx = initialised();
    assertEquals(RESULT_OK, calc(ctx)); // the first calculation only takes the reference sample
    Object[] turning = {sample(10_000_000, 0, 0, 1), sample(20_000_000, 0, 0, 1)};
    assertEquals(RESULT_OK, setSensorData(ctx, turning, SENSOR_GYROSCOPE));
    assertEquals(RESULT_OK, calc(ctx));
    double[] turned = matrix(ctx, OUTPUT_ORIENTATION);
    assertNotEquals(IDENTITY[1], turned[1], "the batch turned the gyroscope matrix");

    assertEquals(RESULT_OK, setSensorData(ctx, new Object[0], SENSOR_GYROSCOPE));
    assertEquals(RESULT_OK, calc(ctx));
    // An empty batch integrates nothing; the old batch would have turned it again.
    assertArrayEquals(turned, matrix(ctx, OUTPUT_ORIENTATION));
  }

  @Test
  void nonFiniteAndOutOfRangeValuesAreRefusedAndTheBatchStays() {
    long ctx = initialised();
    KelvraSample[] good = {sample(1, 0.1, 0.2, 0.3), sample(2, 0.1, 0.2, 0.3)};
    assertEquals(RESULT_OK, setSensorData(ctx, good, SENSOR_ROTATION_VECTOR));
    assertEquals(RESULT_OK, calc(ctx));
    double[] kept = rotationVectorMatrix(ctx);
    double[] bad = {Double.NaN, Double.POSITIVE_INFINITY, Double.NEGATIVE_INFINITY,
        Math.nextUp(KelvraSensorFusion.MAX_SAMPLE_VALUE), 1e308};
    for (double v : bad) {
      KelvraSample[] batch = {sample(3, 0.1, 0.2, 0.3), sample(4, 0.1, v, 0.3)};
      assertEquals(RESULT_BAD_ARGUMENT, setSensorData(ctx, batch, SENSOR_ROTATION_VECTOR), "" + v);
      assertEquals(RESULT_BAD_ARGUMENT, setOffset(ctx, sample(0, v, 0, 0), SENSOR_GYROSCOPE),
          "offset " + v);
      assertEquals(RESULT_OK, calc(ctx));
      assertArrayEquals(kept, rotationVectorMatrix(ctx), "the batch before stays: " + v);
    }
    KelvraSample[] atBound = {sample(5, -KelvraSensorFusion.MAX_SAMPLE_VALUE, 0, 0)};
    assertEquals(RESULT_OK, setSensorData(ctx, atBound, SENSOR_GYROSCOPE));
  }

  @Test
  void batchLimitIsCheckedBeforeAnythingIsRead() {
    long ctx = initialised();
    KelvraSample[] full = new KelvraSample[MAX_BATCH];
    for (int i = 0; i < full.length; ++i) full[i] = sample(i, 0.001 * i, 0, 0);
    assertEquals(RESULT_OK, setSensorData(ctx, full, SENSOR_ROTATION_VECTOR), "512");
    double[] lastOfFull = rotationVectorMatrix(ctx);

    // 513 elements whose first one would raise NoSuchFieldError if it were read.
    Object[] tooMany = new Object[MAX_BATCH + 1];
    tooMany[0] = new NoValues();
    for (int i = 1; i < tooMany.length; ++i) tooMany[i] = sample(1000 + i, 0.3, 0.3, 0.3);
    assertEquals(RESULT_BAD_ARGUMENT, setSensorData(ctx, tooMany, SENSOR_ROTATION_VECTOR), "513");
    double[] values = new double[3];
    assertEquals(0, NativeProbe.staging(ctx, 0, values), "nothing staged");
    assertArrayEquals(lastOfFull, rotationVectorMatrix(ctx), "the 512 batch stays");
  }

  @Test
  void rejectedBatchesLeaveThePreviousBatch() {
    long ctx = initialised();
    assertEquals(RESULT_OK,
        setSensorData(ctx, new Object[] {sample(1, 0.1, 0.2, 0.3)}, SENSOR_ROTATION_VECTOR));
    double[] previous = rotationVectorMatrix(ctx);

    KelvraSample good = sample(2, 0.3, -0.2, 0.1);
    Map<String, Object[]> rejected = new LinkedHashMap<>();
    rejected.put("null array", null);
    rejected.put("null element", new Object[] {good, null});
    rejected.put("null mValues", new Object[] {good, withValues(3, null)});
    rejected.put("two values", new Object[] {good, withValues(3, new double[] {0.1, 0.2})});
    rejected.put("empty values", new Object[] {withValues(3, new double[0]), good});
    for (Map.Entry<String, Object[]> c : rejected.entrySet()) {
      assertEquals(RESULT_BAD_ARGUMENT, setSensorData(ctx, c.getValue(), SENSOR_ROTATION_VECTOR),
          c.getKey());
      assertArrayEquals(previous, rotationVectorMatrix(ctx), c.getKey() + ": batch unchanged");
    }

    // A class without the fields: NoSuchFieldError stays pending for the caller.
    assertThrows(NoSuchFieldError.class,
        () -> setSensorData(ctx, new Object[] {good, new NoValues()}, SENSOR_ROTATION_VECTOR));
    assertArrayEquals(previous, rotationVectorMatrix(ctx), "no fields: batch unchanged");

    // The control: the good sample alone does change the matrix.
    assertEquals(RESULT_OK, setSensorData(ctx, new Object[] {good}, SENSOR_ROTATION_VECTOR));
    assertNotEquals(previous[1], rotationVectorMatrix(ctx)[1]);
  }

  @Test
  void rejectedOffsetsLeaveThePreviousOffset() {
    long ctx = initialised();
    assertEquals(RESULT_OK, setOffset(ctx, sample(0, 0, 0, 1), SENSOR_GYROSCOPE));
    assertEquals(RESULT_BAD_ARGUMENT, setOffset(ctx, null, SENSOR_GYROSCOPE), "null");
    assertEquals(
        RESULT_BAD_ARGUMENT, setOffset(ctx, withValues(0, null), SENSOR_GYROSCOPE), "null mValues");
    assertEquals(RESULT_BAD_ARGUMENT,
        setOffset(ctx, withValues(0, new double[] {5, 5}), SENSOR_GYROSCOPE), "two values");
    assertThrows(NoSuchFieldError.class, () -> setOffset(ctx, new NoValues(), SENSOR_GYROSCOPE));

    // Readings equal to the offset (0, 0, 1) do not turn the gyroscope matrix.
    Object[] first = {sample(0, 0, 0, 1)};
    Object[] turning = {sample(10_000_000, 0, 0, 1), sample(20_000_000, 0, 0, 1)};
    assertEquals(RESULT_OK, setSensorData(ctx, first, SENSOR_GYROSCOPE));
    assertEquals(RESULT_OK, calc(ctx));
    assertEquals(RESULT_OK, setSensorData(ctx, turning, SENSOR_GYROSCOPE));
    assertEquals(RESULT_OK, calc(ctx));
    assertValues(IDENTITY, matrix(ctx, OUTPUT_ORIENTATION), "no turn");
  }

  @Test
  void outArraysThatCannotHoldTheOutput() {
    long ctx = initialised();
    assertEquals(RESULT_BAD_ARGUMENT, outputRotationMatrix3x3(ctx, OUTPUT_IDENTITY, null));
    double[] eight = sentinels(8);
    assertEquals(RESULT_BAD_ARGUMENT, outputRotationMatrix3x3(ctx, OUTPUT_IDENTITY, eight));
    assertUntouched(eight, "matrix into eight elements");

    assertEquals(RESULT_BAD_ARGUMENT, outputRotationAngle(ctx, null));
    double[] two = sentinels(2);
    // BAD_ARGUMENT, not the BAD_STATE of mode 4: the array is checked first.
    assertEquals(RESULT_BAD_ARGUMENT, outputRotationAngle(ctx, two));
    assertUntouched(two, "angles into two elements");

    // A longer array receives elements 0 to 8; the rest stays.
    double[] ten = sentinels(10);
    assertEquals(RESULT_OK, outputRotationMatrix3x3(ctx, OUTPUT_IDENTITY, ten));
    for (int i = 0; i < 9; ++i) assertEquals(IDENTITY[i], ten[i], "element " + i);
    assertEquals(SENTINEL_BITS, Double.doubleToRawLongBits(ten[9]), "element 9");
  }

  @Test
  void failedOutputLeavesOutUntouched() {
    long ctx = initialised();
    double[] angles = sentinels(3);
    assertEquals(RESULT_BAD_STATE, outputRotationAngle(ctx, angles), "angles in mode 4");
    assertUntouched(angles, "angles in mode 4");
    assertEquals(RESULT_OK, finish(ctx));
    double[] m = sentinels(9);
    assertEquals(RESULT_BAD_STATE, outputRotationMatrix3x3(ctx, OUTPUT_TILT, m), "after finish");
    assertUntouched(m, "matrix after finish");
  }

  @Test
  void failingGetDoubleArrayElements() {
    long ctx = initialised();
    int injected = NativeProbe.stopFailing();
    assertTrue(NativeProbe.failGetDoubleArrayElementsAfter(0), "interception installed");
    double[] out = sentinels(9);
    assertThrows(OutOfMemoryError.class, () -> outputRotationMatrix3x3(ctx, OUTPUT_IDENTITY, out));
    assertUntouched(out, "matrix");

    assertEquals(RESULT_OK,
        setSensorData(ctx, new Object[] {sample(1, 0.1, 0.2, 0.3)}, SENSOR_ROTATION_VECTOR));
    double[] previous = rotationVectorMatrix(ctx);
    Object[] batch = {sample(2, 0.3, 0.2, 0.1), sample(3, 0.2, 0.3, 0.1), sample(4, 0, 0, 0)};
    NativeProbe.failGetDoubleArrayElementsAfter(1); // the second element fails
    assertThrows(OutOfMemoryError.class, () -> setSensorData(ctx, batch, SENSOR_ROTATION_VECTOR));
    assertArrayEquals(previous, rotationVectorMatrix(ctx), "batch unchanged");

    NativeProbe.failGetDoubleArrayElementsAfter(0);
    assertThrows(
        OutOfMemoryError.class, () -> setOffset(ctx, sample(0, 1, 1, 1), SENSOR_GYROSCOPE));
    assertEquals(3, NativeProbe.stopFailing() - injected, "three failures injected");

    // Without failures the same calls work again.
    assertEquals(RESULT_OK, setSensorData(ctx, batch, SENSOR_ROTATION_VECTOR));
    assertValues(IDENTITY, matrix(ctx, OUTPUT_IDENTITY), "identity");
  }

  /** The magnetic offset: refused while the world filter is off, kept as given, checked. */
  @Test
  void magneticOffsetRoundTrip() {
    long ctx = initialised();
    double[] out = sentinels(MAGNETIC_OFFSET_ELEMENTS);
    double[] given = {12.5, -30.0, 4.25, 1.5};
    assertEquals(RESULT_BAD_STATE, setMagneticOffset(ctx, given), "set while off");
    assertEquals(RESULT_BAD_STATE, outputMagneticOffset(ctx, out), "output while off");
    assertEquals(RESULT_OK, setWorldOrientation(ctx, 1));
    assertEquals(RESULT_BAD_STATE, outputMagneticOffset(ctx, out), "before any field");
    assertUntouched(out, "offset before any field");
    assertEquals(RESULT_OK, setMagneticOffset(ctx, given));
    assertEquals(RESULT_OK, outputMagneticOffset(ctx, out));
    assertOffset(given, out, "the offset as given");

    double nan = Double.NaN;
    double[][] refused = {{nan, 0, 0, 1}, {0, 0, 0, 0}, {0, 0, 0, -1}, {0, 0, 0, 2001},
        {2001, 0, 0, 1}, {1500, 1500, 0, 1}, {0, Double.POSITIVE_INFINITY, 0, 1}, {0, 0, 0, nan}};
    for (double[] r : refused) {
      assertEquals(RESULT_BAD_ARGUMENT, setMagneticOffset(ctx, r), java.util.Arrays.toString(r));
    }
    assertEquals(RESULT_BAD_ARGUMENT, setMagneticOffset(ctx, new double[3]), "three elements");
    assertEquals(RESULT_BAD_ARGUMENT, setMagneticOffset(ctx, null), "null");
    double[] three = sentinels(3);
    assertEquals(RESULT_BAD_ARGUMENT, outputMagneticOffset(ctx, three), "into three elements");
    assertUntouched(three, "offset into three elements");
    assertEquals(RESULT_BAD_ARGUMENT, outputMagneticOffset(0, out), "no context");
    assertEquals(RESULT_OK, outputMagneticOffset(ctx, out));
    assertOffset(given, out, "unchanged by the refused values");
  }

  /** The offset exactly; its uncertainty is formed again from the variances (a root). */
  private static void assertOffset(double[] expected, double[] actual, String what) {
    for (int i = 0; i < 3; ++i) assertTrue(expected[i] == actual[i], what + ": element " + i);
    assertEquals(expected[3], actual[3], 1e-12 * expected[3], what + ": uncertainty");
  }
}
