#include "subject/net_pool.h"

#include <mutex>
#include <utility>
#include <vector>

namespace fx {
namespace {

// The fuzzing build de-initialises the library many times a second; loading
// the networks again after each (tens of megabytes allocated and filled
// under the address sanitizer) would take much of every input. There the
// idle networks, still at most one per model, outlive de-initialisation;
// everything else about taking and giving back is unchanged.
#if defined(FX_KEEP_IDLE_NETS)
constexpr bool kKeepIdleNets = true;
#else
constexpr bool kKeepIdleNets = false;
#endif

struct Idle {
  const ModelDesc* model;
  std::unique_ptr<Net> net;
};

struct Pool {
  std::mutex mutex;
  std::vector<Idle> idle;
};

// Never destroyed: a worker of an instance the host never ended may still
// give a network back while the process exits.
Pool& pool() {
  static Pool* p = new Pool;
  return *p;
}

}  // namespace

std::unique_ptr<Net> takeNet(const ModelDesc& model) {
  {
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    for (Idle& i : p.idle)
      if (i.model == &model && i.net) {
        std::unique_ptr<Net> net = std::move(i.net);
        i = std::move(p.idle.back());
        p.idle.pop_back();
        return net;
      }
  }
  auto net = std::make_unique<Net>();
  net->load(model);
  return net;
}

void giveBackNet(const ModelDesc& model, std::unique_ptr<Net> net) noexcept {
  if (!net || !net->loaded()) return;
  std::unique_ptr<Net> unkept;  // freed once the lock is released
  {
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    bool kept = false;
    for (const Idle& i : p.idle) kept = kept || i.model == &model;
    try {
      if (!kept) p.idle.push_back(Idle{&model, nullptr});
    } catch (...) {
      kept = true;  // no room to keep it
    }
    if (kept)
      unkept = std::move(net);
    else
      p.idle.back().net = std::move(net);
  }
}

void releaseIdleNets() noexcept {
  if (kKeepIdleNets) return;
  std::vector<Idle> freed;
  {
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    freed.swap(p.idle);
  }
}

int idleNetCount() noexcept {
  Pool& p = pool();
  std::lock_guard<std::mutex> lock(p.mutex);
  return static_cast<int>(p.idle.size());
}

}  // namespace fx
