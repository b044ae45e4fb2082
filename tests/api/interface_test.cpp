// The handle-based interface: initialisation, finalisation, setters, the
// empty-slot rule, rejected calls changing nothing, allocation failure.
#include <string.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "tests/api/api_fixture.h"
#include "tests/support/bits_compare.h"

namespace kelvra::test {
namespace {

TEST(InterfaceQueries, VersionAndBufferSize) {
  EXPECT_STREQ(kelvra_SensorFusion_getVersion(), "Kelvra Sensor Fusion Ver.1.0.0 2013/04/09");
  EXPECT_EQ(kelvra_SensorFusion_getVersion(), _kelvra_sensor_fusion_version);
  EXPECT_EQ(strlen(_kelvra_sensor_fusion_version), 41u);
  EXPECT_EQ(kelvra_SensorFusion_getBufferSize(), 110992);
}

TEST(WorkBufferLayout, RegionsInOrderAndInterfaceStateEndsTheBuffer) {
  EXPECT_EQ(kEngineOffset % 8, 0u);
  EXPECT_GE(kEngineOffset, sizeof(Env));
  EXPECT_LT(kEngineOffset, sizeof(Env) + 8);
  EXPECT_LE(kEngineOffset + sizeof(SensorFusion), kInterfaceOffset);
  EXPECT_EQ(kInterfaceOffset + sizeof(InterfaceState), 110992u);
  if (sizeof(void*) == 4) {
    // 32-bit links: sixteen nodes of six words and two links.
    EXPECT_EQ(sizeof(Env), 392u);
  }
}

struct InitCase {
  const char* name;
  bool nullBuffer;
  int32_t size;
  size_t misalign;
  KelvraResult expected;
};

/// Named by its name: without a printer GoogleTest prints the bytes of a
/// parameter, padding included, which memcheck reports as undefined.
void PrintTo(const InitCase& c, std::ostream* os) {
  *os << c.name;
}

class InitializeArguments : public ::testing::TestWithParam<InitCase> {};

TEST_P(InitializeArguments, ResultAndSlot) {
  const InitCase& c = GetParam();
  Heap::reset();
  AlignedBuffer buffer(KELVRA_BUFFER_SIZE + 16);
  void* start = c.nullBuffer ? nullptr : buffer.bytes() + c.misalign;
  // A slot holding a stale address is emptied before anything is checked.
  KelvraHandle handle = reinterpret_cast<KelvraHandle>(buffer.bytes() + 8);
  EXPECT_EQ(kelvra_SensorFusion_initialize(&handle, start, c.size), c.expected);
  if (c.expected == RESULT_OK) {
    EXPECT_EQ(handle, start);
    EXPECT_EQ(kelvra_SensorFusion_finalize(&handle), RESULT_OK);
  }
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(Heap::liveBlocks(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, InitializeArguments,
    ::testing::Values(InitCase{"exact_size", false, 110992, 0, RESULT_OK},
                      InitCase{"larger", false, 110992 + 16, 0, RESULT_OK},
                      InitCase{"one_byte_short", false, 110991, 0, RESULT_FAILURE},
                      InitCase{"negative_size", false, -1, 0, RESULT_FAILURE},
                      InitCase{"most_negative", false, INT32_MIN, 0, RESULT_FAILURE},
                      InitCase{"null_buffer", true, 110992, 0, RESULT_FAILURE},
                      InitCase{"misaligned_by_4", false, 110992, 4, RESULT_FAILURE},
                      InitCase{"misaligned_by_1", false, 110992, 1, RESULT_FAILURE}),
    [](const ::testing::TestParamInfo<InitCase>& i) { return std::string(i.param.name); });

TEST(Initialize, NullHandle) {
  AlignedBuffer buffer;
  EXPECT_EQ(kelvra_SensorFusion_initialize(nullptr, buffer.data(), KELVRA_BUFFER_SIZE),
            RESULT_BAD_ARGUMENT);
}

TEST(Initialize, GarbageBufferGivesTheDefaults) {
  Heap::reset();
  AlignedBuffer buffer;
  memset(buffer.data(), 0xA5, buffer.size());
  KelvraHandle handle = nullptr;
  ASSERT_EQ(kelvra_SensorFusion_initialize(&handle, buffer.data(), KELVRA_BUFFER_SIZE), RESULT_OK);
  const InterfaceState* s = WorkBuffer::state(buffer.data());
  EXPECT_EQ(s->mode, 4u);
  EXPECT_EQ(s->mode4CalcCount, 0u);
  EXPECT_EQ(s->rotation, 1u);
  const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int kind = 0; kind < 4; ++kind) {
    EXPECT_EQ(s->sampleCounts[kind], 0);
    ASSERT_NE(s->sampleArrays[kind], nullptr);
    const Sample zero = {};
    EXPECT_EQ(memcmp(&s->offsets[kind], &zero, sizeof zero), 0);
    EXPECT_EQ(memcmp(&s->previousSamples[kind], &zero, sizeof zero), 0);
    for (int i = 0; i < KELVRA_MAX_BATCH; ++i) {
      ASSERT_EQ(memcmp(&s->sampleArrays[kind][i], &zero, sizeof zero), 0);
    }
  }
  EXPECT_TRUE(sameBitsArray(s->gyroMatrix.m, identity, 9));
  EXPECT_TRUE(sameBitsArray(s->tiltMatrix.m, identity, 9));
  EXPECT_TRUE(sameBitsArray(s->reservedMatrix.m, identity, 9));
  EXPECT_TRUE(sameBitsArray(s->rotationVectorMatrix.m, identity, 9));
  for (uint32_t kind : {0u, 1u, 2u, 3u, 9u}) {
    double m[9];
    EXPECT_EQ(kelvra_SensorFusion_outputRotationMatrix3x3(&handle, kind, m), RESULT_OK);
    EXPECT_TRUE(sameBitsArray(m, identity, 9)) << "kind " << kind;
  }
  EXPECT_EQ(kelvra_SensorFusion_finalize(&handle), RESULT_OK);
  EXPECT_EQ(Heap::liveBlocks(), 0);
}

TEST(Initialize, EveryAllocationFailingInTurnLeavesNothingBehind) {
  // Count the allocations of a successful initialisation first.
  Heap::reset();
  long total;
  {
    AlignedBuffer buffer;
    KelvraHandle handle = nullptr;
    ASSERT_EQ(kelvra_SensorFusion_initialize(&handle, buffer.data(), KELVRA_BUFFER_SIZE),
              RESULT_OK);
    total = Heap::allocations();
    ASSERT_EQ(kelvra_SensorFusion_finalize(&handle), RESULT_OK);
  }
  ASSERT_GE(total, 4);
  for (long i = 0; i < total; ++i) {
    Heap::reset();
    Heap::failAt(i);
    AlignedBuffer buffer;
    KelvraHandle handle = nullptr;
    EXPECT_EQ(kelvra_SensorFusion_initialize(&handle, buffer.data(), KELVRA_BUFFER_SIZE),
              RESULT_OUT_OF_MEMORY)
        << "allocation " << i;
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(Heap::liveBlocks(), 0) << "allocation " << i << " failing leaks";
    // The slot is empty: finalize refuses it rather than releasing twice.
    EXPECT_EQ(kelvra_SensorFusion_finalize(&handle), RESULT_BAD_STATE);
  }
  Heap::reset();
}

TEST(Finalize, ClearsTheBufferAndEmptiesTheSlot) {
  Heap::reset();
  AlignedBuffer buffer(KELVRA_BUFFER_SIZE + 64);
  memset(buffer.data(), 0x5A, buffer.size());
  KelvraHandle handle = nullptr;
  ASSERT_EQ(kelvra_SensorFusion_initialize(&handle, buffer.data(), KELVRA_BUFFER_SIZE + 64),
            RESULT_OK);
  Sample s = sampleAt(5, 1, 2, 3);
  ASSERT_EQ(kelvra_SensorFusion_setSensorData(&handle, &s, 1, 0), RESULT_OK);
  ASSERT_EQ(kelvra_SensorFusion_finalize(&handle), RESULT_OK);
  EXPECT_EQ(handle, nullptr);
  for (size_t i = 0; i < KELVRA_BUFFER_SIZE; ++i) ASSERT_EQ(buffer.bytes()[i], 0) << "byte " << i;
  for (size_t i = KELVRA_BUFFER_SIZE; i < buffer.size(); ++i) {
    ASSERT_EQ(buffer.bytes()[i], 0x5A) << "bytes beyond the buffer size are never used";
  }
  EXPECT_EQ(Heap::liveBlocks(), 0);
  EXPECT_EQ(kelvra_SensorFusion_finalize(nullptr), RESULT_BAD_ARGUMENT);
}

// Every operation on an empty slot: argument checks first, then BAD_STATE, and
// nothing is read or written through the slot.
TEST(EmptySlot, ArgumentsFirstThenBadState) {
  KelvraHandle empty = nullptr;
  Sample s = sampleAt(0, 0, 0, 0);
  double m[9], h = 7, p = 8, r = 9;
  struct Op {
    const char* name;
    std::function<KelvraResult(KelvraHandle*)> valid, invalid;
  };
  const Op ops[] = {
      {"finalize", [](KelvraHandle* x) { return kelvra_SensorFusion_finalize(x); },
       [](KelvraHandle*) { return kelvra_SensorFusion_finalize(nullptr); }},
      {"setMode", [](KelvraHandle* x) { return kelvra_SensorFusion_setMode(x, 0); },
       [](KelvraHandle* x) { return kelvra_SensorFusion_setMode(x, 5); }},
      {"setAppState", [](KelvraHandle* x) { return kelvra_SensorFusion_setAppState(x, 1); },
       [](KelvraHandle* x) { return kelvra_SensorFusion_setAppState(x, 2); }},
      {"setRotation", [](KelvraHandle* x) { return kelvra_SensorFusion_setRotation(x, 0); },
       [](KelvraHandle* x) { return kelvra_SensorFusion_setRotation(x, 4); }},
      {"setSensorReliability",
       [](KelvraHandle* x) { return kelvra_SensorFusion_setSensorReliability(x, 3, 0); },
       [](KelvraHandle* x) { return kelvra_SensorFusion_setSensorReliability(x, 3, 4); }},
      {"setOffsetMode", [](KelvraHandle* x) { return kelvra_SensorFusion_setOffsetMode(x, 0); },
       [](KelvraHandle* x) { return kelvra_SensorFusion_setOffsetMode(x, 2); }},
      {"setOffset", [&](KelvraHandle* x) { return kelvra_SensorFusion_setOffset(x, &s, 0); },
       [](KelvraHandle* x) { return kelvra_SensorFusion_setOffset(x, nullptr, 0); }},
      {"setSensorData",
       [&](KelvraHandle* x) { return kelvra_SensorFusion_setSensorData(x, &s, 1, 0); },
       [&](KelvraHandle* x) { return kelvra_SensorFusion_setSensorData(x, &s, -1, 0); }},
      {"calc", [](KelvraHandle* x) { return kelvra_SensorFusion_calc(x); },
       [](KelvraHandle*) { return kelvra_SensorFusion_calc(nullptr); }},
      {"outputRotationMatrix3x3",
       [&](KelvraHandle* x) { return kelvra_SensorFusion_outputRotationMatrix3x3(x, 0, m); },
       [](KelvraHandle* x) { return kelvra_SensorFusion_outputRotationMatrix3x3(x, 0, nullptr); }},
      {"outputRotationAngle",
       [&](KelvraHandle* x) { return kelvra_SensorFusion_outputRotationAngle(x, &h, &p, &r); },
       [&](KelvraHandle* x) {
         return kelvra_SensorFusion_outputRotationAngle(x, &h, nullptr, &r);
       }},
  };
  for (const Op& op : ops) {
    EXPECT_EQ(op.valid(&empty), RESULT_BAD_STATE) << op.name;
    EXPECT_EQ(op.invalid(&empty), RESULT_BAD_ARGUMENT) << op.name;
    EXPECT_EQ(empty, nullptr) << op.name;
  }
  EXPECT_EQ(h, 7);
  EXPECT_EQ(p, 8);
  EXPECT_EQ(r, 9);
}

class InterfaceTest : public ApiTest {
 protected:
  /// The buffer and the four sample arrays, byte for byte.
  std::vector<unsigned char> snapshot() {
    std::vector<unsigned char> out(buffer_.bytes(), buffer_.bytes() + KELVRA_BUFFER_SIZE);
    for (Sample* array : state()->sampleArrays) {
      const unsigned char* p = reinterpret_cast<const unsigned char*>(array);
      out.insert(out.end(), p, p + KELVRA_MAX_BATCH * sizeof(Sample));
    }
    return out;
  }
};

// The value bound is tested on the bits (sign cleared, compared as an
// integer): a NaN with its sign bit set or with a payload, an infinity of
// either sign and the values just beyond the bound must fail it as they fail
// the comparisons; zero of either sign, subnormals and the bound itself pass.
TEST_F(InterfaceTest, ValueBoundHoldsForEveryKindOfDouble) {
  const double inf = std::numeric_limits<double>::infinity();
  const double bound = KELVRA_MAX_SAMPLE_VALUE;
  uint64_t payload = 0x7FF4000000000123u;  // a signalling NaN's bits, sign clear
  double nanPayload;
  memcpy(&nanPayload, &payload, sizeof nanPayload);
  const struct {
    const char* name;
    double value;
    KelvraResult want;
  } cases[] = {
      {"-NaN", -std::numeric_limits<double>::quiet_NaN(), RESULT_BAD_ARGUMENT},
      {"NaN with payload", nanPayload, RESULT_BAD_ARGUMENT},
      {"-inf", -inf, RESULT_BAD_ARGUMENT},
      {"+inf", inf, RESULT_BAD_ARGUMENT},
      {"largest double", std::numeric_limits<double>::max(), RESULT_BAD_ARGUMENT},
      {"just above the bound", std::nextafter(bound, inf), RESULT_BAD_ARGUMENT},
      {"just below minus the bound", -std::nextafter(bound, inf), RESULT_BAD_ARGUMENT},
      {"the bound", bound, RESULT_OK},
      {"minus the bound", -bound, RESULT_OK},
      {"-0", -0.0, RESULT_OK},
      {"largest subnormal", std::nextafter(std::numeric_limits<double>::min(), 0.0), RESULT_OK},
  };
  int64_t t = 1;
  for (const auto& c : cases) {
    for (int component = 0; component < 3; ++component) {
      Sample s = sampleAt(t++, 0.5, 0.5, 0.5);
      s.values[component] = c.value;
      EXPECT_EQ(deliver(1, {s}), c.want) << c.name << ", component " << component;
    }
  }
}

TEST_F(InterfaceTest, RejectedCallsChangeNothing) {
  std::vector<Sample> batch(513, sampleAt(1, 2, 3, 4));
  ASSERT_EQ(deliver(0, std::vector<Sample>(3, sampleAt(9, 9, 9, 9))), RESULT_OK);
  Sample offset = sampleAt(0, 1, 1, 1);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const double beyond = std::nextafter(KELVRA_MAX_SAMPLE_VALUE, inf);
  // One bad value in a full batch, first or newest sample, any component.
  auto badBatch = [&](int position, int component, double value) {
    std::vector<Sample> b(512, sampleAt(1, 2, 3, 4));
    b[static_cast<size_t>(position)].values[component] = value;
    return b;
  };
  auto badOffset = [](int component, double value) {
    Sample o = sampleAt(0, 0.5, 0.5, 0.5);
    o.values[component] = value;
    return o;
  };
  const std::vector<Sample> nanFirst = badBatch(0, 0, nan), infNewest = badBatch(511, 2, inf),
                            minusInf = badBatch(0, 1, -inf), tooLarge = badBatch(511, 1, beyond),
                            tooSmall = badBatch(0, 2, -beyond);
  const Sample offsetNan = badOffset(1, nan), offsetInf = badOffset(2, -inf),
               offsetLarge = badOffset(0, beyond);
  struct Rejected {
    const char* name;
    std::function<KelvraResult()> call;
  } const rejected[] = {
      {"mode 5", [&] { return kelvra_SensorFusion_setMode(&handle_, 5); }},
      {"mode -1", [&] { return kelvra_SensorFusion_setMode(&handle_, static_cast<uint32_t>(-1)); }},
      {"app state 2", [&] { return kelvra_SensorFusion_setAppState(&handle_, 2); }},
      {"rotation 4", [&] { return kelvra_SensorFusion_setRotation(&handle_, 4); }},
      {"reliability kind 4",
       [&] { return kelvra_SensorFusion_setSensorReliability(&handle_, 1, 4); }},
      {"offset mode 2", [&] { return kelvra_SensorFusion_setOffsetMode(&handle_, 2); }},
      {"offset kind 4", [&] { return kelvra_SensorFusion_setOffset(&handle_, &offset, 4); }},
      {"offset null", [&] { return kelvra_SensorFusion_setOffset(&handle_, nullptr, 0); }},
      {"data kind 4",
       [&] { return kelvra_SensorFusion_setSensorData(&handle_, batch.data(), 1, 4); }},
      {"data null", [&] { return kelvra_SensorFusion_setSensorData(&handle_, nullptr, 1, 0); }},
      {"data 513",
       [&] { return kelvra_SensorFusion_setSensorData(&handle_, batch.data(), 513, 0); }},
      {"data -1", [&] { return kelvra_SensorFusion_setSensorData(&handle_, batch.data(), -1, 0); }},
      {"data INT32_MIN",
       [&] { return kelvra_SensorFusion_setSensorData(&handle_, batch.data(), INT32_MIN, 1); }},
      {"null handle", [&] { return kelvra_SensorFusion_setRotation(nullptr, 0); }},
      {"data NaN first x",
       [&] { return kelvra_SensorFusion_setSensorData(&handle_, nanFirst.data(), 512, 0); }},
      {"data +inf newest z",
       [&] { return kelvra_SensorFusion_setSensorData(&handle_, infNewest.data(), 512, 1); }},
      {"data -inf first y",
       [&] { return kelvra_SensorFusion_setSensorData(&handle_, minusInf.data(), 512, 2); }},
      {"data beyond the bound",
       [&] { return kelvra_SensorFusion_setSensorData(&handle_, tooLarge.data(), 512, 3); }},
      {"data beyond minus the bound",
       [&] { return kelvra_SensorFusion_setSensorData(&handle_, tooSmall.data(), 512, 0); }},
      {"offset NaN", [&] { return kelvra_SensorFusion_setOffset(&handle_, &offsetNan, 0); }},
      {"offset -inf", [&] { return kelvra_SensorFusion_setOffset(&handle_, &offsetInf, 1); }},
      {"offset beyond the bound",
       [&] { return kelvra_SensorFusion_setOffset(&handle_, &offsetLarge, 2); }},
  };
  for (const Rejected& r : rejected) {
    std::vector<unsigned char> before = snapshot();
    EXPECT_EQ(r.call(), RESULT_BAD_ARGUMENT) << r.name;
    EXPECT_TRUE(before == snapshot()) << r.name << " changed the state";
  }
}

TEST_F(InterfaceTest, SettersStoreTheirValues) {
  EXPECT_EQ(kelvra_SensorFusion_setRotation(&handle_, 3), RESULT_OK);
  EXPECT_EQ(state()->rotation, 3u);
  EXPECT_EQ(kelvra_SensorFusion_setMode(&handle_, 4), RESULT_OK);
  EXPECT_EQ(state()->mode, 4u);
  EXPECT_EQ(kelvra_SensorFusion_setOffsetMode(&handle_, 0), RESULT_OK);
  EXPECT_EQ(kelvra_SensorFusion_setOffsetMode(&handle_, 1), RESULT_OK);
  EXPECT_EQ(kelvra_SensorFusion_setAppState(&handle_, 0), RESULT_OK);
  EXPECT_EQ(kelvra_SensorFusion_setSensorReliability(&handle_, -7, 3), RESULT_OK);
}

TEST_F(InterfaceTest, OffsetAndSamplesAreCopied) {
  Sample offset = sampleAt(11, 0.5, -0.25, 2);
  ASSERT_EQ(kelvra_SensorFusion_setOffset(&handle_, &offset, 0), RESULT_OK);
  Sample expected = offset;
  offset = sampleAt(0, 9, 9, 9);  // the caller reuses its memory at once
  EXPECT_EQ(memcmp(&state()->offsets[0], &expected, sizeof expected), 0);

  std::vector<Sample> batch;
  for (int i = 0; i < 512; ++i) batch.push_back(sampleAt(i, i, -i, 0.5 * i));
  ASSERT_EQ(deliver(2, batch), RESULT_OK);
  std::vector<Sample> copy = batch;
  for (Sample& s : batch) s = sampleAt(-1, -1, -1, -1);
  EXPECT_EQ(state()->sampleCounts[2], 512);
  EXPECT_EQ(memcmp(state()->sampleArrays[2], copy.data(), 512 * sizeof(Sample)), 0);

  // A shorter batch replaces the count; older samples beyond it stay in place.
  ASSERT_EQ(deliver(2, {sampleAt(7, 7, 7, 7)}), RESULT_OK);
  EXPECT_EQ(state()->sampleCounts[2], 1);
  EXPECT_EQ(state()->sampleArrays[2][1].timeStamp, 1);
  // Count 0 is valid and empties the batch.
  Sample one = sampleAt(0, 0, 0, 0);
  EXPECT_EQ(kelvra_SensorFusion_setSensorData(&handle_, &one, 0, 2), RESULT_OK);
  EXPECT_EQ(state()->sampleCounts[2], 0);
}

// Values up to the bound are readings like any other; a count covers only the
// samples checked, so a bad value beyond the count is not looked at.
TEST_F(InterfaceTest, ValuesUpToTheBoundAreAccepted) {
  const double bound = KELVRA_MAX_SAMPLE_VALUE;
  const double denormal = std::numeric_limits<double>::denorm_min();
  for (uint32_t kind = 0; kind < 4; ++kind) {
    std::vector<Sample> batch = {sampleAt(1, bound, -bound, denormal), sampleAt(2, -0.0, 0, bound)};
    EXPECT_EQ(deliver(kind, batch), RESULT_OK) << "kind " << kind;
    EXPECT_EQ(memcmp(state()->sampleArrays[kind], batch.data(), 2 * sizeof(Sample)), 0);
    Sample offset = sampleAt(3, -bound, bound, -denormal);
    EXPECT_EQ(kelvra_SensorFusion_setOffset(&handle_, &offset, kind), RESULT_OK);
    EXPECT_EQ(memcmp(&state()->offsets[kind], &offset, sizeof offset), 0);
  }
  std::vector<Sample> tail = {sampleAt(1, 1, 2, 3),
                              sampleAt(2, std::numeric_limits<double>::quiet_NaN(), 0, 0)};
  EXPECT_EQ(kelvra_SensorFusion_setSensorData(&handle_, tail.data(), 1, 0), RESULT_OK);
}

TEST(Handles, TwoInstancesAreIndependent) {
  Heap::reset();
  AlignedBuffer a, b;
  KelvraHandle ha = nullptr, hb = nullptr;
  ASSERT_EQ(kelvra_SensorFusion_initialize(&ha, a.data(), KELVRA_BUFFER_SIZE), RESULT_OK);
  ASSERT_EQ(kelvra_SensorFusion_initialize(&hb, b.data(), KELVRA_BUFFER_SIZE), RESULT_OK);
  ASSERT_EQ(kelvra_SensorFusion_setRotation(&ha, 0), RESULT_OK);
  EXPECT_EQ(WorkBuffer::state(b.data())->rotation, 1u);
  ASSERT_EQ(kelvra_SensorFusion_finalize(&ha), RESULT_OK);
  EXPECT_EQ(kelvra_SensorFusion_setRotation(&hb, 2), RESULT_OK);
  ASSERT_EQ(kelvra_SensorFusion_finalize(&hb), RESULT_OK);
  EXPECT_EQ(Heap::liveBlocks(), 0);
}

}  // namespace
}  // namespace kelvra::test
