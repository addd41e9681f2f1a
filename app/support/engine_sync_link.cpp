#include "app/support/engine_sync_link.hpp"

#include "cloud/sync/connectivity.hpp"
#include "cloud/sync/engine.hpp"

namespace pos {
namespace {

class EngineSyncLink final : public SyncLink {
 public:
  explicit EngineSyncLink(std::shared_ptr<SyncEngine> engine) : engine_(std::move(engine)) {}

  bool is_online() const override {
    return engine_->connectivity && connectivity_snapshot(*engine_->connectivity).online;
  }
  bool probe_cloud_health() override {
    return engine_->connectivity && pos::probe_cloud_health(*engine_->connectivity);
  }
  void set_connectivity(bool online) override {
    if (engine_->connectivity) pos::set_connectivity(*engine_->connectivity, online);
  }
  void request_full_sync() override { request_sync(*engine_); }
  SyncStatus current_sync_status() const override { return engine_->status->get(); }

 private:
  std::shared_ptr<SyncEngine> engine_;
};

}  // namespace

std::shared_ptr<SyncLink> engine_sync_link(std::shared_ptr<SyncEngine> engine) {
  if (!engine) return nullptr;
  return std::make_shared<EngineSyncLink>(std::move(engine));
}

}  // namespace pos
