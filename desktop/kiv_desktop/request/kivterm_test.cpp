/*
 * Checks text insertion and session metric counting against an in-process session registry, with
 * no terminal or window involved. Each request is handed straight to its handler, and the result
 * is flattened by outcome() to one string that tells "success", "error reply: ..." and "request
 * error: ..." apart. The effects are then read back from the session itself: the commands on its
 * queue, or its current metrics. Steps within a test build on each other, since they share one
 * session whose queue, counters and liveness change along the way.
 */
#include "kiv_desktop/request/kivterm.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "kiv_desktop/request/telemetry.hpp"
#include "kiv_desktop/testdata/sessions.hpp"

namespace kiv_desktop::request {
namespace {

using kiv_remote_ipc::kivterm::KivtermCommand;
using kiv_remote_ipc::kivterm::KivtermSession;
using kiv_remote_ipc::kivterm::SessionMetrics;
using testing::outcome;

// The first four cases below spell this one UUID in four ways, so they must all reach the same
// session.
constexpr const char* ID = "67e55044-10b1-426f-9247-bb680e5fe0c8";

::kiv::InsertTextRequest text(std::string t, std::optional<std::string> id) {
  ::kiv::InsertTextRequest r;
  r.set_text(std::move(t));
  // Without an id the field stays unset, which is answered differently from an id that is present
  // but malformed.
  if (id) r.set_terminal_session_id(*id);
  return r;
}

TEST(InsertText, OutcomesAndTheCommandQueued) {
  testing::Sessions s;
  auto live = s.add(ID);
  struct Case {
    ::kiv::InsertTextRequest request;
    std::string outcome;
  };
  ::kiv::InsertTextRequest none;
  none.set_terminal_session_id("word");  // not looked at without a type
  // The accepted spellings are 36 characters with hyphens, 32 without (upper case here), 38 in
  // braces and 45 with the urn prefix. "word" has 4 and is refused for its length. The last id is
  // well formed but was never added, so it gets past parsing and fails at the session lookup.
  const Case cases[] = {
      {text("ls", ID), "success"},
      {text("ls", "67E5504410B1426F9247BB680E5FE0C8"), "success"},
      {text("ls", "{67e55044-10b1-426f-9247-bb680e5fe0c8}"), "success"},
      {text("ls", "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"), "success"},
      {none, "error reply: InsertTextRequest expects a request type"},
      {text("ls", std::nullopt), "request error: terminal_session_id is required"},
      {text("ls", "word"),
       "request error: terminal_session_id is not a valid UUID: invalid length: expected 32, 36, 38 or 45 "
       "characters, found 4"},
      {text("ls", "00000000-0000-4000-8000-000000000001"), "error reply: No kivterm sessions"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(kivterm::insert_text(c.request, *s.state)), c.outcome) << c.request.ShortDebugString();
  }
  // Taking the commands also empties the queue: the next take, after one more request, expects
  // exactly 1 and not 5.
  auto queued = s.taken(live);
  ASSERT_EQ(queued.size(), 4u);  // one per success, nothing for the failures
  const auto& first = std::get<KivtermCommand::InsertText>(queued[0].value);
  EXPECT_EQ(first.insertion, "ls");
  EXPECT_FALSE(first.deletion || first.offset || first.immediate || first.insertion_buffer ||
               first.insert_during_command);

  // An update is copied field by field; -1 deletes as the unsigned 64-bit value.
  ::kiv::InsertTextRequest update;
  update.mutable_update()->set_deletion(-1);
  update.mutable_update()->set_offset(-3);
  update.mutable_update()->set_insertion_buffer("git st");
  update.set_terminal_session_id(ID);
  // A session whose connection has gone is still found.
  s.state->with(live, [](KivtermSession& session) { session.dead_since = base::now(); });
  EXPECT_EQ(outcome(kivterm::insert_text(update, *s.state)), "success");
  queued = s.taken(live);
  ASSERT_EQ(queued.size(), 1u);
  const auto& edit = std::get<KivtermCommand::InsertText>(queued[0].value);
  EXPECT_EQ(edit.deletion, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(edit.offset, -3);
  EXPECT_EQ(edit.insertion_buffer, "git st");
  // Fields missing from the update must stay unset and not turn into empty or false values.
  EXPECT_FALSE(edit.insertion || edit.immediate);

  // The session stays registered while its queue is closed, so the lookup succeeds and the send is
  // what fails. That gives a request error, not the "No kivterm sessions" reply.
  s.close_queue(live);
  EXPECT_EQ(outcome(kivterm::insert_text(text("ls", ID), *s.state)),
            "request error: Failed sending command to kivterm session: sending on a closed channel");
}

TEST(SessionMetricsRequest, IncrementsOfTheMostRecentLiveSession) {
  testing::Sessions s;
  // Leaving out the amount leaves the protobuf field unset, which the handler counts as 1.
  auto increment = [&](std::string field, std::optional<std::int64_t> amount) {
    ::kiv::AggregateSessionMetricActionRequest r;
    r.mutable_increment()->set_field(std::move(field));
    if (amount) r.mutable_increment()->set_amount(*amount);
    return outcome(telemetry::handle_aggregate_session_metric_action_request(r, *s.state));
  };
  // Nothing to count in: the field is not looked at.
  EXPECT_EQ(increment("anything", 1), "success");
  auto id = s.add();
  EXPECT_EQ(increment("anything", 1), "success");  // no current metrics
  // From here on there are metrics to count in, so field names start to matter: "anything" passed
  // before this point, but an unknown name is now an error.
  s.state->with(id, [](KivtermSession& session) { session.current_session_metrics.emplace(); });
  // Returns a copy made inside the callback, so each call shows the counters as they are at that
  // moment.
  auto metrics = [&] { return *s.state->with(id, [](KivtermSession& session) { return *session.current_session_metrics; }); };

  EXPECT_EQ(increment("num_popups", std::nullopt), "success");
  EXPECT_EQ(increment("num_popups", 5), "success");
  EXPECT_EQ(increment("num_insertions", -2), "success");
  // The default of 1 plus 5 gives 6. The amount may also be negative, as num_insertions going from
  // 0 to -2 shows.
  EXPECT_EQ(metrics().num_popups, 6);
  EXPECT_EQ(metrics().num_insertions, -2);
  // Field names are matched with case.
  EXPECT_EQ(increment("NUM_POPUPS", 1), "request error: Unknown field: NUM_POPUPS");
  // A request with no action set changes nothing and still succeeds.
  EXPECT_EQ(outcome(telemetry::handle_aggregate_session_metric_action_request({}, *s.state)), "success");

  // The addition wraps.
  s.state->with(id, [](KivtermSession& session) {
    session.current_session_metrics->num_insertions = std::numeric_limits<std::int64_t>::max();
  });
  // The maximum plus the default 1 becomes the minimum, and num_popups keeps its 6.
  EXPECT_EQ(increment("num_insertions", std::nullopt), "success");
  EXPECT_EQ(metrics().num_insertions, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(metrics().num_popups, 6);

  // A most recent session that has gone counts nothing.
  s.state->with(id, [](KivtermSession& session) { session.dead_since = base::now(); });
  // The page still gets "success", so only the unchanged 6 shows that the increment was dropped.
  EXPECT_EQ(increment("num_popups", 1), "success");
  EXPECT_EQ(metrics().num_popups, 6);
}

}  // namespace
}  // namespace kiv_desktop::request
