#include "nxr_trelk_http_client/client/h2.hpp"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "base/block_cache.hpp"
#include "base/channel.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "base/sync.hpp"

namespace nxr_trelk_http_client::client::h2 {

using nxr_trelk_types::body::Frame;
using nxr_trelk_types::body::HttpBody;
using nxr_trelk_types::body::SdkBody;
using nxr_trelk_types::body::SizeHint;
using pool::HeaderFields;
using pool::ProtocolError;

namespace {

constexpr std::string_view log_target = "nxr_trelk_http_client::client::h2";
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kWriteBatch = 64 * 1024;
// A body is pulled again once less than one frame of it is waiting to be sent.
constexpr std::size_t kPullBelow = 16 * 1024;

std::string code_text(std::uint32_t code) {
  const char* name = nghttp2_http2_strerror(code);
  return std::string(name) + " (" + std::to_string(code) + ")";
}

const char* frame_type_name(std::uint8_t type) {
  static constexpr const char* kNames[] = {"DATA",   "HEADERS", "PRIORITY", "RST_STREAM",   "SETTINGS",
                                           "PUSH_PROMISE", "PING",    "GOAWAY",   "WINDOW_UPDATE", "CONTINUATION"};
  return type < std::size(kNames) ? kNames[type] : "frame";
}

// Byte chunks in order. Unlike std::deque, an empty queue holds no memory: a stream's queues
// are made for every request and most stay empty or hold one chunk, which is kept in the queue
// itself (a chunk pushed onto an empty queue); only the chunks behind it take a vector.
class ChunkQueue {
 public:
  bool empty() const { return !has_first_ && head_ == items_.size(); }
  base::Bytes& front() { return has_first_ ? first_ : items_[head_]; }
  void push_back(base::Bytes b) {
    if (empty()) {
      first_ = std::move(b);
      has_first_ = true;
    } else {
      items_.push_back(std::move(b));
    }
  }
  void pop_front() {
    if (has_first_) {
      first_ = base::Bytes();
      has_first_ = false;
      return;
    }
    items_[head_++] = base::Bytes();
    if (head_ == items_.size()) {
      items_.clear();
      head_ = 0;
    } else if (head_ >= 32 && 2 * head_ >= items_.size()) {  // a queue that never drains
      items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
  }
  void clear() {
    first_ = base::Bytes();
    has_first_ = false;
    items_.clear();
    head_ = 0;
  }

 private:
  base::Bytes first_;
  bool has_first_ = false;
  std::vector<base::Bytes> items_;
  std::size_t head_ = 0;
};

// Why a stream failed.
struct Failure {
  enum class Kind { Io, GoAway, Reset, Closed, Incomplete, User, Protocol };
  Kind kind = Kind::Closed;
  std::uint32_t code = 0;
  bool remote = true;
  bool connection = false;  // Protocol: this side ended the whole connection (a GOAWAY sent)
  std::optional<base::IoError> io;
  std::string text;

  static Failure of(Kind kind, std::uint32_t code = 0, bool remote = true) {
    Failure f;
    f.kind = kind;
    f.code = code;
    f.remote = remote;
    return f;
  }
  static Failure io_error(base::IoError e) {
    Failure f = of(Kind::Io);
    f.io = std::move(e);
    return f;
  }
  static Failure protocol(std::uint32_t code, std::string text) {
    Failure f = of(Kind::Protocol, code, false);
    f.text = std::move(text);
    return f;
  }
  // The peer broke the protocol and this side ended the connection with a GOAWAY of `code`.
  static Failure connection_error(std::string_view violation, std::uint32_t code) {
    std::string what = violation.empty() ? std::string("the peer broke the protocol") : std::string(violation);
    Failure f = protocol(code, "http2 connection error: " + what + "; GOAWAY sent with " + code_text(code));
    f.connection = true;
    return f;
  }
};

// What the driver and the request share of one stream (under the connection's mutex).
struct StreamState {
  std::int32_t id = 0;
  // The response.
  bool head = false;
  int status = 0;
  HeaderFields headers;
  std::size_t header_size = 0;
  bool in_trailers = false;
  std::optional<HeaderFields> trailers;
  ChunkQueue data;
  std::size_t buffered = 0;  // received, not yet taken by the reader
  std::uint64_t taken = 0;   // handed to the reader so far
  bool end = false;          // the response is complete
  bool closed = false;       // the stream is closed on the connection
  bool headers_sent = false;
  std::optional<std::uint32_t> peer_reset;
  std::optional<Failure> failure;
  std::optional<base::BoxError> user_error;
  bool released = false;  // the request and its response body are gone
  // The request body waiting to be sent.
  ChunkQueue out;
  std::size_t out_size = 0;
  bool out_end = false;
  bool deferred = false;     // the library waits for resume_data
  bool pull_wanted = false;  // the body may be pulled again
  bool pumped = false;       // a pump pulls the body (set before it starts)
  bool wake_reader = false;  // the library's callbacks woke the reader (Session::wake_later)
  bool wake_pump = false;
  base::Notify reader;
  base::Notify pump;
};

// Wake-ups of streams that the library's callbacks made, taken out under the connection's lock
// and given once it is let go: a stream woken while the driver still holds the lock would only
// wait for it. The writer gives them in turn (base::WakeInTurn): the streams are taken up once
// it has let go of its worker, instead of each calling in another worker that would meet the
// driver at the connection's lock. The reader, which wakes most of them (a response head, its
// data), runs them inline (base::WakeInline) before it goes back to the socket: one after the
// other on its worker, each up to its next wait (a request sends its next one from there, and
// the writer takes them all in one go), with no hand-off to another worker.
struct Wake {
  std::shared_ptr<StreamState> st;
  bool pump = false;
};
using Wakes = std::vector<Wake>;

void wake_all(Wakes& due) {
  for (auto& w : due) {
    w.st->reader.notify_one();
    if (w.pump) w.st->pump.notify_one();
  }
  due.clear();
}

void wake(Wakes& due) {
  base::WakeInTurn in_turn;
  wake_all(due);
}

void wake_inline(Wakes& due) {
  base::WakeInline in_line;
  wake_all(due);
}

class Session final : public Connection, public std::enable_shared_from_this<Session> {
 public:
  using StreamEntry = std::pair<const std::int32_t, std::shared_ptr<StreamState>>;
  Session(conn::Conn io, std::shared_ptr<pool::ConnState> state, const pool::ClientBuilder& settings)
      : io_(std::move(io)),
        state_(std::move(state)),
        max_send_buf_(settings.http2_max_send_buf_size),
        max_header_list_(settings.http2_max_header_list_size),
        idle_since_(base::now()) {}
  ~Session() override {
    if (session_ != nullptr) nghttp2_session_del(session_);
  }

