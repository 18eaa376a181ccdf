/*
 * Opens connections to a D-Bus bus through GDBus and turns its callbacks into awaitable results.
 * Opening, calling and closing are jobs queued to one shared thread, and each result comes back to
 * the waiting coroutine through a oneshot channel. Incoming messages take another path: a filter
 * on GDBus's worker thread copies each into an unbounded channel that a MessageStream reads. The
 * Connection, its jobs and the stream's closed handler share a ConnectionCore, whose mutex guards
 * the filter id so that the filter is removed once, whichever side ends first.
 */
#include "dbus/connection.hpp"

#include <gio/gio.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>

#include "base/log.hpp"

namespace dbus {

namespace detail {

// A message body in one of two forms: a GVariant that this struct holds one reference to, or plain
// integers with `test` set. The readers other than read_iiii look at `value` alone, so to them a
// test body is like no body. It is handed round by shared_ptr, since a copied Body would drop the
// same reference twice.
struct Body {
  GVariant* value = nullptr;
  std::vector<std::int32_t> test_ints;
  bool test = false;
  ~Body() {
    if (value) g_variant_unref(value);
  }
};

// The thread that runs GDBus's callbacks: a main loop on a main context of its own.
class Thread {
 public:
  // The object is never deleted, because its detached thread goes on using the context and the
  // queue until the process ends.
  static Thread& get() {
    static Thread* t = new Thread();  // lives as long as the process
    return *t;
  }
  // Runs `fn` on the thread, after the jobs queued before it.
  //
  // The job travels through our own locked queue; the main context is only woken to take the
  // next one. GLib's locks are invisible to the thread sanitizer, so a job handed through the
  // main context alone is reported as racing with everything its caller wrote before.
  void invoke(std::move_only_function<void()> fn) {
    {
      // The job is queued before the wake-up, so that the run_next it causes finds at least this
      // job waiting. Called on the thread itself, g_main_context_invoke may run run_next at once,
      // inside this call.
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(fn));
    }
    g_main_context_invoke(
        context_,
        [](gpointer data) -> gboolean {
          static_cast<Thread*>(data)->run_next();
          return G_SOURCE_REMOVE;
        },
        this);
  }

 private:
  // One wake-up per queued job; each runs the oldest.
  void run_next() {
    // The job is moved out and run after the lock is released: it may call invoke itself, and the
    // mutex is not recursive.
    std::move_only_function<void()> job;
    {
      std::lock_guard lock(mutex_);
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }

  // Pushing the context as the thread's default is what makes GDBus operations started in a job
  // deliver their callbacks on this thread. The thread starts in the constructor's body, when all
  // members already exist.
  Thread() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
    }).detach();
  }
  // Stays declared before `loop_`, whose initializer uses it.
  GMainContext* context_;
  GMainLoop* loop_;
  std::mutex mutex_;
  std::deque<std::move_only_function<void()>> jobs_;
};

// Owns one reference to the GDBusConnection. It outlives the Connection for as long as a queued
// job still holds it.
struct ConnectionCore {
  GDBusConnection* connection = nullptr;
  std::mutex mutex;
  // Zero means no filter is installed. Whoever removes the filter sets this back to zero under
  // `mutex`, as GLib warns about an id it no longer knows. There is room for one id, so a
  // connection is meant to have one stream.
  guint filter_id = 0;
  gulong closed_handler = 0;

  ~ConnectionCore() {
    if (connection) g_object_unref(connection);
  }
};

}  // namespace detail

namespace {

// Takes over `error`, which must not be null: its text is copied first and then it is freed, so
// callers must not touch it again.
ClientError from_gerror(GError* error) {
  ClientError e(error->message, g_quark_to_string(error->domain), error->code);
  g_error_free(error);
  return e;
}

// Keeps a missing header field apart from an empty one: null gives nullopt, "" gives an empty
// string.
std::optional<std::string> opt(const char* s) {
  if (!s) return std::nullopt;
  return std::string(s);
}

Message make_message(GDBusMessage* m);

}  // namespace

