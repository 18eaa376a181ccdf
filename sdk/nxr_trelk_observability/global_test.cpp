/*
 * Exercises the process-wide provider slot and the attribute map. The tests go from the slot
 * through a meter provider, a meter and a builder to an instrument, first with the default
 * provider and then with a recording one. They share the global slot, so a test that locks or
 * replaces it does so through a scoped guard; a guard left in place would change what later tests
 * read. Debug strings serve to tell which implementation was handed out.
 */
#include "nxr_trelk_observability/global.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>

#include "nxr_trelk_observability/noop.hpp"
#include "nxr_trelk_observability/testdata/recording.hpp"

namespace nxr_trelk_observability {
namespace {

using attributes::AttributeValue;
using attributes::Attributes;

TEST(TelemetryProvider, TheDefaultIsTheNoopProvider) {
  auto provider = global::get_telemetry_provider();
  ASSERT_TRUE(provider);
  EXPECT_EQ(base::debug_string(**provider), "TelemetryProvider { meter_provider: NoopMeterProvider }");
  auto meter = (*provider)->meter_provider()->get_meter("scope", nullptr);
  EXPECT_EQ(base::debug_string(meter), "Meter { instrument_provider: NoopMeter }");

  auto histogram = meter.create_histogram("h").set_units("s").set_description("d").build();
  EXPECT_EQ(base::debug_string(*histogram), "NoopHistogram");
  Attributes attributes;
  attributes.set("k", AttributeValue::I64(1));
  // Even rounds pass null attributes and odd rounds the map, so both forms are taken, with values
  // from 0 to 499.5.
  for (int i = 0; i < 1000; ++i) histogram->record(i * 0.5, i % 2 ? &attributes : nullptr, nullptr);

  auto up_down = meter.create_up_down_counter("u").build();
  auto monotonic = meter.create_monotonic_counter("m").build();
  up_down->add(-3, nullptr, nullptr);
  monotonic->add(3, &attributes, nullptr);
  EXPECT_EQ(base::debug_string(*up_down), "NoopUpDownCounter");
  EXPECT_EQ(base::debug_string(*monotonic), "NoopMonotonicCounter");

  // The callbacks of asynchronous instruments are dropped without a call.
  std::atomic<int> calls{0};
  // The three callbacks share this counter by reference, so a call of any one of them would show
  // in the single check below.
  auto gauge = meter.create_gauge("g", [&](const instruments::AsyncMeasure<double>&) { ++calls; }).build();
  auto async_up_down =
      meter.create_async_up_down_counter("a", [&](const instruments::AsyncMeasure<std::int64_t>&) { ++calls; }).build();
  auto async_monotonic =
      meter.create_async_monotonic_counter("b", [&](const instruments::AsyncMeasure<std::uint64_t>&) { ++calls; }).build();
  gauge->record(1.5, nullptr, nullptr);
  async_up_down->record(-1, nullptr, nullptr);
  async_monotonic->record(1, nullptr, nullptr);
  // Recording by hand and stopping must not run a callback either, which is why the count is
  // checked only after both.
  gauge->stop();
  EXPECT_EQ(calls.load(), 0);
  EXPECT_EQ(base::debug_string(*gauge), "NoopAsyncMeasurement(PhantomData<f64>)");
  EXPECT_EQ(base::debug_string(*async_up_down), "NoopAsyncMeasurement(PhantomData<i64>)");
  EXPECT_EQ(base::debug_string(*async_monotonic), "NoopAsyncMeasurement(PhantomData<u64>)");
}

TEST(TelemetryProvider, ReadersDoNotWaitForEachOther) {
  constexpr int kThreads = 8;
  // Holds the threads until all eight have arrived, so that their reads are likely to overlap.
  std::barrier start(kThreads);
  std::atomic<int> got{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      for (int n = 0; n < 200; ++n) {
        auto provider = global::get_telemetry_provider();
        // Leaving here skips the increment below, so a single failed read in any thread makes the
        // final count fall short of eight.
        if (!provider) return;
        (*provider)->meter_provider()->get_meter("scope", nullptr).create_histogram("h").build()->record(1, nullptr, nullptr);
      }
      // Reached only after 200 successful reads; got counts threads, not reads.
      ++got;
    });
  }
  // The threads use start and got by reference, so they must end before the count is read and
  // before these locals go.
  for (auto& t : threads) t.join();
  EXPECT_EQ(got.load(), kThreads);
}

TEST(TelemetryProvider, AWriterHoldingTheLockFailsTheReadAtOnce) {
  {
    // The inner block bounds the guard's life: the read inside it must fail, and the one after it
    // must succeed again.
    testdata::HeldWriteLock writer;
    auto provider = global::get_telemetry_provider();
    ASSERT_FALSE(provider);
    EXPECT_EQ(provider.error().message(), "GlobalTelemetryProviderError: Failed to get global TelemetryProvider");
    EXPECT_EQ(base::debug_string(provider.error()),
              "GlobalTelemetryProviderError { reason: \"Failed to get global TelemetryProvider\" }");
  }
  EXPECT_TRUE(global::get_telemetry_provider());
}

TEST(TelemetryProvider, AnInstalledProviderIsSeenUntilItsGuardGoes) {
  // The test keeps its own handle to the recording, so the results can still be read once the
  // installed provider is gone.
  auto recording = std::make_shared<testdata::Recording>();
  {
    testdata::ScopedTelemetryProvider installed(std::make_shared<testdata::RecordingMeterProvider>(recording));
    auto provider = global::get_telemetry_provider();
    ASSERT_TRUE(provider);
    auto histogram = (*provider)->meter_provider()->get_meter("scope", nullptr).create_histogram("h").set_units("s").build();
    histogram->record(2.5, nullptr, nullptr);
  }
  // One record and one instrument are expected, carrying the scope given to get_meter and the
  // units given to the builder.
  ASSERT_EQ(recording->records().size(), 1u);
  EXPECT_EQ(recording->records()[0].value, 2.5);
  ASSERT_EQ(recording->instruments().size(), 1u);
  EXPECT_EQ(recording->instruments()[0].scope, "scope");
  EXPECT_EQ(recording->instruments()[0].units, "s");
  // With the guard gone, the slot must hold the no-op provider again.
  EXPECT_EQ(base::debug_string(**global::get_telemetry_provider()), "TelemetryProvider { meter_provider: NoopMeterProvider }");
}

TEST(Attributes, SetReplacesTheValueOfTheSameName) {
  Attributes attributes;
  attributes.set("rpc.method", AttributeValue::String("First"));
  // Same name as the line above, so the value is replaced and the size ends at 2, not 3.
  attributes.set(std::string("rpc.method"), AttributeValue::String("Second"));
  attributes.set("attempt", AttributeValue::I64(3));
  EXPECT_EQ(attributes.size(), 2u);
  ASSERT_NE(attributes.get("rpc.method"), nullptr);
  EXPECT_EQ(*attributes.get("rpc.method"), AttributeValue::String("Second"));
  EXPECT_EQ(attributes.get("missing"), nullptr);
  // The map is ordered by name, so "attempt" prints first although it was set last.
  EXPECT_EQ(base::debug_string(attributes), "Attributes { attrs: {\"attempt\": I64(3), \"rpc.method\": String(\"Second\")} }");
  EXPECT_EQ(base::debug_string(AttributeValue::F64(1.5)), "F64(1.5)");
  EXPECT_EQ(base::debug_string(AttributeValue::Bool(true)), "Bool(true)");
}

}  // namespace
}  // namespace nxr_trelk_observability