  bool init(const pool::ClientBuilder& settings);

  // Read by the pool for every request: kept without the lock.
  bool is_open() const override { return !closed_.load(std::memory_order_acquire) && !state_->is_poisoned(); }
  std::optional<base::Instant> idle_since() const override {
    std::lock_guard lock(mu_);
    if (active_ > 0) return std::nullopt;
    return idle_since_;
  }
  void retire() override {
    {
      std::lock_guard lock(mu_);
      retired_ = true;
      closed_.store(true, std::memory_order_release);
    }
    writer_.notify_one();
  }
  const std::shared_ptr<pool::ConnState>& state() const override { return state_; }
  std::size_t active_streams() const override {
    std::lock_guard lock(mu_);
    return active_;
  }

  static base::awaitable<void> drive(std::shared_ptr<Session> s);
  static base::awaitable<void> read_loop(std::shared_ptr<Session> s);
  static base::awaitable<void> write_loop(std::shared_ptr<Session> s);
  static base::awaitable<void> pump(std::shared_ptr<Session> s, std::shared_ptr<StreamState> st, SdkBody body);

  // The halves have ended: the frames the library still holds are taken out, so that a GOAWAY
  // it queued when it ended the session over a violation of the peer's (read just before the
  // connection went) still names the reason. They are not written, and count as never sent:
  // the connection is gone or going.
  void take_unsent_frames();

  // The connection ended: every stream still open fails.
  void fail_all();
  // The request or its response body is gone: resets a stream still open.
  void release(const std::shared_ptr<StreamState>& st);
  // The library's callbacks for one frame name the same stream one after another (a head is a
  // begin, a callback per field and an end): the last one found is looked up first.
  StreamEntry* find_entry(std::int32_t id) {
    if (last_found_ != nullptr && last_found_->first == id) return last_found_;
    auto it = streams_.find(id);
    if (it == streams_.end()) return nullptr;
    last_found_ = &*it;
    return last_found_;
  }
  StreamState* find(std::int32_t id) {
    StreamEntry* e = find_entry(id);
    return e == nullptr ? nullptr : e->second.get();
  }
  // Every removal from streams_ goes through these: the entry looked up last may be the one.
  void erase_stream(std::int32_t id) {
    if (last_found_ != nullptr && last_found_->first == id) last_found_ = nullptr;
    streams_.erase(id);
  }
  void clear_streams() {
    last_found_ = nullptr;
    streams_.clear();
  }
  // A callback wakes the reader of a stream (and its pump) once the lock is let go.
  void wake_later(const std::shared_ptr<StreamState>& st, bool pump = false) {
    if (!st->wake_reader) woken_.push_back(st);
    st->wake_reader = true;
    st->wake_pump = st->wake_pump || pump;
  }
  void wake_later(std::int32_t id) {
    if (StreamEntry* e = find_entry(id)) wake_later(e->second);
  }
  // Wakes the writer in turn: it is taken up once the handler running now lets go of its
  // worker, so the frames of a burst (the requests, WINDOW_UPDATEs and resets its streams
  // queued) go out in one write.
  void wake_writer_in_turn() {
    base::WakeInTurn in_turn;
    writer_.notify_one();
  }
  // The wake-ups the callbacks made, to be given once the lock is let go.
  void take_wakes_locked(Wakes& due) {
    for (auto& st : woken_) {
      const bool pump = st->wake_pump;
      st->wake_reader = st->wake_pump = false;
      due.push_back(Wake{std::move(st), pump});
    }
    woken_.clear();
  }
  // Gives the window of taken response bytes back.
  void consume_locked(StreamState& st, std::size_t n) {
    if (dead_ || n == 0) return;
    if (st.closed) {
      nghttp2_session_consume_connection(session_, n);
    } else {
      nghttp2_session_consume(session_, st.id, n);
    }
  }
  bool retiring_locked() const { return retired_ || goaway_ || state_->is_poisoned(); }
  // Whether the writer has something to do: frames to send, or a retired connection to close.
  bool writer_due_locked() const {
    return !dead_ && (nghttp2_session_want_write(session_) != 0 || (active_ == 0 && retiring_locked()));
  }