// Builds a Message that does not depend on the GDBusMessage: header fields are copied and the body
// gets a reference of its own, so the caller may release the message straight afterwards.
struct MessageAccess {
  static Message make(GDBusMessage* m) {
    Message out;
    out.path_ = opt(g_dbus_message_get_path(m));
    out.interface_ = opt(g_dbus_message_get_interface(m));
    out.member_ = opt(g_dbus_message_get_member(m));
    auto body = std::make_shared<detail::Body>();
    if (GVariant* v = g_dbus_message_get_body(m)) {
      body->value = g_variant_ref(v);
      std::string_view type = g_variant_get_type_string(v);
      // A D-Bus body is a tuple, and the signature is kept without its parentheses: "(iiii)"
      // becomes "iiii" and "()" becomes "".
      if (type.size() >= 2) out.signature_ = std::string(type.substr(1, type.size() - 2));
    }
    out.body_ = std::move(body);
    return out;
  }
};

namespace {

Message make_message(GDBusMessage* m) { return MessageAccess::make(m); }

// A one-shot GDBus callback that hands its result to an awaiting coroutine.
template <class T>
struct Pending {
  // Allocated with new and passed through GLib as the callback's user data; the callback puts it
  // back into a unique_ptr, so it is freed on each of its return paths.
  base::oneshot::Sender<T> tx;
};

// T has to be an expected whose error is a ClientError. If the sender is destroyed without
// sending, the wait still ends, with an error such as "call: the D-Bus thread dropped the call".
template <class T>
base::awaitable<T> await_result(base::oneshot::Receiver<T> rx, const char* what) {
  auto receiving = rx.recv();
  auto got = co_await std::move(receiving);
  if (!got) co_return T(std::unexpected(ClientError(std::string(what) + ": the D-Bus thread dropped the call")));
  co_return std::move(*got);
}

using OpenResult = std::expected<std::shared_ptr<Connection>, ClientError>;

void on_closed(GDBusConnection*, gboolean remote_peer_vanished, GError* error, gpointer) {
  KIV_LOG_AT(base::log::Level::Debug, "dbus::connection", {{"remote_peer_vanished", bool(remote_peer_vanished)},
                                                           {"err", error ? error->message : ""}},
             "D-Bus connection closed");
}

}  // namespace

void ClientError::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("ClientError").field("domain", domain_).field("code", code_).field("message", message_).finish();
}

// Needs exactly four int32 arguments. Test bodies are checked by count, received ones by the type
// of the whole tuple, so "iiiii" or "iiiu" is an error and not a partial read.
std::expected<std::array<std::int32_t, 4>, ClientError> Message::read_iiii() const {
  if (body_ && body_->test) {
    if (body_->test_ints.size() != 4) {
      return std::unexpected(ClientError("expected a body of signature iiii, got " + signature_));
    }
    return std::array<std::int32_t, 4>{body_->test_ints[0], body_->test_ints[1], body_->test_ints[2],
                                       body_->test_ints[3]};
  }
  if (!body_ || !body_->value || !g_variant_is_of_type(body_->value, G_VARIANT_TYPE("(iiii)"))) {
    return std::unexpected(ClientError("expected a body of signature iiii, got " + signature_));
  }
  std::array<std::int32_t, 4> out{};
  g_variant_get(body_->value, "(iiii)", &out[0], &out[1], &out[2], &out[3]);
  return out;
}

// Each argument must be of type s; an object path (o) is refused although it is text too. No body
// gives an empty list, not an error.
std::expected<std::vector<std::string>, ClientError> Message::read_strings() const {
  std::vector<std::string> out;
  if (!body_ || !body_->value) return out;
  for (gsize i = 0; i < g_variant_n_children(body_->value); ++i) {
    GVariant* child = g_variant_get_child_value(body_->value, i);
    if (!g_variant_is_of_type(child, G_VARIANT_TYPE_STRING)) {
      g_variant_unref(child);
      return std::unexpected(ClientError("expected a body of strings, got " + signature_));
    }
    out.emplace_back(g_variant_get_string(child, nullptr));
    g_variant_unref(child);
  }
  return out;
}

