// A session's end waits: its close may wait for the peer, and it joins its
// threads. A session held through Reaped ends on a thread of its own
// ("trel-sess-end") whoever lets go of its last reference, so the event
// loop dropping a message, a pump or a stream record never waits for it.
#pragma once

#include <functional>
#include <memory>

namespace trel::sshx {

// Runs `end` on the ending thread, in the order given; here and now only
// when no thread can be had for it. At exit what is queued is run first.
void EndElsewhere(std::function<void()> end);

// Shared ownership of p whose deletion runs on the ending thread.
template <class T>
[[nodiscard]] std::shared_ptr<T> Reaped(std::unique_ptr<T> p) {
  return std::shared_ptr<T>(p.release(), [](T* q) { EndElsewhere([q] { delete q; }); });
}

}  // namespace trel::sshx