  // Library callbacks.
  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user);
  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t namelen,
                       const std::uint8_t* value, std::size_t valuelen, std::uint8_t flags, void* user);
  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user);
  static int on_frame_send(nghttp2_session*, const nghttp2_frame* frame, void* user);
  static int on_data_chunk(nghttp2_session*, std::uint8_t flags, std::int32_t id, const std::uint8_t* data,
                           std::size_t len, void* user);
  static int on_stream_close(nghttp2_session*, std::int32_t id, std::uint32_t code, void* user);
  static int on_invalid_frame(nghttp2_session*, const nghttp2_frame* frame, int lib_error, void* user);
  static int on_library_error(nghttp2_session*, int lib_error, const char* msg, std::size_t len, void* user);
  static ssize_t read_body(nghttp2_session*, std::int32_t id, std::uint8_t* buf, std::size_t length,
                           std::uint32_t* flags, nghttp2_data_source*, void* user);

  mutable std::mutex mu_;
  nghttp2_session* session_ = nullptr;
  conn::Conn io_;
  std::shared_ptr<pool::ConnState> state_;
  const std::size_t max_send_buf_;
  const std::size_t max_header_list_;
  base::Notify writer_;
  std::unordered_map<std::int32_t, std::shared_ptr<StreamState>> streams_;
  StreamEntry* last_found_ = nullptr;  // an element of streams_ (stable until it is erased)
  std::vector<std::shared_ptr<StreamState>> woken_;  // by the callbacks, not yet told
  std::size_t active_ = 0;
  base::Instant idle_since_;
  bool dead_ = false;
  std::atomic<bool> closed_ = false;  // dead_, goaway_ or retired_: set with them, under the lock
  std::optional<Failure> dead_reason_;
  std::string violation_;  // what the library last found wrong in the peer's frames
  bool goaway_ = false;
  std::int32_t goaway_last_ = 0;
  std::uint32_t goaway_code_ = 0;
  bool retired_ = false;
  bool terminating_ = false;
  bool draining_ = false;  // take_unsent_frames runs: nothing taken out reaches the peer
};

// The library's own allocations (a stream, its request's fields, the frames it queues) come
// and go with the requests, a hundred at a time on a busy connection: the small ones come from
// the thread's stocks.
nghttp2_mem kLibraryMemory{
    nullptr,
    [](std::size_t size, void*) { return base::small_block_allocate(size); },
    [](void* p, void*) { base::small_block_release(p); },
    [](std::size_t count, std::size_t size, void*) { return base::small_block_allocate_zeroed(count, size); },
    [](void* p, std::size_t size, void*) { return base::small_block_resize(p, size); },
};

bool Session::init(const pool::ClientBuilder& settings) {
  nghttp2_session_callbacks* cbs = nullptr;
  if (nghttp2_session_callbacks_new(&cbs) != 0) return false;
  nghttp2_session_callbacks_set_on_begin_headers_callback(cbs, on_begin_headers);
  nghttp2_session_callbacks_set_on_header_callback(cbs, on_header);
  nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, on_frame_recv);
  nghttp2_session_callbacks_set_on_frame_send_callback(cbs, on_frame_send);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs, on_data_chunk);
  nghttp2_session_callbacks_set_on_stream_close_callback(cbs, on_stream_close);
  nghttp2_session_callbacks_set_on_invalid_frame_recv_callback(cbs, on_invalid_frame);
  nghttp2_session_callbacks_set_error_callback2(cbs, on_library_error);
  nghttp2_option* opt = nullptr;
  if (nghttp2_option_new(&opt) != 0) {
    nghttp2_session_callbacks_del(cbs);
    return false;
  }
  // The window goes back only for bytes the readers have taken.
  nghttp2_option_set_no_auto_window_update(opt, 1);
  nghttp2_option_set_peer_max_concurrent_streams(opt, static_cast<std::uint32_t>(settings.http2_initial_max_send_streams));
  int rv = nghttp2_session_client_new3(&session_, cbs, this, opt, &kLibraryMemory);
  nghttp2_option_del(opt);
  nghttp2_session_callbacks_del(cbs);
  if (rv != 0) return false;
  nghttp2_settings_entry iv[] = {
      {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, settings.http2_initial_stream_window_size},
      {NGHTTP2_SETTINGS_MAX_FRAME_SIZE, settings.http2_max_frame_size},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, settings.http2_max_header_list_size},
  };
  if (nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, iv, std::size(iv)) != 0) return false;
  // The connection window starts at 65,535 bytes; one WINDOW_UPDATE takes it to its size.
  if (settings.http2_initial_connection_window_size > NGHTTP2_INITIAL_CONNECTION_WINDOW_SIZE) {
    if (nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0,
                                              static_cast<std::int32_t>(settings.http2_initial_connection_window_size)) != 0) {
      return false;
    }
  }
  return true;
}

// ---- Library callbacks (under the connection's mutex) ---------------------------------------

int Session::on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  auto* s = static_cast<Session*>(user);
  if (frame->hd.type != NGHTTP2_HEADERS) return 0;
  if (StreamState* st = s->find(frame->hd.stream_id)) {
    st->header_size = 0;
    st->in_trailers = st->head;
  }
  return 0;
}