namespace {

// Borrows `v`. Types without a case of their own, among them arrays, nested variants and 16-bit
// integers, become Other with the type string and the printed text: a uint16 of 7 gives "q" and
// "uint16 7".
Value to_value(GVariant* v) {
  switch (g_variant_classify(v)) {
    case G_VARIANT_CLASS_BOOLEAN:
      return Value(static_cast<bool>(g_variant_get_boolean(v)));
    case G_VARIANT_CLASS_INT32:
      return Value(static_cast<std::int32_t>(g_variant_get_int32(v)));
    case G_VARIANT_CLASS_UINT32:
      return Value(static_cast<std::uint32_t>(g_variant_get_uint32(v)));
    case G_VARIANT_CLASS_INT64:
      return Value(static_cast<std::int64_t>(g_variant_get_int64(v)));
    case G_VARIANT_CLASS_UINT64:
      return Value(static_cast<std::uint64_t>(g_variant_get_uint64(v)));
    case G_VARIANT_CLASS_DOUBLE:
      return Value(g_variant_get_double(v));
    case G_VARIANT_CLASS_STRING:
      return Value(std::string(g_variant_get_string(v, nullptr)));
    default: {
      gchar* text = g_variant_print(v, TRUE);
      Value out(Value::Other{g_variant_get_type_string(v), text});
      g_free(text);
      return out;
    }
  }
}

// The first value of the body, when the body holds one of that type.
GVariant* first_child(const std::shared_ptr<const detail::Body>& body, const GVariantType* type) {
  // Later arguments are not looked at, so a body of signature "bs" still reads as a bool. A child
  // that is returned carries a reference the caller must drop; one of the wrong type is released
  // here.
  if (!body || !body->value || g_variant_n_children(body->value) < 1) return nullptr;
  GVariant* child = g_variant_get_child_value(body->value, 0);
  if (g_variant_is_of_type(child, type)) return child;
  g_variant_unref(child);
  return nullptr;
}

}  // namespace

std::expected<bool, ValueError> Message::read_bool() const {
  GVariant* v = first_child(body_, G_VARIANT_TYPE_BOOLEAN);
  if (!v) return std::unexpected(ValueError("expected a body of signature b, got " + signature_));
  bool out = g_variant_get_boolean(v);
  g_variant_unref(v);
  return out;
}

std::expected<Dict, ValueError> Message::read_dict() const {
  GVariant* v = first_child(body_, G_VARIANT_TYPE_VARDICT);
  if (!v) return std::unexpected(ValueError("expected a body of signature a{sv}, got " + signature_));
  Dict out;
  GVariantIter iter;
  g_variant_iter_init(&iter, v);
  const gchar* key = nullptr;
  GVariant* item = nullptr;
  // `&s` borrows the key from the dictionary, so it is not freed, while `v` unwraps the variant
  // and gives a new reference to its content, dropped on each round. If a key occurs twice, the
  // later value wins.
  while (g_variant_iter_next(&iter, "{&sv}", &key, &item)) {
    out.insert_or_assign(key, to_value(item));
    g_variant_unref(item);
  }
  g_variant_unref(v);
  return out;
}

std::expected<Value, ValueError> Message::read_variant() const {
  GVariant* v = first_child(body_, G_VARIANT_TYPE_VARIANT);
  if (!v) return std::unexpected(ValueError("expected a body of signature v, got " + signature_));
  // Removes one layer of variant; a variant inside that one ends up as Other in to_value.
  GVariant* inner = g_variant_get_variant(v);
  auto out = to_value(inner);
  g_variant_unref(inner);
  g_variant_unref(v);
  return out;
}

