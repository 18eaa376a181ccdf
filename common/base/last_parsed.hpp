#pragma once
// The value parsed last from a text, kept to answer that same text again without parsing it:
// for a caller that parses the same text over and over (a client sending to one address). One
// per parser and thread:
//
//   thread_local base::LastParsed<Url> t_last;
//   auto url = t_last.get(text, [](std::string_view t) { return Url::parse(t); });
//
// The parse must depend on the text alone. Failures are not kept.

#include <optional>
#include <string>
#include <string_view>

namespace base {

template <class T>
class LastParsed {
 public:
  // `parse(text)` gives a std::expected of T.
  template <class Parse>
  auto get(std::string_view text, Parse&& parse) -> decltype(parse(text)) {
    if (parsed_ && text_ == text) return *parsed_;
    auto result = parse(text);
    if (result) {
      text_.assign(text);
      parsed_ = *result;
    }
    return result;
  }

 private:
  std::string text_;
  std::optional<T> parsed_;
};

}  // namespace base