int Session::on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t namelen,
                       const std::uint8_t* value, std::size_t valuelen, std::uint8_t, void* user) {
  auto* s = static_cast<Session*>(user);
  if (frame->hd.type != NGHTTP2_HEADERS) return 0;
  StreamState* st = s->find(frame->hd.stream_id);
  if (st == nullptr) return 0;
  st->header_size += namelen + valuelen + 32;
  if (st->header_size > s->max_header_list_) {
    st->failure = Failure::protocol(NGHTTP2_INTERNAL_ERROR, "response header list is larger than " + std::to_string(s->max_header_list_) + " bytes");
    return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  }
  std::string_view n(reinterpret_cast<const char*>(name), namelen);
  std::string_view v(reinterpret_cast<const char*>(value), valuelen);
  if (st->in_trailers) {
    if (!n.starts_with(':')) {
      if (!st->trailers) st->trailers.emplace();
      st->trailers->emplace_back(n, v);
    }
    return 0;
  }
  if (n == ":status") {
    int code = 0;
    std::from_chars(v.data(), v.data() + v.size(), code);
    st->status = code;
  } else if (!n.starts_with(':')) {
    if (st->headers.empty()) st->headers.reserve(8);  // one allocation for a usual head
    st->headers.emplace_back(n, v);  // the strings made in place
  }
  return 0;
}

int Session::on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  auto* s = static_cast<Session*>(user);
  switch (frame->hd.type) {
    case NGHTTP2_HEADERS: {
      StreamState* st = s->find(frame->hd.stream_id);
      if (st == nullptr) break;
      if (!st->head) {
        if (st->status >= 100 && st->status < 200) {  // an interim response: the final one follows
          st->status = 0;
          st->headers.clear();
        } else {
          st->head = true;
          s->wake_later(frame->hd.stream_id);
        }
      }
      if (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) {
        st->end = true;
        s->wake_later(frame->hd.stream_id);
      }
      break;
    }
    case NGHTTP2_DATA:
      if (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) {
        if (StreamState* st = s->find(frame->hd.stream_id)) {
          st->end = true;
          s->wake_later(frame->hd.stream_id);
        }
      }
      break;
    case NGHTTP2_RST_STREAM:
      if (StreamState* st = s->find(frame->hd.stream_id)) st->peer_reset = frame->rst_stream.error_code;
      break;
    case NGHTTP2_GOAWAY:
      s->goaway_ = true;
      s->closed_.store(true, std::memory_order_release);
      s->goaway_last_ = frame->goaway.last_stream_id;
      s->goaway_code_ = frame->goaway.error_code;
      KIV_DEBUG({{"error_code", code_text(s->goaway_code_)}, {"last_stream_id", s->goaway_last_}},
                "the HTTP/2 connection is going away");
      break;
    default:
      break;
  }
  return 0;
}

int Session::on_frame_send(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  auto* s = static_cast<Session*>(user);
  if (frame->hd.type == NGHTTP2_HEADERS && !s->draining_) {
    if (StreamState* st = s->find(frame->hd.stream_id)) st->headers_sent = true;
  }
  // A GOAWAY with an error code is the library ending the connection over a violation of the
  // peer's: that is why the connection ends, whatever the read or write half meets after it.
  if (frame->hd.type == NGHTTP2_GOAWAY && frame->goaway.error_code != NGHTTP2_NO_ERROR &&
      !(s->dead_reason_ && s->dead_reason_->kind == Failure::Kind::Protocol)) {
    std::string_view debug(reinterpret_cast<const char*>(frame->goaway.opaque_data), frame->goaway.opaque_data_len);
    s->dead_reason_ = Failure::connection_error(debug.empty() ? std::string_view(s->violation_) : debug,
                                                frame->goaway.error_code);
    KIV_DEBUG({{"error_code", code_text(frame->goaway.error_code)}, {"reason", s->dead_reason_->text}},
              "the HTTP/2 connection is closed for a protocol error of the peer");
  }
  return 0;
}

int Session::on_invalid_frame(nghttp2_session*, const nghttp2_frame* frame, int lib_error, void* user) {
  auto* s = static_cast<Session*>(user);
  s->violation_ = std::string(frame_type_name(frame->hd.type)) + ": " + nghttp2_strerror(lib_error);
  return 0;
}

int Session::on_library_error(nghttp2_session*, int lib_error, const char* msg, std::size_t len, void* user) {
  auto* s = static_cast<Session*>(user);
  std::string_view text(msg, len);
  KIV_DEBUG({{"error", nghttp2_strerror(lib_error)}}, "HTTP/2: {}", text);
  s->violation_ = std::string(text);
  return 0;
}

int Session::on_data_chunk(nghttp2_session* session, std::uint8_t, std::int32_t id, const std::uint8_t* data,
                           std::size_t len, void* user) {
  auto* s = static_cast<Session*>(user);
  StreamState* st = s->find(id);
  if (st == nullptr || st->released) {  // nobody reads it: its window goes back at once
    nghttp2_session_consume(session, id, len);
    return 0;
  }
  st->data.push_back(base::Bytes::copy_from(std::span<const std::uint8_t>(data, len)));
  st->buffered += len;
  s->wake_later(id);
  return 0;
}

int Session::on_stream_close(nghttp2_session*, std::int32_t id, std::uint32_t code, void* user) {
  auto* s = static_cast<Session*>(user);
  StreamEntry* e = s->find_entry(id);
  if (e == nullptr) return 0;
  std::shared_ptr<StreamState> st = std::move(e->second);
  s->erase_stream(id);
  st->closed = true;
  if (!st->end && !st->failure) {
    if (s->goaway_ && id > s->goaway_last_) {
      st->failure = Failure::of(Failure::Kind::GoAway, s->goaway_code_);
    } else if (st->peer_reset) {
      st->failure = Failure::of(Failure::Kind::Reset, *st->peer_reset, true);
    } else {
      st->failure = Failure::of(Failure::Kind::Reset, code, false);
    }
  }
  s->wake_later(st, true);
  return 0;
}

