// Work split over threads in fixed ranges, so that the result does not depend on how many
// threads there are, or which of them started.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <system_error>
#include <thread>

namespace fieldphysics {

// Runs work(from, to) over [0, count) in `threads` fixed contiguous ranges, each on a thread of
// its own (the first on the calling one), all joined before it returns; a range whose thread
// cannot be started runs on the calling thread. The ranges do not depend on which threads
// started, so neither does the result. `work` must not throw. Threads are started from the
// calling thread and inherit its signal mask.
template <typename Work>
void split_over_threads(std::size_t count, int threads, const Work& work) {
  const std::size_t parts =
      std::min(static_cast<std::size_t>(std::max(threads, 1)), std::max<std::size_t>(count, 1));
  const auto bound = [&](std::size_t part) {
    return count / parts * part + std::min(part, count % parts);
  };
  if (parts == 1) {
    work(std::size_t{0}, count);
    return;
  }
  constexpr std::size_t kMostThreads = 256;
  std::array<std::thread, kMostThreads> workers;
  std::size_t started = 1;
  const std::size_t wanted = std::min(parts, kMostThreads);
  for (; started < wanted; ++started) {
    try {
      workers[started] = std::thread(work, bound(started), bound(started + 1));
    } catch (const std::system_error&) {
      break;  // the rest on this thread
    }
  }
  work(std::size_t{0}, bound(1));
  for (std::size_t part = started; part < parts; ++part) work(bound(part), bound(part + 1));
  for (std::size_t part = 1; part < started; ++part) workers[part].join();
}

}  // namespace fieldphysics
