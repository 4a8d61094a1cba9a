// The visitor of several lambdas for std::visit: Overload{[](const A&) {...}, [](const B&) {...}}.
#pragma once

namespace brisol::inline store {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};

}  // namespace brisol::store
