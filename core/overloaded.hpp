#pragma once

namespace tamrin {

// One visitor out of several lambdas, for std::visit over the message and event variants.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace tamrin
