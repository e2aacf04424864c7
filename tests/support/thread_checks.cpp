/*
 * Keeps the constructing thread's name and passes mustEnd as the filter to the snapshot's queries.
 * The threads that match are joined into one line of text.
 */
#include "tests/support/thread_checks.h"

namespace fxcheck {

namespace {

std::string text(const std::vector<host::ThreadEntry>& threads) {
  std::string out;
  // The separator goes only between entries, e.g. "12 fx-analysis, 15 host".
  for (const host::ThreadEntry& t : threads) out += (out.empty() ? "" : ", ") + std::to_string(t.id) + " " + t.name;
  return out;
}

}  // namespace

ThreadWatch::ThreadWatch(std::string ours) : ours_(std::move(ours)), creatorName_(host::currentThreadName()) {}

std::string ThreadWatch::leftRunning() const {
  return text(before_.startedSince([this](const host::ThreadEntry& t) { return mustEnd(t); }));
}

std::string ThreadWatch::leftRunningAfterExit(double patienceSeconds) const {
  return text(before_.leftAfterExit([this](const host::ThreadEntry& t) { return mustEnd(t); }, patienceSeconds));
}

}  // namespace fxcheck