// Gives a message without GDBus. The signature is one `i` per integer, so three integers give
// "iii" and let a test reach the error of read_iiii.
Message Message::for_test(std::optional<std::string> path, std::optional<std::string> interface,
                          std::optional<std::string> member, std::vector<std::int32_t> body) {
  Message m;
  m.path_ = std::move(path);
  m.interface_ = std::move(interface);
  m.member_ = std::move(member);
  m.signature_ = std::string(body.size(), 'i');
  auto b = std::make_shared<detail::Body>();
  b->test = true;
  b->test_ints = std::move(body);
  m.body_ = std::move(b);
  return m;
}

base::awaitable<std::optional<StreamItem>> MessageStream::next() {
  auto receiving = rx_.recv();
  co_return co_await std::move(receiving);
}

// GDBus may try each entry of a list separated by semicolons, so all of them must be unix:, not
// just the first: "unix:path=/a;tcp:host=h" is refused for its second entry. Empty entries are
// skipped.
std::expected<void, ClientError> Connection::check_address(const std::string& address) {
  GError* error = nullptr;
  if (!g_dbus_is_address(address.c_str())) {
    return std::unexpected(ClientError("invalid D-Bus address: \"" + address + "\""));
  }
  if (!g_dbus_is_supported_address(address.c_str(), &error)) return std::unexpected(from_gerror(error));
  std::string_view rest = address;
  while (!rest.empty()) {
    auto end = rest.find(';');
    auto entry = rest.substr(0, end);
    if (!entry.empty() && !entry.starts_with("unix:")) {
      return std::unexpected(ClientError("unsupported D-Bus address \"" + std::string(entry) +
                                         "\": only unix: addresses are accepted"));
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return {};
}

base::awaitable<std::expected<std::shared_ptr<Connection>, ClientError>> Connection::open(std::string address) {
  if (auto checked = check_address(address); !checked) co_return std::unexpected(checked.error());
  auto [tx, rx] = base::oneshot::channel<OpenResult>();
  // The job owns copies of what it needs, since it runs on another thread. The sender can only be
  // moved, which is why the queue takes move_only_function and the lambda is mutable.
  detail::Thread::get().invoke([address, tx = std::move(tx)]() mutable {
    auto* pending = new Pending<OpenResult>{std::move(tx)};
    // The message-bus flag makes GDBus say Hello to the bus as part of connecting, which is how
    // the connection gets its unique name.
    g_dbus_connection_new_for_address(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr,
        [](GObject*, GAsyncResult* res, gpointer data) {
          std::unique_ptr<Pending<OpenResult>> p(static_cast<Pending<OpenResult>*>(data));
          GError* error = nullptr;
          GDBusConnection* conn = g_dbus_connection_new_for_address_finish(res, &error);
          if (!conn) {
            (void)p->tx.send(std::unexpected(from_gerror(error)));
            return;
          }
          // With exit-on-close set, GDBus would end the whole process when the bus goes away.
          g_dbus_connection_set_exit_on_close(conn, FALSE);
          auto core = std::make_shared<detail::ConnectionCore>();
          // The finish call returned a reference that now belongs to the core; its destructor
          // drops it.
          core->connection = conn;
          core->closed_handler = g_signal_connect(conn, "closed", G_CALLBACK(on_closed), nullptr);
          (void)p->tx.send(std::make_shared<Connection>(std::move(core)));
        },
        pending);
  });
  auto waiting = await_result(std::move(rx), "connect");
  co_return co_await std::move(waiting);
}

base::awaitable<std::expected<std::shared_ptr<Connection>, ClientError>> Connection::session() {
  GError* error = nullptr;
  // This lookup is synchronous and runs on the calling thread, before anything is awaited. The
  // address found still goes through the check in open.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) co_return std::unexpected(from_gerror(error));
  std::string text(address);
  g_free(address);
  auto opening = open(std::move(text));
  co_return co_await std::move(opening);
}

Connection::Connection(std::shared_ptr<detail::ConnectionCore> core) : core_(std::move(core)) {}

Connection::~Connection() {
  // The job runs after this object may be gone, so it holds the core and not `this`. The filter is
  // removed before the close is started, and nobody waits for the close to finish.
  auto core = core_;
  detail::Thread::get().invoke([core] {
    std::lock_guard lock(core->mutex);
    if (core->filter_id) g_dbus_connection_remove_filter(core->connection, core->filter_id);
    core->filter_id = 0;
    g_dbus_connection_close(core->connection, nullptr, nullptr, nullptr);
  });
}

std::string Connection::unique_name() const {
  // The name belongs to the connection and is null when no bus has assigned one.
  const char* name = g_dbus_connection_get_unique_name(core_->connection);
  return name ? name : "";
}

bool Connection::is_closed() const { return g_dbus_connection_is_closed(core_->connection); }

base::awaitable<std::expected<Message, ClientError>> Connection::call(std::string destination, std::string path,
                                                                      std::string interface, std::string method,
                                                                      std::vector<std::string> args) {
  using CallResult = std::expected<Message, ClientError>;
  auto [tx, rx] = base::oneshot::channel<CallResult>();
  auto core = core_;
  detail::Thread::get().invoke([core, destination, path, interface, method, args, tx = std::move(tx)]() mutable {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_TUPLE);
    // All arguments are sent as strings, which GVariant requires to be valid UTF-8: two of them
    // give the signature "ss", none gives an empty tuple.
    for (const auto& a : args) g_variant_builder_add(&builder, "s", a.c_str());
    GDBusMessage* m = g_dbus_message_new_method_call(destination.c_str(), path.c_str(), interface.c_str(),
                                                     method.c_str());
    g_dbus_message_set_body(m, g_variant_builder_end(&builder));
    auto* pending = new Pending<CallResult>{std::move(tx)};
    // The 25000 is in milliseconds; a reply that has not come by then ends the call with a timeout
    // error.
    g_dbus_connection_send_message_with_reply(
        core->connection, m, G_DBUS_SEND_MESSAGE_FLAGS_NONE, 25000, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          std::unique_ptr<Pending<CallResult>> p(static_cast<Pending<CallResult>*>(data));
          GError* error = nullptr;
          GDBusMessage* reply =
              g_dbus_connection_send_message_with_reply_finish(G_DBUS_CONNECTION(source), res, &error);
          if (!reply) {
            (void)p->tx.send(std::unexpected(from_gerror(error)));
            return;
          }
          // An error sent by the peer arrives as an ordinary reply message. Without this step the
          // caller would take it for a success.
          if (g_dbus_message_to_gerror(reply, &error)) {
            g_object_unref(reply);
            (void)p->tx.send(std::unexpected(from_gerror(error)));
            return;
          }
          (void)p->tx.send(make_message(reply));
          g_object_unref(reply);
        },
        pending);
    g_object_unref(m);
  });
  auto waiting = await_result(std::move(rx), "call");
  co_return co_await std::move(waiting);
}