ssize_t Session::read_body(nghttp2_session*, std::int32_t id, std::uint8_t* buf, std::size_t length,
                           std::uint32_t* flags, nghttp2_data_source*, void* user) {
  auto* s = static_cast<Session*>(user);
  StreamState* st = s->find(id);
  if (st == nullptr) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  std::size_t n = 0;
  while (n < length && !st->out.empty()) {
    base::Bytes& front = st->out.front();
    std::size_t k = std::min(length - n, front.size());
    std::memcpy(buf + n, front.data(), k);
    n += k;
    if (k == front.size()) {
      st->out.pop_front();
    } else {
      front = front.slice(k);
    }
  }
  st->out_size -= n;
  if (st->out.empty() && st->out_end) {
    *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }
  // The peer's window has room: the body may give more.
  if (st->out_size < kPullBelow && !st->pull_wanted && !st->out_end) {
    st->pull_wanted = true;
    st->pump.notify_one();
  }
  if (n == 0) {
    st->deferred = true;
    return NGHTTP2_ERR_DEFERRED;
  }
  return static_cast<ssize_t>(n);
}

// ---- The driver ----------------------------------------------------------------------------

base::awaitable<void> Session::read_loop(std::shared_ptr<Session> s) {
  std::vector<std::uint8_t> buf(kReadChunk);
  Wakes due_wakes;
  for (;;) {
    auto reading = s->io_->read_some(buf);
    auto n = co_await std::move(reading);
    if (!n || *n == 0) {
      std::lock_guard lock(s->mu_);
      if (!n && !s->dead_reason_) s->dead_reason_ = Failure::io_error(std::move(n).error());
      co_return;
    }
    bool stop = false;
    bool due = false;
    {
      std::lock_guard lock(s->mu_);
      ssize_t rv = nghttp2_session_mem_recv(s->session_, buf.data(), *n);
      if (rv < 0) {
        if (!s->dead_reason_) {
          s->dead_reason_ = Failure::protocol(kProtocolError, std::string("http2 connection error: ") + nghttp2_strerror(static_cast<int>(rv)));
        }
        stop = true;
      } else {
        stop = nghttp2_session_want_read(s->session_) == 0 && nghttp2_session_want_write(s->session_) == 0;
      }
      due = s->writer_due_locked();
      s->take_wakes_locked(due_wakes);
    }
    if (due || stop) s->wake_writer_in_turn();
    const bool woke = !due_wakes.empty();
    wake_inline(due_wakes);
    if (stop) co_return;
    // The writer, woken in turn, goes first: what the streams just asked for reaches the peer
    // now, which works on it while this side reads on. Otherwise a long read (its records, and
    // what the socket already holds, come without a wait) keeps the writer back until the
    // whole of it has been handled, and the peer sits idle meanwhile.
    if (due || woke) {
      auto yielding = boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
      co_await std::move(yielding);
    }
  }
}

base::awaitable<void> Session::write_loop(std::shared_ptr<Session> s) {
  std::vector<std::uint8_t> out;
  Wakes due_wakes;
  for (;;) {
    out.clear();
    bool finished = false;
    {
      std::lock_guard lock(s->mu_);
      if (s->retiring_locked() && s->active_ == 0 && !s->terminating_) {
        nghttp2_session_terminate_session(s->session_, NGHTTP2_NO_ERROR);
        s->terminating_ = true;
      }
      for (;;) {
        const std::uint8_t* data = nullptr;
        ssize_t n = nghttp2_session_mem_send(s->session_, &data);
        if (n < 0) {
          if (!s->dead_reason_) {
            s->dead_reason_ = Failure::protocol(kProtocolError, std::string("http2 connection error: ") + nghttp2_strerror(static_cast<int>(n)));
          }
          finished = true;
          break;
        }
        if (n == 0) break;
        out.insert(out.end(), data, data + n);
        if (out.size() >= kWriteBatch) break;
      }
      if (out.empty() && !finished) {
        finished = s->terminating_ ||
                   (nghttp2_session_want_read(s->session_) == 0 && nghttp2_session_want_write(s->session_) == 0);
      }
      s->take_wakes_locked(due_wakes);
    }
    wake(due_wakes);
    if (!out.empty()) {
      auto writing = s->io_->write_all(out);
      auto written = co_await std::move(writing);
      if (!written) {
        std::lock_guard lock(s->mu_);
        if (!s->dead_reason_) s->dead_reason_ = Failure::io_error(std::move(written).error());
        co_return;
      }
      continue;
    }
    if (finished) co_return;
    co_await s->writer_.notified();
  }
}

base::awaitable<void> Session::drive(std::shared_ptr<Session> s) {
  // However the halves end, the streams still open learn it.
  struct FailAll {
    Session& s;
    ~FailAll() { s.fail_all(); }
  } fail_all{*s};
  auto reading = read_loop(s);
  auto writing = write_loop(s);
  auto both = base::select(std::move(reading), std::move(writing));
  co_await std::move(both);
  s->take_unsent_frames();
  s->fail_all();  // before the shutdown, which may take a while
  auto closing = s->io_->shutdown();
  co_await std::move(closing);
  s->io_.reset();
}

