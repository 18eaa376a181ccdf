/*
 * Checks the JSON writers by the exact text they append to a string: empty containers, nested
 * writers, escapes, special floats and timestamps. A second test covers a timestamp that the
 * chosen format can't express.
 */
#include "nxr_trelk_json/serialize.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace nxr_trelk_json::serialize {
namespace {

using nxr_trelk_types::Number;
using nxr_trelk_types::date_time::DateTime;
using nxr_trelk_types::date_time::TimestampFormat;

TEST(JsonWriter, ObjectsArraysAndScalars) {
  std::string empty;
  JsonObjectWriter(empty).finish();
  EXPECT_EQ(empty, "{}");
  std::string empty_array;
  JsonArrayWriter(empty_array).finish();
  EXPECT_EQ(empty_array, "[]");

  std::string out;
  JsonObjectWriter obj(out);
  obj.key("name").string("a \"b\"\n");
  obj.key("ok").boolean(true);
  auto list = obj.key("list").start_array();
  list.value().number(Number::pos_int(1));
  list.value().number(Number::neg_int(-3));
  list.value().number(Number::float_(1.5));
  list.finish();
  // The literal is split because a hex escape takes every hex digit after it: unsplit, the e of
  // "ey" would join \x1b.
  auto nested = obj.key("k\x1b" "ey").start_object();
  // JSON has no number for NaN or infinity, so these two are expected as quoted strings.
  nested.key("nan").number(Number::float_(std::nan("")));
  nested.key("inf").number(Number::float_(-INFINITY));
  nested.finish();
  ASSERT_TRUE(obj.key("when").date_time(DateTime::from_secs_and_nanos(1, 500'000'000), TimestampFormat::EpochSeconds));
  ASSERT_TRUE(obj.key("iso").date_time(DateTime::from_secs(0), TimestampFormat::DateTime));
  obj.finish();
  EXPECT_EQ(out,
            "{\"name\":\"a \\\"b\\\"\\n\",\"ok\":true,\"list\":[1,-3,1.5],\"k\\u001bey\":{\"nan\":\"NaN\","
            "\"inf\":\"-Infinity\"},\"when\":1.5,\"iso\":\"1970-01-01T00:00:00Z\"}");
}

TEST(JsonWriter, AnUnformattableTimestampWritesNothing) {
  std::string out;
  JsonValueWriter v(out);
  // This is the first second of year 10000, one past 9999-12-31T23:59:59Z.
  auto r = v.date_time(DateTime::from_secs(253402300800), TimestampFormat::DateTime);
  ASSERT_FALSE(r);
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace nxr_trelk_json::serialize