// The reply's content is dropped; only success or failure counts. A bus delivers broadcast signals
// only to connections with a matching rule, so a stream needs this call to see them.
base::awaitable<std::expected<void, ClientError>> Connection::add_match(std::string rule) {
  std::vector<std::string> args{std::move(rule)};
  auto calling = call(std::string("org.freedesktop.DBus"), std::string("/org/freedesktop/DBus"),
                      std::string("org.freedesktop.DBus"), std::string("AddMatch"), std::move(args));
  auto reply = co_await std::move(calling);
  if (!reply) co_return std::unexpected(reply.error());
  co_return std::expected<void, ClientError>{};
}

namespace {

// Orders the writes and reads of every Handed value (a lock inside each value would itself be
// handed over unseen).
constinit std::mutex handed_mutex;

// What a callback running on one of GLib's threads is given. GLib hands it over under locks the
// thread sanitizer cannot see, so it is written, read and freed under a lock of ours.
template <class T>
class Handed {
 public:
  // The empty locked section comes after the value is written: a later `with` takes the same mutex
  // and so is ordered after that write.
  explicit Handed(T value) : value_(std::move(value)) { std::lock_guard lock(handed_mutex); }
  template <class F>
  decltype(auto) with(F&& f) {
    // One mutex serves all Handed values and is not recursive, so `f` must not use another Handed.
    // Nor should it return a reference into the value, which would escape the lock.
    std::lock_guard lock(handed_mutex);
    return std::forward<F>(f)(value_);
  }
  static void destroy(gpointer data) {
    { std::lock_guard lock(handed_mutex); }
    // Taking the lock first orders the deletion after the last use; the value's own destructor
    // then runs outside it.
    delete static_cast<Handed*>(data);
  }