void Session::take_unsent_frames() {
  Wakes due_wakes;
  {
    std::lock_guard lock(mu_);
    if (dead_ || (dead_reason_ && dead_reason_->kind == Failure::Kind::Protocol)) return;
    // This side's own GOAWAY ends a connection without streams: nobody to tell.
    if (terminating_) return;
    draining_ = true;
    for (int frames = 0; frames < 1024; ++frames) {
      const std::uint8_t* data = nullptr;
      if (nghttp2_session_mem_send(session_, &data) <= 0) break;
    }
    draining_ = false;
    take_wakes_locked(due_wakes);
  }
  wake(due_wakes);
}

void Session::fail_all() {
  std::vector<std::shared_ptr<StreamState>> ended;
  {
    std::lock_guard lock(mu_);
    if (dead_) return;
    dead_ = true;
    closed_.store(true, std::memory_order_release);
    if (dead_reason_) {
      KIV_DEBUG({{"reason", dead_reason_->io ? dead_reason_->io->message() : dead_reason_->text}},
                "HTTP/2 connection closed");
    }
    for (auto& [id, st] : streams_) {
      st->closed = true;
      if (!st->end && !st->failure) {
        // A violation this side found names the end even after the peer's own GOAWAY.
        if (dead_reason_ && dead_reason_->kind == Failure::Kind::Protocol) {
          st->failure = dead_reason_;
        } else if (goaway_) {
          st->failure = Failure::of(Failure::Kind::GoAway, goaway_code_);
        } else if (dead_reason_) {
          st->failure = dead_reason_;
        } else {
          st->failure = Failure::of(st->headers_sent ? Failure::Kind::Incomplete : Failure::Kind::Closed);
        }
      }
      ended.push_back(st);
    }
    clear_streams();
  }
  for (auto& st : ended) {
    st->reader.notify_one();
    st->pump.notify_one();
  }
}

void Session::release(const std::shared_ptr<StreamState>& st) {
  bool due = false;
  {
    std::lock_guard lock(mu_);
    st->released = true;
    if (!dead_) {
      if (!st->closed) {
        nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, st->id, NGHTTP2_CANCEL);
        // A stream still waiting for its turn was never opened: nothing will close it.
        if (nghttp2_session_find_stream(session_, st->id) == nullptr) erase_stream(st->id);
      }
      consume_locked(*st, st->buffered);
    }
    st->data.clear();
    st->buffered = 0;
    if (--active_ == 0) idle_since_ = base::now();
    due = writer_due_locked();
  }
  if (st->pumped) st->pump.notify_one();
  if (due) wake_writer_in_turn();
}

base::awaitable<void> Session::pump(std::shared_ptr<Session> s, std::shared_ptr<StreamState> st, SdkBody body) {
  for (;;) {
    bool pull = false;
    {
      std::lock_guard lock(s->mu_);
      if (st->closed || st->released || st->failure || s->dead_) co_return;
      pull = st->pull_wanted && st->out_size < s->max_send_buf_;
      if (pull) st->pull_wanted = false;
    }
    if (!pull) {
      co_await st->pump.notified();
      continue;
    }
    auto pulling = body.next();
    auto chunk = co_await std::move(pulling);
    bool stop = !chunk || !*chunk;
    {
      std::lock_guard lock(s->mu_);
      if (st->closed || st->released || s->dead_) co_return;
      if (!chunk) {
        st->out_end = true;
      } else if (!*chunk) {
        st->user_error.emplace(std::move(*chunk).error());
        st->failure = Failure::of(Failure::Kind::User);
        nghttp2_submit_rst_stream(s->session_, NGHTTP2_FLAG_NONE, st->id, NGHTTP2_CANCEL);
        st->reader.notify_one();
      } else if ((*chunk)->empty()) {
        st->pull_wanted = true;
      } else {
        st->out_size += (*chunk)->size();
        st->out.push_back(std::move(**chunk));
      }
      if (st->deferred && !st->failure) {
        st->deferred = false;
        nghttp2_session_resume_data(s->session_, st->id);
      }
    }
    s->writer_.notify_one();
    if (stop) co_return;
  }
}

ProtocolError to_protocol_error(const Failure& f, std::optional<base::BoxError> user) {
  using K = ProtocolError::Kind;
  switch (f.kind) {
    case Failure::Kind::Io:
      return ProtocolError(K::Io, "error reading from or writing to the HTTP/2 connection", base::BoxError(*f.io));
    case Failure::Kind::GoAway:
      return ProtocolError(K::Http2, "http2 error", base::BoxError(H2Error(H2Error::Kind::GoAway, f.code, true)));
    case Failure::Kind::Reset:
      return ProtocolError(K::Http2, "http2 error", base::BoxError(H2Error(H2Error::Kind::Reset, f.code, f.remote)));
    case Failure::Kind::Closed:
      return ProtocolError(K::ChannelClosed, "connection closed before the request could be sent");
    case Failure::Kind::Incomplete:
      return ProtocolError(K::IncompleteMessage, "connection closed before message completed");
    case Failure::Kind::User:
      if (user) return ProtocolError(K::User, "error from user's Body stream", std::move(*user));
      return ProtocolError(K::User, "error from user's Body stream");
    case Failure::Kind::Protocol:
      break;
  }
  H2Error::Kind kind = f.connection ? H2Error::Kind::GoAway : H2Error::Kind::Reset;
  return ProtocolError(K::Http2, f.text, base::BoxError(H2Error(kind, f.code, false)));
}

