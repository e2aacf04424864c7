// Loaded networks kept between analysis workers. Loading a model packs its
// weights and allocates every tensor (tens of megabytes, all touched); hosts
// make and drop instances often (a clip triggered, a layer switched), so a
// worker that ends gives its networks back here and the next one takes them
// ready instead of loading again. At most one idle network per model is kept.
#pragma once
#include <memory>

#include "nn/model.h"
#include "nn/net.h"

namespace fx {

// A loaded network for `model`: an idle one given back earlier, or a new one.
// Load errors throw as Net::load does.
std::unique_ptr<Net> takeNet(const ModelDesc& model);
// Gives a network taken for `model` back: kept for the next taker when no
// idle one is kept yet, freed otherwise. Does not throw.
void giveBackNet(const ModelDesc& model, std::unique_ptr<Net> net) noexcept;
// Frees every idle network (the library is being de-initialised). Networks
// in use are not affected; they are freed when given back after this.
void releaseIdleNets() noexcept;
// How many idle networks are kept (for tests).
int idleNetCount() noexcept;

// A network taken from the pool for as long as the holder lives.
class PooledNet {
 public:
  explicit PooledNet(const ModelDesc& model) : model_(model) {}
  ~PooledNet() { giveBackNet(model_, std::move(net_)); }
  PooledNet(const PooledNet&) = delete;
  PooledNet& operator=(const PooledNet&) = delete;
  // The network, taken on first use.
  Net& get() {
    if (!net_) net_ = takeNet(model_);
    return *net_;
  }

 private:
  const ModelDesc& model_;
  std::unique_ptr<Net> net_;
};

}  // namespace fx
