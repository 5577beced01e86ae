#include "parallel_writes.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// Often enough for the caller's own quarter-second reports.
const std::chrono::milliseconds wakeInterval(100);

// What one writer did; only its own thread writes it before the join.
struct WriterResult {
  // Aligned to 64 bytes so that the counters of two writers do not share a cache line of that
  // size.
  alignas(64) std::atomic<std::uint64_t> finished{0};
  std::vector<std::pair<size_t, EntryWrite>> writes;
  std::exception_ptr error;
};

class WriteRun {
 public:
  WriteRun(const WriteSetup& setup, const std::vector<ListedEntry>& entries, const std::vector<WriteGroup>& groups)
      : setup(setup), entries(entries), groups(groups) {}

  // An exception leaving a thread's function would end the process, so it is stored for
  // writeGroups. The writer is counted as done even then, or wait would never return.
  void write(WriterResult& result) {
    try {
      writeShare(result);
    } catch (...) {
      result.error = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(mutex);
    ++writersDone;
    allDone.notify_one();
  }

  // Waits for `writers` writers to finish, reporting meanwhile.
  void wait(std::vector<WriterResult>& results, const std::function<void(std::uint64_t)>& reportDone) {
    std::unique_lock<std::mutex> lock(mutex);
    while (!allDone.wait_for(lock, wakeInterval, [&] { return writersDone == results.size(); })) {
      std::uint64_t finished = 0;
      for (const WriterResult& result : results) finished += result.finished.load(std::memory_order_relaxed);
      // Released during the callback, so that a slow one does not hold up writers that need the
      // mutex to finish.
      lock.unlock();
      reportDone(finished);
      lock.lock();
    }
  }

 private:
  void writeShare(WriterResult& result) {
    EntryWriter writer(setup);
    for (size_t group = nextGroup++; group < groups.size(); group = nextGroup++) {
      for (size_t index : groups[group].entries) {
        if (setup.stop.stopRequested()) return;
        result.writes.emplace_back(index, writer.writeFileEntry(entries[index]));
        result.finished.fetch_add(1, std::memory_order_relaxed);
      }
    }
  }

  const WriteSetup& setup;
  const std::vector<ListedEntry>& entries;
  const std::vector<WriteGroup>& groups;
  std::atomic<size_t> nextGroup{0};
  std::mutex mutex;
  std::condition_variable allDone;
  size_t writersDone = 0;
};

// Joins every thread it holds when it goes, an exception's way included: a
// writer must never outlive the run it writes for.
struct JoinAll {
  std::vector<std::thread>& threads;
  ~JoinAll() {
    for (std::thread& thread : threads) {
      if (thread.joinable()) thread.join();
    }
  }
};

}  // namespace

std::vector<EntryWrite> writeGroups(const WriteSetup& setup, const std::vector<ListedEntry>& entries,
                                    const std::vector<WriteGroup>& groups, unsigned writers,
                                    const std::function<void(std::uint64_t)>& reportDone) {
  WriteRun run(setup, entries, groups);
  std::vector<WriterResult> results(std::max<size_t>(1, std::min<size_t>(writers, groups.size())));
  std::vector<std::thread> threads;
  threads.reserve(results.size());
  {
    JoinAll joinAll{threads};
    for (WriterResult& result : results) {
      try {
        threads.emplace_back([&run, &result] { run.write(result); });
      } catch (const std::system_error&) {
        // No thread to be had: the calling thread writes this share itself.
        run.write(result);
      }
    }
    run.wait(results, reportDone);
  }

  std::vector<EntryWrite> writes(entries.size());
  for (const WriterResult& result : results) {
    if (result.error) std::rethrow_exception(result.error);
    for (const auto& [index, write] : result.writes) writes[index] = write;
  }
  return writes;
}