// A request's hold on its stream: the stream is reset when it goes away before the exchange
// has ended.
class StreamHandle {
 public:
  StreamHandle(std::shared_ptr<Session> s, std::shared_ptr<StreamState> st) : s_(std::move(s)), st_(std::move(st)) {}
  StreamHandle(StreamHandle&&) noexcept = default;
  ~StreamHandle() {
    if (s_) s_->release(st_);
  }
  Session& session() const { return *s_; }
  StreamState& stream() const { return *st_; }

 private:
  std::shared_ptr<Session> s_;
  std::shared_ptr<StreamState> st_;
};

// One per response, like the stream's state: its block comes from the thread's stock.
class H2Body final : public HttpBody, public base::CachedNew<H2Body> {
 public:
  H2Body(StreamHandle handle, std::optional<std::uint64_t> length) : h_(std::move(handle)), length_(length) {}

  base::awaitable<std::optional<std::expected<Frame, base::BoxError>>> next_frame() override {
    using Out = std::optional<std::expected<Frame, base::BoxError>>;
    Session& s = h_.session();
    StreamState& st = h_.stream();
    for (;;) {
      {
        std::unique_lock lock(s.mu_);
        if (!st.data.empty()) {
          base::Bytes b = std::move(st.data.front());
          st.data.pop_front();
          st.buffered -= b.size();
          st.taken += b.size();
          s.consume_locked(st, b.size());
          bool due = s.writer_due_locked();  // a WINDOW_UPDATE
          lock.unlock();
          if (due) s.wake_writer_in_turn();
          co_return Out(Frame(std::move(b)));
        }
        if (st.end) {
          if (st.trailers) {
            HeaderFields t = std::move(*st.trailers);
            st.trailers.reset();
            co_return Out(Frame(std::move(t)));
          }
          co_return Out();
        }
        if (st.failure) {
          ProtocolError e = to_protocol_error(*st.failure, std::exchange(st.user_error, std::nullopt));
          co_return Out(std::unexpected(base::BoxError(std::move(e))));
        }
      }
      co_await st.reader.notified();
    }
  }

  bool is_end_stream() const override {
    std::lock_guard lock(h_.session().mu_);
    const StreamState& st = h_.stream();
    return st.end && st.data.empty() && !st.trailers;
  }

  SizeHint size_hint() const override {
    std::lock_guard lock(h_.session().mu_);
    const StreamState& st = h_.stream();
    if (st.end && st.data.empty()) return SizeHint::exact(0);
    if (length_) return SizeHint::exact(*length_ > st.taken ? *length_ - st.taken : 0);
    return SizeHint{st.buffered, std::nullopt};
  }

 private:
  StreamHandle h_;
  std::optional<std::uint64_t> length_;
};

bool has_header(const HeaderFields& h, std::string_view name) {
  return std::any_of(h.begin(), h.end(), [&](const auto& f) { return std::string_view(f.first) == name; });
}

// Header fields that belong to one HTTP/1.1 connection and never travel on HTTP/2.
bool connection_specific(std::string_view name, std::string_view value) {
  return name == "connection" || name == "keep-alive" || name == "proxy-connection" || name == "transfer-encoding" ||
         name == "upgrade" || (name == "te" && value != "trailers");
}

nghttp2_nv nv(std::string_view name, std::string_view value) {
  return nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                    reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                    NGHTTP2_NV_FLAG_NONE};
}

// A request's stream once its head has gone to the library.
struct Opened {
  StreamHandle handle;
  bool streaming = false;  // the body is pulled as the window opens
};

