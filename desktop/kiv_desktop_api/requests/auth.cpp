/*
 * Turns the dashboard's log-in requests into kiv_auth calls and typed replies, or into a failed
 * result with a text. A device-code log-in lives in two halves under one id: its record in the
 * KVStore, and its client and expiry in the process-wide device_logins map. A start writes both, a
 * poll needs both, and forget drops both. The map's mutex is held in short blocks that neither
 * await nor call the store. Browser log-ins are handed to the shared PKCE_REGISTRATION state,
 * where a later finish or cancel request finds them.
 */
#include "kiv_desktop_api/requests/auth.hpp"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"
#include "kiv_auth/mavrin_id.hpp"
#include "kiv_telemetry/lib.hpp"

namespace kiv_desktop_api::requests::auth {

namespace {

using kiv_auth::SecretStore;
using kiv_auth::mavrin_id::DeviceRegistration;
using kiv_auth::mavrin_id::PollCreateToken;
using kiv_auth::mavrin_id::StartDeviceAuthorizationResponse;
using PollStatus = ::kiv::AuthMavrinIdPollCreateTokenResponse;

std::unexpected<Error> fail(std::string text) { return std::unexpected(Error::custom(std::move(text))); }

// An optional request field's value (null when it is absent), moved out.
std::optional<std::string> take(std::string* value) {
  if (value == nullptr) return std::nullopt;
  return std::move(*value);
}

std::tuple<std::string, std::string> record_key(std::string_view auth_request_id) {
  return {std::string(MAVRIN_ID_DATA_KEY), std::string(auth_request_id)};
}

// A started device-code log-in, by its auth request id: the client it was started under and
// when its device code expires.
struct DeviceLogin {
  DeviceRegistration client;
  base::Instant expires;
};

// The mutex guards by_id; take it for each access, as handlers may run on several threads.
struct DeviceLogins {
  std::mutex mutex;
  std::unordered_map<std::string, DeviceLogin> by_id;
};

DeviceLogins& device_logins() {
  // Never destroyed: tasks may still use it while the process exits.
  static auto& logins = *new DeviceLogins();
  return logins;
}

// Forgets the log-in and its record.
void forget(kv::KVStore& store, const std::string& auth_request_id) {
  {
    auto& logins = device_logins();
    std::lock_guard lock(logins.mutex);
    logins.by_id.erase(auth_request_id);
  }
  (void)store.remove(record_key(auth_request_id));
}

// Forgets every log-in whose device code has expired.
void forget_expired(kv::KVStore& store) {
  // The ids are collected under the lock and their records removed after it is released, so store
  // calls do not hold up other log-ins.
  std::vector<std::string> expired;
  {
    auto& logins = device_logins();
    std::lock_guard lock(logins.mutex);
    const auto now = base::now();
    std::erase_if(logins.by_id, [&](const auto& entry) {
      // The instant of expiry already counts as expired, as in the poll handler, so a log-in with
      // expires_in 0 goes at the next sweep.
      if (now < entry.second.expires) return false;
      expired.push_back(entry.first);
      return true;
    });
  }
  for (const auto& id : expired) (void)store.remove(record_key(id));
}

// Without an error both text fields stay unset, so the page can tell a pending or complete poll
// from a failed one by their absence too.
RequestResult poll_reply(PollStatus::PollStatus status, const kiv_auth::Error* error = nullptr) {
  ::kiv::ServerOriginatedMessage reply;
  auto* out = reply.mutable_auth_mavrin_id_poll_create_token_response();
  out->set_status(status);
  if (error != nullptr) {
    out->set_error(error->message());
    out->set_error_verbose(error->to_verbose_string());
  }
  return reply;
}

}  // namespace

base::awaitable<RequestResult> status(::kiv::AuthStatusRequest) {
  auto loading = kiv_auth::mavrin_id::mavrin_id_token();
  auto token = co_await std::move(loading);
  ::kiv::ServerOriginatedMessage reply;
  auto* out = reply.mutable_auth_status_response();
  // A failed load counts as logged out.
  if (!token || !*token) {
    out->set_authed(false);
    co_return reply;
  }
  const auto& t = **token;
  out->set_authed(true);
  // Any kind other than MavrinId is reported as AUTH_KIND_VENDRIX.
  out->set_auth_kind(t.token_type() == kiv_auth::mavrin_id::TokenType::MavrinId
                         ? ::kiv::AuthStatusResponse::AUTH_KIND_MAVRIN_ID
                         : ::kiv::AuthStatusResponse::AUTH_KIND_VENDRIX);
  if (t.start_url) out->set_start_url(*t.start_url);
  if (t.region) out->set_region(*t.region);
  co_return reply;
}

base::awaitable<RequestResult> mavrin_id_start_device_authorization(
    ::kiv::AuthMavrinIdStartDeviceAuthorizationRequest request, kv::KVStore& store) {
  // The two presence flags differ exactly when one field was given without the other. This is
  // checked first, before the secret store is opened or anything is sent.
  if (request.has_start_url() != request.has_region()) co_return fail(std::string(BOTH_OR_NEITHER));
  auto opened = co_await SecretStore::new_();
  if (!opened) co_return fail("Failed to load secret store: " + opened.error().message());
  // Calling mutable_start_url() on an absent field would mark it as set and give an empty text, so
  // presence is tested first and null stands for absent.
  auto start_url = take(request.has_start_url() ? request.mutable_start_url() : nullptr);
  auto region = take(request.has_region() ? request.mutable_region() : nullptr);
  auto starting = kiv_auth::mavrin_id::start_device_authorization(*opened, std::move(start_url), std::move(region));
  auto started = co_await std::move(starting);
  if (!started) co_return fail("Failed to init auth: " + started.error().message());

  // There is no timer for expired log-ins: they go when the next start gets this far, or when they
  // are polled. Sweeping before the new entry is added keeps a log-in with expires_in 0 until its
  // own poll.
  forget_expired(store);
  const auto& record = started->response;
  std::string id = base::Uuid::new_v4().to_string();
  // The record goes in first, so a failed set leaves no map entry behind. No poll can come between
  // the two steps, as the page learns the id from the reply.
  if (auto kept = store.set(record_key(id), record); !kept) {
    co_return fail("Failed to keep the device authorization: " + base::debug_string(kept.error()));
  }
  {
    auto& logins = device_logins();
    std::lock_guard lock(logins.mutex);
    // Only the client is moved out of started; record still refers to its response and is read
    // below. With expires_in 600 the log-in ends 600 seconds from now.
    logins.by_id.insert_or_assign(
        id, DeviceLogin{std::move(started->client), base::now() + std::chrono::seconds(record.expires_in)});
  }

  ::kiv::ServerOriginatedMessage reply;
  auto* out = reply.mutable_auth_mavrin_id_start_device_authorization_response();
  out->set_code(record.user_code);
  out->set_url(record.verification_uri_complete);
  out->set_auth_request_id(std::move(id));
  out->set_expires_in(record.expires_in);
  out->set_interval(record.interval);
  co_return reply;
}

base::awaitable<RequestResult> mavrin_id_poll_create_token(::kiv::AuthMavrinIdPollCreateTokenRequest request,
                                                           kv::KVStore& store) {
  auto opened = co_await SecretStore::new_();
  if (!opened) co_return fail("Failed to load secret store: " + opened.error().message());
  // Refers into the request, which the coroutine holds by value, so it stays valid across the
  // awaits below.
  const std::string& id = request.auth_request_id();
  const std::string no_login = "No device authorization in progress for auth_request_id: " + id;
  auto record = store.get<StartDeviceAuthorizationResponse>(record_key(id));
  if (!record) co_return fail("Failed to read the device authorization: " + base::debug_string(record.error()));
  if (!*record) co_return fail(no_login);

  std::optional<DeviceLogin> login;
  {
    auto& logins = device_logins();
    std::lock_guard lock(logins.mutex);
    // Copies the entry, so the lock is released before the service is asked and the client stays
    // usable if another poll forgets the log-in meanwhile.
    if (auto it = logins.by_id.find(id); it != logins.by_id.end()) login = it->second;
  }
  // A record without its client cannot be polled, so it is dropped and the id is answered like an
  // unknown one.
  if (!login) {
    (void)store.remove(record_key(id));
    co_return fail(no_login);
  }
  if (base::now() >= login->expires) {
    forget(store, id);
    auto expired = kiv_auth::Error::oauth_custom_error("the device code has expired");
    co_return poll_reply(PollStatus::POLL_STATUS_ERROR, &expired);
  }

  auto polling = kiv_auth::mavrin_id::poll_create_token(*opened, (*record)->device_code, (*record)->start_url,
                                                        (*record)->region, login->client);
  auto polled = co_await std::move(polling);
  switch (polled.kind) {
    case PollCreateToken::Kind::Complete: {
      // Forgotten before the telemetry is awaited, so a second poll arriving meanwhile finds no
      // log-in and does not ask the service about a used device code.
      forget(store, id);
      auto send = kiv_telemetry::send_user_logged_in();
      auto sending = kiv_telemetry::send_within(std::move(send));
      co_await std::move(sending);
      co_return poll_reply(PollStatus::POLL_STATUS_COMPLETE);
    }
    case PollCreateToken::Kind::Pending: co_return poll_reply(PollStatus::POLL_STATUS_PENDING);
    case PollCreateToken::Kind::Error: break;
  }
  forget(store, id);
  // Relies on Kind::Error coming with polled.error set. The pointer is used only while the reply
  // is built.
  co_return poll_reply(PollStatus::POLL_STATUS_ERROR, &*polled.error);
}

std::size_t device_logins_in_progress() {
  auto& logins = device_logins();
  std::lock_guard lock(logins.mutex);
  return logins.by_id.size();
}

std::string PkceError::message() const {
  switch (kind_) {
    case Kind::InvalidRequestId: return "Invalid request id";
    case Kind::RegistrationCancelled: return "Registration was cancelled";
    case Kind::Authorization: return "Error occurred during authorization: " + error_->message();
  }
  return {};
}

void PkceError::fmt_debug(base::DebugFormatter& f) const {
  switch (kind_) {
    case Kind::InvalidRequestId: f.write("InvalidRequestId"); return;
    case Kind::RegistrationCancelled: f.write("RegistrationCancelled"); return;
    case Kind::Authorization: f.debug_tuple("Authorization").field(*error_).finish(); return;
  }
}

// Its message reads "OAuth error: cancelled", which a waiting finish gives behind its own prefix.
kiv_auth::Error cancelled_login() { return kiv_auth::Error::oauth_custom_error("cancelled"); }

// The static is initialised once even when several threads call first, so all requests share one
// state. The held shared_ptr keeps it owned.
ProgramPkceState& PKCE_REGISTRATION() {
  // Never destroyed: its task runs until the process ends.
  static auto* const state = new std::shared_ptr<ProgramPkceState>(ProgramPkceState::create());
  return **state;
}

base::awaitable<RequestResult> start_pkce_authorization(::kiv::AuthStartPkceAuthorizationRequest request) {
  if (request.has_issuer_url() != request.has_region()) co_return fail(std::string(BOTH_OR_NEITHER));
  auto opened = co_await SecretStore::new_();
  if (!opened) co_return fail("Failed to load secret store: " + opened.error().message());
  auto issuer_url = take(request.has_issuer_url() ? request.mutable_issuer_url() : nullptr);
  auto region = take(request.has_region() ? request.mutable_region() : nullptr);
  auto starting = kiv_auth::pkce::start_pkce_authorization(std::move(issuer_url), std::move(region));
  auto started = co_await std::move(starting);
  if (!started) co_return fail("Unable to start PKCE authorization: " + started.error().message());
  // Has to be read before the registration is moved into the state below.
  std::string url = started->registration.url();
  // The state takes over the registration, client and secret store, so the log-in can go on after
  // this request has been answered.
  auto handing = PKCE_REGISTRATION().start_registration(std::move(started->registration), std::move(started->client),
                                                         std::move(*opened));
  std::string id = co_await std::move(handing);
  ::kiv::ServerOriginatedMessage reply;
  auto* out = reply.mutable_auth_start_pkce_authorization_response();
  out->set_auth_request_id(std::move(id));
  out->set_url(std::move(url));
  co_return reply;
}

base::awaitable<RequestResult> finish_pkce_authorization(::kiv::AuthFinishPkceAuthorizationRequest request) {
  auto finishing = PKCE_REGISTRATION().finish_registration(std::move(*request.mutable_auth_request_id()));
  auto finished = co_await std::move(finishing);
  if (!finished) co_return fail(finished.error().message());
  auto send = kiv_telemetry::send_user_logged_in();
  auto sending = kiv_telemetry::send_within(std::move(send));
  co_await std::move(sending);
  ::kiv::ServerOriginatedMessage reply;
  // The call selects the reply's type. The message has no fields to fill here, but without this
  // line the reply would carry no type at all.
  reply.mutable_auth_finish_pkce_authorization_response();
  co_return reply;
}

base::awaitable<RequestResult> cancel_pkce_authorization(::kiv::AuthCancelPkceAuthorizationRequest) {
  // Answered with success whether or not a log-in was in progress.
  co_await PKCE_REGISTRATION().cancel_registration();
  ::kiv::ServerOriginatedMessage reply;
  reply.mutable_auth_cancel_pkce_authorization_response();
  co_return reply;
}

}  // namespace kiv_desktop_api::requests::auth
