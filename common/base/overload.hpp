#pragma once
// A visitor made of lambdas, one per alternative:
//   std::visit(base::Overload{[](const A& a) { ... }, [](const B& b) { ... }}, variant);

namespace base {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace base
