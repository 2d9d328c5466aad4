// Independent pieces of one run's work (listing directories, reading transcripts) shared by a few threads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <future>
#include <thread>
#include <vector>

namespace kestrow::util {

// Calls `work(i)` for every i below `count` on up to `most` threads, never more than the machine has
// (each thread takes every n-th index; the calling thread is one of them), and returns when all are done.
// `work` must touch nothing but its own index's data. A thread that cannot be started leaves its indices
// to the calling thread.
template <class Work>
void for_each_index(std::size_t count, Work&& work, std::size_t most = 4) {
    const std::size_t workers = std::min(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, most), count);
    const auto share = [&work, workers, count](std::size_t w) {
        for (std::size_t i = w; i < count; i += workers) work(i);
    };
    std::vector<std::future<void>> running;
    for (std::size_t w = 1; w < workers; ++w)
        running.push_back(std::async(std::launch::async | std::launch::deferred, share, w));
    if (workers > 0) share(0);
    for (auto& r : running) r.get();
}

}  // namespace kestrow::util