// Opens the request's stream: the head (with a body in memory) goes to the library, a streamed
// body is pumped as the window opens, and the writer is woken in turn. Kept out of send's
// coroutine, whose frame then holds only what the wait for the response needs.
std::expected<Opened, SendFailure> open_stream(std::shared_ptr<Session> s, pool::Request& request, bool set_host) {
  const base::Url& uri = request.uri;
  // The pseudo-header fields, then the request's own.
  const std::string_view method = request.method;
  std::string authority;
  for (const auto& [name, value] : request.headers) {
    if (std::string_view(name) == "host") authority = value;
  }
  if (authority.empty() && set_host) {
    const std::string_view host = uri.host() ? std::string_view(*uri.host()) : std::string_view();
    const bool bracket = host.find(':') != std::string_view::npos && !host.starts_with('[');
    if (bracket) authority += '[';
    authority += host;
    if (bracket) authority += ']';
    if (auto p = uri.port()) {
      char digits[8];
      const char* end = std::to_chars(digits, digits + sizeof digits, *p).ptr;
      authority += ':';
      authority.append(digits, static_cast<std::size_t>(end - digits));
    }
  }
  std::string path = uri.path();
  if (path.empty()) path = "/";
  if (uri.query()) {
    path += '?';
    path += *uri.query();
  }
  // The fields of a usual request fit on the stack; only a long list takes a vector.
  std::array<nghttp2_nv, 16> fixed;
  std::vector<nghttp2_nv> grown;
  nghttp2_nv* nva = fixed.data();
  if (request.headers.size() + 5 > fixed.size()) {
    grown.resize(request.headers.size() + 5);
    nva = grown.data();
  }
  std::size_t count = 0;
  nva[count++] = nv(":method", method);
  nva[count++] = nv(":scheme", uri.scheme());
  if (!authority.empty()) nva[count++] = nv(":authority", authority);
  nva[count++] = nv(":path", path);
  for (const auto& [name, value] : request.headers) {
    if (std::string_view(name) == "host" || connection_specific(name, value)) continue;
    nva[count++] = nv(name, value);
  }
  // The body: in memory it goes out as it stands; a stream is pulled as the window opens.
  // One per request, made and freed in bursts on a busy connection: from the thread's stock.
  auto st = std::allocate_shared<StreamState>(base::CachedAllocator<StreamState>());
  const std::optional<base::Bytes>& in_memory = request.body.retained_bytes();
  std::optional<std::uint64_t> length = request.body.content_length();
  std::string length_text;
  if (!has_header(request.headers, "content-length") && length &&
      !(*length == 0 && (method == "GET" || method == "HEAD" || method == "DELETE" || method == "OPTIONS" ||
                         method == "TRACE"))) {
    length_text = std::to_string(*length);
    nva[count++] = nv("content-length", length_text);
  }
  bool streaming = !in_memory;
  bool has_body = streaming ? !request.body.is_end_stream() : !in_memory->empty();
  if (in_memory && has_body) {
    st->out.push_back(*in_memory);
    st->out_size = in_memory->size();
    st->out_end = true;
  }
  nghttp2_data_provider provider{};
  provider.read_callback = &Session::read_body;
  {
    std::lock_guard lock(s->mu_);
    if (s->dead_ || s->retiring_locked()) {
      return std::unexpected(SendFailure{
          ProtocolError(ProtocolError::Kind::ChannelClosed, "connection closed before the request could be sent"), true});
    }
    std::int32_t id = nghttp2_submit_request(s->session_, nullptr, nva, count, has_body ? &provider : nullptr,
                                             nullptr);
    if (id < 0) {
      s->retired_ = true;  // stream ids used up, or the session is broken: no more streams here
      s->closed_.store(true, std::memory_order_release);
      return std::unexpected(SendFailure{
          ProtocolError(ProtocolError::Kind::ChannelClosed,
                        std::string("the request could not be sent on the HTTP/2 connection: ") + nghttp2_strerror(id)),
          true});
    }
    st->id = id;
    s->streams_.emplace(id, st);
    ++s->active_;
  }
  StreamHandle handle(s, st);
  // The writer is taken up once this request waits for its response.
  s->wake_writer_in_turn();
  if (streaming && has_body) {
    SdkBody body = std::move(request.body);
    request.body = SdkBody::taken();
    st->pumped = true;
    base::spawn(Session::pump(s, st, std::move(body)), "http2 request body");
  }
  return Opened{std::move(handle), streaming};
}

}  // namespace

std::string H2Error::message() const {
  if (kind_ == Kind::GoAway) {
    return std::string(remote_ ? "connection going away: " : "connection closed by this side: ") + code_text(reason_);
  }
  return std::string(remote_ ? "stream reset by the peer: " : "stream reset: ") + code_text(reason_);
}

void H2Error::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("H2Error")
      .field("kind", base::DebugRaw{kind_ == Kind::GoAway ? "GoAway" : "Reset"})
      .field("reason", reason_)
      .field("remote", remote_)
      .finish();
}

std::shared_ptr<Connection> start(conn::Conn io, std::shared_ptr<pool::ConnState> state,
                                  const pool::ClientBuilder& settings) {
  // HTTP/2 interleaves small control frames (WINDOW_UPDATE, SETTINGS and PING acknowledgements,
  // RST_STREAM) with the data; held back by Nagle's algorithm until the peer's delayed ACK,
  // they stall the peer's sending by tens of milliseconds each time.
  io->set_nodelay(true);
  auto s = std::make_shared<Session>(std::move(io), std::move(state), settings);
  if (!s->init(settings)) {
    s->dead_ = true;
    s->closed_.store(true, std::memory_order_release);
    KIV_DEBUG("the HTTP/2 session could not be set up");
    return s;
  }
  base::spawn(Session::drive(s), "http2 connection");
  s->writer_.notify_one();  // the preface
  return s;
}

base::awaitable<std::expected<pool::Response, SendFailure>> send(std::shared_ptr<Connection> c, pool::Request& request,
                                                                 bool set_host) {
  auto opened = open_stream(std::static_pointer_cast<Session>(std::move(c)), request, set_host);
  if (!opened) co_return std::unexpected(std::move(opened).error());
  Session& s = opened->handle.session();
  StreamState& st = opened->handle.stream();
  pool::Response response;
  bool complete = false;
  for (;;) {
    {
      std::lock_guard lock(s.mu_);
      if (st.head) {
        response.status = static_cast<std::uint16_t>(st.status);
        response.headers = std::move(st.headers);
        complete = st.end && st.data.empty() && !st.trailers;
        break;
      }
      if (st.failure) {
        const bool unsent = st.failure->kind == Failure::Kind::Closed && !opened->streaming;
        co_return std::unexpected(
            SendFailure{to_protocol_error(*st.failure, std::exchange(st.user_error, std::nullopt)), unsent});
      }
    }
    co_await st.reader.notified();
  }
  std::optional<std::uint64_t> response_length;
  for (const auto& [name, value] : response.headers) {
    if (std::string_view(name) == "content-length") {
      std::uint64_t n = 0;
      auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec == std::errc() && p == value.data() + value.size()) response_length = n;
    }
  }
  if (request.method == "HEAD" || response.status == 204 || response.status == 304) response_length = 0;
  if (complete) {
    response.body = SdkBody::empty();
  } else {
    response.body = SdkBody::from_body(std::make_unique<H2Body>(std::move(opened->handle), response_length));
  }
  co_return std::move(response);
}

}  // namespace nxr_trelk_http_client::client::h2
