#pragma once
// One visitor out of several lambdas, for std::visit.

namespace trel::base {

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace trel::base
