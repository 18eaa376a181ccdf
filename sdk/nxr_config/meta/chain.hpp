#pragma once
// What the credentials chain and the token chain share: asking named providers in order, each
// inside a debug span "<kind>_provider_chain" with the field "provider"; the first answer wins, a
// not-loaded error passes to the next provider (a debug event), any other error ends the walk (a
// warning) and is returned as it stands.
//
// `Traits` names the kind: `Result` (an expected), `log_target`, `span_name`, the three event
// texts `loaded`, `not_loaded` and `failed`, `ask(provider)` giving the provider's MaybeReady
// answer, `context(error)` for the events' error field, and `none()`, the result when no
// provider answered.

#include <optional>
#include <string_view>

#include "base/awaitable.hpp"
#include "base/log.hpp"
#include "base/log_async.hpp"

namespace nxr_config::meta::chain {

// `providers`: a range of entries with `name` and `provider` (a pointer-like handle). The range
// must outlive the await.
template <class Traits, class Entries>
base::awaitable<typename Traits::Result> ask_in_order(const Entries& providers) {
  constexpr std::string_view log_target = Traits::log_target;
  using Result = typename Traits::Result;
  for (const auto& entry : providers) {
    auto span = KIV_SPAN(Debug, Traits::span_name, {{"provider", entry.name}});
    // The provider is asked, and its pending answer awaited, inside the span.
    auto answer = [&] {
      auto entered = span.enter();
      return Traits::ask(*entry.provider);
    }();
    std::optional<Result> result;
    if (auto* now = answer.ready()) {
      result.emplace(std::move(*now));
    } else {
      auto pending = std::move(answer).get();
      result.emplace(co_await base::log::instrument(span, std::move(pending)));
    }
    if (result->has_value()) {
      KIV_DEBUG({{"provider", entry.name}}, Traits::loaded);
      co_return std::move(*result);
    }
    const auto& error = result->error();
    if (error.is_not_loaded()) {
      KIV_DEBUG({{"provider", entry.name}, {"context", Traits::context(error)}}, Traits::not_loaded);
      continue;
    }
    KIV_WARN({{"provider", entry.name}, {"error", Traits::context(error)}}, Traits::failed);
    co_return std::move(*result);
  }
  co_return Traits::none();
}

}  // namespace nxr_config::meta::chain
