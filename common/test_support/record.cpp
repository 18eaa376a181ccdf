/*
 * Carries a test process's results to its parent as lines of text over a socket pair. make_channel
 * first sends a random word through the pair; the child learns the descriptor and the word from an
 * environment variable and takes the channel only if that word is waiting there. From then on the
 * functions that report cases, totals, folders and signals all write through send_line, which does
 * nothing without a channel. Reader rebuilds the state from those lines, and end_problem compares
 * it with how the process really ended.
 */
#include "test_support/record.hpp"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/file.hpp"
#include "base/hex.hpp"
#include "test_support/own_process.hpp"

namespace test_support::record {

namespace {

// Negative while there is no channel. It is atomic so that send_line can read it inside a signal
// handler.
std::atomic<int> g_channel{-1};
// take_from_parent's answer, once it has looked.
std::atomic<int> g_handed_down{-1};

// Hex keeps spaces and newlines out of a field, as these separate fields and lines: "a b" becomes
// 612062.
std::string hex(std::string_view s) {
  const std::string out = base::hex_lower({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
  return out.empty() ? "-" : out;  // a field is never empty
}

// An empty field can only come from a stray space, so it is refused; an empty string is sent as
// "-".
std::optional<std::string> unhex(std::string_view s) {
  if (s == "-") return std::string();
  if (s.empty()) return std::nullopt;
  return base::hex_decode(s);
}

// The whole field must be the number: "12x", "+1" and an empty field give nullopt, as does a value
// too large for int.
std::optional<int> number(std::string_view s) {
  int value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// The views point into `line` and live no longer than it does. Even an empty line gives one
// (empty) field, so take_line may read f[0] unchecked; a doubled or trailing space gives an empty
// field, which raises the count.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  for (std::size_t at = 0; at <= line.size();) {
    const std::size_t space = line.find(' ', at);
    out.push_back(line.substr(at, space - at));
    if (space == std::string_view::npos) break;
    at = space + 1;
  }
  return out;
}

// Async-signal-safe.
void send_line(std::string_view line) {
  const int fd = g_channel.load();
  if (fd < 0 || !own_process::is_this()) return;
  // A signal handler may run between a failed call and the check of its errno in the interrupted
  // code, so errno is put back at the end.
  const int saved = errno;
  while (!line.empty()) {
    // A stream socket may take only part of a line, hence the loop. MSG_NOSIGNAL turns a closed
    // far end into an error, where SIGPIPE would end the test process.
    const ssize_t n =
        base::file::retry_after_signal([&] { return ::send(fd, line.data(), line.size(), MSG_NOSIGNAL); });
    if (n <= 0) break;  // the judge is gone: nobody is left to read it
    line.remove_prefix(static_cast<std::size_t>(n));
  }
  errno = saved;
}

std::string hello(std::string_view word) { return "hello " + std::string(word) + "\n"; }

}  // namespace

std::optional<Channel> make_channel(std::string* error) {
  unsigned char random[16];
  std::size_t got = 0;
  // getrandom may give fewer bytes than asked for, so it is called until all 16 are there; they
  // make a word of 32 hex digits.
  while (got < sizeof random) {
    const ssize_t n = base::file::retry_after_signal([&] { return ::getrandom(random + got, sizeof random - got, 0); });
    if (n <= 0) {
      if (error) *error = std::string("getrandom: ") + std::strerror(errno);
      return std::nullopt;
    }
    got += static_cast<std::size_t>(n);
  }
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    if (error) *error = std::string("socketpair: ") + std::strerror(errno);
    return std::nullopt;
  }
  // Never a standard stream's number, in a process started without one.
  for (int& fd : fds) {
    // Setting up a child's standard streams replaces descriptors 0 to 2, which would cut the
    // channel. F_DUPFD_CLOEXEC picks the lowest free number from 3 up.
    if (fd > 2) continue;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    // Kept for the message below, since close may change errno.
    const int saved = errno;
    ::close(fd);
    fd = moved;
    if (moved < 0) {
      if (error) *error = std::string("moving the record's channel above the standard streams: ") + std::strerror(saved);
      for (int other : fds) {
        if (other > 2) ::close(other);
      }
      return std::nullopt;
    }
  }
  Channel channel{fds[0], fds[1], hex(std::string_view(reinterpret_cast<const char*>(random), sizeof random))};
  const std::string line = hello(channel.word);
  // Sent at once, so that the word is waiting before a child can look for it. The line has 39
  // bytes ("hello ", 32 digits, a newline) and goes into an empty socket buffer, so a short count
  // is treated as a failure.
  if (::send(channel.parent_fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
    if (error) *error = std::string("writing to the record's channel: ") + std::strerror(errno);
    ::close(fds[0]);
    ::close(fds[1]);
    return std::nullopt;
  }
  return channel;
}

std::string marker(int fd, std::string_view word) { return std::to_string(fd) + ":" + std::string(word); }

namespace {

// The descriptor and the word that a marker names, or nullopt for a value that is none.
std::optional<std::pair<int, std::string_view>> parse_marker(std::string_view value) {
  // "7:ab12" gives descriptor 7 and the word "ab12". A negative number passes here and is refused
  // by holds_word.
  const auto colon = value.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto fd = number(value.substr(0, colon));
  if (!fd) return std::nullopt;
  return std::pair{*fd, value.substr(colon + 1)};
}

// Whether `fd` is a socket in which the parent's word waits, looked at and left in place.
bool holds_word(int fd, std::string_view word) {
  struct stat st {};
  // The number comes from the environment and may be closed or belong to some other open file
  // here, so its kind is checked before anything is received from it.
  if (fd < 0 || word.empty() || ::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  const std::string want = hello(word);
  std::string got(want.size(), '\0');
  // MSG_PEEK leaves the bytes for their owner, and MSG_DONTWAIT keeps an empty socket from
  // blocking the process.
  return ::recv(fd, got.data(), got.size(), MSG_PEEK | MSG_DONTWAIT) == static_cast<ssize_t>(want.size()) &&
         got == want;
}

}  // namespace

bool marks_a_channel(std::string_view value) {
  const auto marked = parse_marker(value);
  return marked && holds_word(marked->first, marked->second);
}

namespace {
bool take_the_variable() {
  const char* set = std::getenv(kVariable);
  if (set == nullptr) return false;
  // Copied first, because the pointer from getenv may not outlive the unsetenv. The variable is
  // removed so that programs started from here do not inherit it.
  const std::string value = set;
  ::unsetenv(kVariable);
  const auto marked = parse_marker(value);
  if (!marked || !take_channel(marked->first, marked->second)) {
    std::fprintf(stderr, "%s=%s names no record channel that a parent handed down: it is left alone\n", kVariable,
                 value.c_str());
    return false;
  }
  return true;
}
}  // namespace

bool take_from_parent() {
  // The first look removes the variable and consumes the word, so a second could not succeed; its
  // answer is kept as 1 or 0, with -1 for not looked yet.
  if (const int known = g_handed_down.load(); known >= 0) return known == 1;
  const bool taken = take_the_variable();
  g_handed_down.store(taken ? 1 : 0);
  return taken;
}

// Does not look for itself: it is false until take_from_parent has run and found a channel.
bool handed_down() { return g_handed_down.load() == 1; }

bool take_channel(int fd, std::string_view word) {
  // Only a look first: a socket that is not the parent's keeps what it holds.
  if (!holds_word(fd, word)) return false;
  // Taking the word out means that the same marker no longer names a channel afterwards.
  std::string got(hello(word).size(), '\0');
  if (::recv(fd, got.data(), got.size(), MSG_DONTWAIT) != static_cast<ssize_t>(got.size())) return false;
  set_channel(fd);
  return true;
}

std::string_view outcome_name(Outcome outcome) {
  switch (outcome) {
    case Outcome::kPassed: return "passed";
    case Outcome::kFailed: return "failed";
    case Outcome::kSkipped: return "skipped";
  }
  return "?";
}

// Close-on-exec keeps the descriptor out of programs that the tests start; one that outlived the
// test process would hold the channel open, and the parent would see no end of file.
void set_channel(int fd) {
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  g_channel.store(fd);
}

bool has_channel() { return g_channel.load() >= 0 && own_process::is_this(); }

void case_started(std::string_view name) { send_line("start " + hex(name) + "\n"); }

void case_ended(std::string_view name, Outcome outcome, std::string_view why) {
  send_line("end " + hex(name) + " " + std::string(outcome_name(outcome)) + " " + hex(cut_message(why)) + "\n");
}

// why[keep] is the first byte dropped. If it is the last byte of a three-byte character, `keep`
// steps back two places to that character's first byte, and the whole character is left out.
std::string cut_message(std::string_view why) {
  if (why.size() <= kMessageLimit) return std::string(why);
  std::size_t keep = kMessageLimit;
  while (keep > 0 && (static_cast<unsigned char>(why[keep]) & 0xc0) == 0x80) --keep;  // a whole UTF-8 character
  return std::string(why.substr(0, keep)) + "... (cut here: the message has " + std::to_string(why.size()) + " bytes)";
}

// The order of the fields must match Reader::take_line, which expects eight with the word. "record
// 1 3 1 1 1 0 0" is status 1 and three cases started, one each passed, failed and skipped, neither
// ended early nor listed.
void write_totals(const Totals& t) {
  send_line("record " + std::to_string(t.status) + " " + std::to_string(t.started) + " " + std::to_string(t.passed) +
            " " + std::to_string(t.failed) + " " + std::to_string(t.skipped) + " " + (t.ended_early ? "1" : "0") +
            " " + (t.listed ? "1" : "0") + "\n");
}

// Reader takes one record line and no second, so a failure that comes after it needs this line of
// its own.
void write_failure_after_totals() { send_line("late\n"); }

void write_folders(std::string_view own, std::string_view readable) {
  send_line("folders " + hex(own) + " " + hex(readable) + "\n");
}

// Uses a fixed buffer and to_chars, with no std::string, because allocating memory is not allowed
// in a signal handler. The length passed to to_chars leaves one byte for the newline.
void write_ending_signal(int sig) {
  char line[32] = "signal ";
  std::size_t n = 7;
  const auto end = std::to_chars(line + n, line + sizeof line - 1, sig).ptr;
  n = static_cast<std::size_t>(end - line);
  line[n++] = '\n';
  send_line(std::string_view(line, n));
}

void Reader::feed(std::string_view bytes) {
  pending_ += bytes;
  std::size_t at = 0;
  // Input may be split anywhere: "start 6" and then "1\nen" gives the line "start 61" and keeps
  // "en" for the next call. The views handed to take_line point into pending_, so it is cut only
  // after the loop.
  for (std::size_t newline; (newline = pending_.find('\n', at)) != std::string::npos; at = newline + 1) {
    take_line(std::string_view(pending_).substr(at, newline - at));
  }
  pending_.erase(0, at);
  // A run that writes no newline for this long writes no record.
  if (pending_.size() > 64 * 1024 && malformed_.empty()) malformed_ = pending_.substr(0, 80) + "...";
  if (pending_.size() > 64 * 1024) pending_.clear();
}

void Reader::take_line(std::string_view line) {
  const auto f = fields(line);
  // Only the first bad line is kept, cut to 200 bytes; later ones do not replace it.
  const auto bad = [&] {
    if (malformed_.empty()) malformed_ = std::string(line.substr(0, 200));
  };
  if (f[0] == "start" && f.size() == 2) {
    auto name = unhex(f[1]);
    if (!name) return bad();
    last_case_ = std::move(*name);
    // With no outcome, a process that dies now is reported as ending during this case, not after
    // it.
    last_outcome_.reset();
    last_skip_message_.clear();
    return;
  }
  if (f[0] == "end" && f.size() == 4) {
    auto name = unhex(f[1]);
    auto why = unhex(f[3]);
    std::optional<Outcome> outcome;
    for (Outcome o : {Outcome::kPassed, Outcome::kFailed, Outcome::kSkipped}) {
      if (f[2] == outcome_name(o)) outcome = o;
    }
    // An end must name the case that started last, so an end without its start counts as
    // malformed.
    if (!name || !why || !outcome || *name != last_case_) return bad();
    last_outcome_ = outcome;
    last_skip_message_ = std::move(*why);
    return;
  }
  if (f[0] == "record" && f.size() == 8 && !totals_) {
    Totals t;
    int* numbers[] = {&t.status, &t.started, &t.passed, &t.failed, &t.skipped};
    for (std::size_t i = 0; i < 5; ++i) {
      auto n = number(f[i + 1]);
      if (!n) return bad();
      *numbers[i] = *n;
    }
    if ((f[6] != "0" && f[6] != "1") || (f[7] != "0" && f[7] != "1")) return bad();
    t.ended_early = f[6] == "1";
    t.listed = f[7] == "1";
    totals_ = t;
    return;
  }
  // Before any totals this line falls through to bad(), as does a second record line above.
  if (f[0] == "late" && f.size() == 1 && totals_) {
    totals_->failed_after = true;
    return;
  }
  if (f[0] == "folders" && f.size() == 3) {
    std::vector<std::string> named;
    // Both fields are checked before either folder is stored, so a bad line adds nothing. An empty
    // path means there is no such folder and is passed over; a relative one is refused.
    for (const auto field : {f[1], f[2]}) {
      auto path = unhex(field);
      if (!path || (!path->empty() && !path->starts_with('/'))) return bad();
      if (!path->empty()) named.push_back(std::move(*path));
    }
    folders_.insert(folders_.end(), named.begin(), named.end());
    return;
  }
  if (f[0] == "signal" && f.size() == 2) {
    const auto sig = number(f[1]);
    if (!sig || *sig <= 0 || *sig >= NSIG) return bad();
    // The first signal reported is kept, and later ones are accepted without effect.
    if (!ending_signal_) ending_signal_ = *sig;
    return;
  }
  bad();
}

std::string where(std::string_view last_case, const std::optional<Outcome>& outcome) {
  if (last_case.empty()) return "outside any case";
  return (outcome ? "after " : "during ") + std::string(last_case);
}

// 9 gives "signal 9 (SIGKILL)". sigabbrev_np returns null for a number it has no name for, and
// then the number stands alone.
std::string signal_name(int sig) {
  const char* abbrev = ::sigabbrev_np(sig);
  return "signal " + std::to_string(sig) + (abbrev ? std::string(" (SIG") + abbrev + ")" : "");
}

// Returns an empty string when nothing is wrong. The order of the checks decides which cause is
// told: a malformed line comes first, as it puts the rest of the record in doubt, then missing
// totals, and the exit code is compared only once no signal or late failure explains the end.
std::string end_problem(const std::optional<Totals>& totals, std::string_view where, std::string_view malformed,
                        int code, std::optional<int> signal, std::optional<int> ending_signal) {
  std::string ended = "ended with " + std::to_string(code);
  if (signal) ended = "was ended by " + signal_name(*signal);
  if (!malformed.empty()) return ended + ", and its record holds a line that is none of a record's: \"" + std::string(malformed) + "\"";
  if (!totals) return ended + " before its cases were done, " + std::string(where);
  if (signal) return ended + " after its cases were done";
  if (ending_signal) return ended + " as " + signal_name(*ending_signal) + " was ending it, after its cases were done";
  if (totals->failed_after) return ended + ", as a failure came after its record was written (see Failure above)";
  // For example, exit code 0 with a recorded status of 1 gives "ended with 0, but its record says
  // 1".
  if (code != totals->status) return ended + ", but its record says " + std::to_string(totals->status);
  return {};
}

}  // namespace test_support::record
