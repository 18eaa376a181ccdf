#pragma once
// The record a test run keeps for whoever judges it: the judge that started the executable
// (test_support/judge.hpp), or the parent of a child of run_current_test_in_child. A pass is
// proved by this record, not by an exit status: a process can end with 0 in ways that its main
// never sees (a raw exit_group, an exec, a worker's _exit racing the end of the cases, a status
// past 255), but none of them writes the record that its main writes as the very last thing.
//
// The run writes one line per event to a descriptor its parent handed it:
//
//   start <case>                  a case starts ("Suite.Name", in hex)
//   end <case> <outcome> <why>    it ends: passed, failed or skipped (with the skip's message)
//   record <status> <started> <passed> <failed> <skipped> <ended early> <listed>
//   late                          a failure came once the record was out (an exit handler's, a
//                                 static object's as it goes): the run failed, whatever it said
//   signal <number>               a fatal signal began to end the run (written first thing by its
//                                 handler, wherever the run was): the run failed, however it ended
//   folders <own> <readable>      the folders of its temporary directories that the run made, or
//                                 named to make (paths, in hex; "-" for none): whoever reads the
//                                 record removes them once the run has ended, however it ended
//
// and the reader takes the lines back as they come.
//
// What makes a process a child that keeps a record is handed down by its parent alone: a socket
// that the parent made, named by kVariable together with a random word that the parent wrote
// into the socket. The variable by itself (from the caller's environment, say) makes nothing
// of a process; a process that takes the socket removes the variable, so that what it starts
// does not see it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test_support::record {

enum class Outcome { kPassed, kFailed, kSkipped };

std::string_view outcome_name(Outcome outcome);

// What the run's main writes once its cases are done.
struct Totals {
  // The status main returns.
  int status = 0;
  // How many cases started, and how each one ended.
  int started = 0;
  int passed = 0;
  int failed = 0;
  int skipped = 0;
  // An end (exit, _exit, _Exit, quick_exit) was called before the cases were done.
  bool ended_early = false;
  // The run listed its cases (--gtest_list_tests) instead of running them.
  bool listed = false;
  // Not in the record's own line: a failure came after it (the line "late"), and the run failed
  // however it then ended.
  bool failed_after = false;

  friend bool operator==(const Totals&, const Totals&) = default;
};

// --- Handing the channel down.

inline constexpr const char* kVariable = "KIV_TEST_RECORD";

struct Channel {
  // The parent's end, which it reads the record from, and the child's, both close-on-exec and
  // above the standard streams' numbers.
  int parent_fd = -1;
  int child_fd = -1;
  // The random word written into the parent's end for the child to find.
  std::string word;
};

// A new channel, or why none could be made.
std::optional<Channel> make_channel(std::string* error);
// The value of kVariable for a child that finds the channel's end as descriptor `fd`.
std::string marker(int fd, std::string_view word);
// Whether kVariable's `value` names a channel that a parent handed down (its word waits in it),
// without taking it.
bool marks_a_channel(std::string_view value);
// In the child: the channel its parent handed down, taken (set as this process's channel, and
// kVariable removed from the environment) at the first call; whether there is one. A variable
// that names no such channel is removed and says so on standard error. main calls it first thing.
bool take_from_parent();
// Whether take_from_parent took a channel.
bool handed_down();
// Takes `fd` as this process's channel once the parent's word is found in it (the word is then
// read out); false, and nothing taken, otherwise.
bool take_channel(int fd, std::string_view word);

// --- The run's side.

// The descriptor the run writes its record to (made close-on-exec here; it is never closed).
// Only the run's own process writes (own_process::is_this): a forked child that runs on in the
// case's code is not the run.
void set_channel(int fd);
// Whether this process writes a record (a judge or a parent waits for it).
bool has_channel();
void case_started(std::string_view name);
// `why` (a skip's message) is cut where it is long (cut_message).
void case_ended(std::string_view name, Outcome outcome, std::string_view why);
// The longest message a record keeps whole: a longer one is cut there, and says so.
inline constexpr std::size_t kMessageLimit = 4096;
std::string cut_message(std::string_view why);
// The last line of the run's record.
void write_totals(const Totals& totals);
// The line that follows it where a failure comes once it is out.
void write_failure_after_totals();
// The line of a fatal signal that begins to end the run (async-signal-safe).
void write_ending_signal(int sig);
// The line of the folders the run made (`own`) and named to make (`readable`); "" for none.
void write_folders(std::string_view own, std::string_view readable);

// --- The reader's side.

// "during Suite.Case", "after Suite.Case" (it ended, and the next had not started) or "outside
// any case", for the case a run started last (`last_case`, empty before its first) and how it
// ended (nullopt while it ran).
std::string where(std::string_view last_case, const std::optional<Outcome>& outcome);

// "signal 6 (SIGABRT)".
std::string signal_name(int sig);

// What is wrong with how a run ended that was to end with its record (`totals`): it ended (with
// `code`, or by `signal`) before the record, by a signal after it, with a code while a signal
// was ending it (`ending_signal`, from its record), after a failure that came once the record
// was out, with another status than the record's, or the record holds a line that is none of a
// record's (`malformed`); empty when the end matches the record. Worded to follow "the process "
// or "it ": "ended with 0 before its cases were done, during Suite.Case". `where` is where the
// run was (record::where).
std::string end_problem(const std::optional<Totals>& totals, std::string_view where, std::string_view malformed,
                        int code, std::optional<int> signal, std::optional<int> ending_signal);

class Reader {
 public:
  // Takes the next bytes read from the channel (lines may come in pieces).
  void feed(std::string_view bytes);

  // The run's totals, once written.
  const std::optional<Totals>& totals() const { return totals_; }
  // The case the run started last ("" before its first), how it ended (nullopt while it runs or
  // when the run ended during it), and the message of its skip.
  const std::string& last_case() const { return last_case_; }
  const std::optional<Outcome>& last_outcome() const { return last_outcome_; }
  const std::string& last_skip_message() const { return last_skip_message_; }
  // The first line that is not one of the record's (garbage, or a line cut short), if any.
  const std::string& malformed() const { return malformed_; }
  // The fatal signal that began to end the run, wherever it came (the first, where several did).
  const std::optional<int>& ending_signal() const { return ending_signal_; }
  // The folders the run named (its "folders" lines), for their removal once it has ended.
  const std::vector<std::string>& folders() const { return folders_; }
  // Where the run was (record::where).
  std::string where() const { return record::where(last_case_, last_outcome_); }

 private:
  void take_line(std::string_view line);

  std::string pending_;
  std::optional<Totals> totals_;
  std::string last_case_;
  std::optional<Outcome> last_outcome_;
  std::string last_skip_message_;
  std::string malformed_;
  std::optional<int> ending_signal_;
  std::vector<std::string> folders_;
};

}  // namespace test_support::record