 private:
  T value_;
};

using FilterData = Handed<base::mpsc::Sender<StreamItem>>;

// Runs on GDBus's worker thread for every incoming message. Messages of the IBus input-context
// interface are method calls addressed to others: they are taken and never answered.
GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
  // Outgoing messages pass through untouched. Incoming ones all go to the stream, replies to
  // call() included.
  if (!incoming) return message;
  auto item = make_message(message);
  static_cast<FilterData*>(data)->with([&](auto& tx) { (void)tx.send(std::move(item)); });
  const char* iface = g_dbus_message_get_interface(message);
  if (g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL && iface &&
      std::string_view(iface) == "org.freedesktop.IBus.InputContext") {
    // A filter owns the message it is given: it either returns it or releases it and returns null.
    // Null stops GDBus from handling the call further, so it sends no "unknown method" error.
    // `iface` points into the message and must not be used after this.
    g_object_unref(message);
    return nullptr;
  }
  return message;
}

}  // namespace

MessageStream Connection::into_message_stream() {
  auto [tx, rx] = base::mpsc::unbounded<StreamItem>();
  auto core = core_;
  // The filter's sender goes away when the connection closes, which ends the stream.
  auto* data = new FilterData(tx);
  {
    // The lock covers both adding the filter and storing its id. GDBus may still be running the
    // filter while it is removed, so its data is freed through the destroy callback and not by
    // hand.
    std::lock_guard lock(core->mutex);
    core->filter_id = g_dbus_connection_add_filter(core->connection, filter, data, &FilterData::destroy);
  }
  using Closed = Handed<std::weak_ptr<detail::ConnectionCore>>;
  // A weak pointer, because the connection owns this handler and the core owns the connection: a
  // strong one would form a cycle and neither would be freed.
  auto* closed = new Closed(core);
  g_signal_connect_data(
      core->connection, "closed",
      G_CALLBACK(+[](GDBusConnection* conn, gboolean, GError*, gpointer d) {
        // The handed-over lock is released again before the core's mutex is taken, so the two are
        // not nested in this order.
        if (auto core = static_cast<Closed*>(d)->with([](auto& weak) { return weak.lock(); })) {
          std::lock_guard lock(core->mutex);
          if (core->filter_id) g_dbus_connection_remove_filter(conn, core->filter_id);
          core->filter_id = 0;
        }
      }),
      closed, [](gpointer d, GClosure*) { Closed::destroy(d); }, static_cast<GConnectFlags>(0));
  // The connection may have closed before the handler was attached, and that signal will not come
  // again. Removing the filter here lets the stream end instead of waiting forever.
  if (g_dbus_connection_is_closed(core->connection)) {
    std::lock_guard lock(core->mutex);
    if (core->filter_id) g_dbus_connection_remove_filter(core->connection, core->filter_id);
    core->filter_id = 0;
  }
  // The stream holds the connection, which therefore stays open while the stream lives.
  // shared_from_this requires the Connection to be owned by a shared_ptr, as open makes it.
  return MessageStream(std::move(rx), shared_from_this());
}

void Connection::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("Connection").field("unique_name", unique_name()).field("closed", is_closed()).finish();
}

}  // namespace dbus
