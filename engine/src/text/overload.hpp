// The visitor of several lambdas for std::visit: Overload{[](const A&) {...}, [](const B&) {...}}.
#pragma once

namespace brisol {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
// Spelled out for compilers that do not yet deduce an aggregate's arguments.
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace brisol
