/*
 * Adapts one shared sync engine to the link interface that commands use, with no state of its own
 * beyond the engine pointer. Requests for a round only signal the engine, while cycles, pulls and
 * resets run inside the call and hand back their result.
 */
#include "app/support/engine_sync_link.hpp"

#include "cloud/sync/connectivity.hpp"
#include "cloud/sync/engine.hpp"
#include "core/store/backups.hpp"

namespace pos {
namespace {

class EngineSyncLink final : public SyncLink {
 public:
  explicit EngineSyncLink(std::shared_ptr<SyncEngine> engine) : engine_(std::move(engine)) {}

  bool is_online() const override {
    // An engine without a connectivity watch reads as offline.
    return engine_->connectivity && connectivity_snapshot(*engine_->connectivity).online;
  }
  bool probe_cloud_health() override {
    // The pos:: is needed: inside the class the bare name finds this member, which hides the free
    // function.
    return engine_->connectivity && pos::probe_cloud_health(*engine_->connectivity);
  }
  void set_connectivity(bool online) override {
    if (engine_->connectivity) pos::set_connectivity(*engine_->connectivity, online);
  }
  void request_full_sync() override { request_sync(*engine_); }
  void wake() override { engine_->sync_request.wake(true); }
  SyncStatus current_sync_status() const override { return engine_->status->get(); }
  CloudResult<std::vector<std::string>> pull_business_list() override { return pos::pull_business_list(*engine_); }
  CloudResult<void> run_sync_cycle(bool full) override { return pos::run_sync_cycle(*engine_, full); }
  void refresh_sync_status(std::optional<std::string> business_id) override {
    pos::refresh_sync_status(*engine_, std::move(business_id));
  }
  StoreResult<void> reset_local_data() override {
    // Held until the reset returns, so nothing else that takes the engine's round lock can overlap
    // it.
    std::lock_guard round(engine_->round_lock);
    return pos::reset_local_data(*engine_->store);
  }

 private:
  std::shared_ptr<SyncEngine> engine_;
};

}  // namespace

std::shared_ptr<SyncLink> engine_sync_link(std::shared_ptr<SyncEngine> engine) {
  // The methods dereference the engine unchecked, so a null one must stop here.
  if (!engine) return nullptr;
  return std::make_shared<EngineSyncLink>(std::move(engine));
}

}  // namespace pos
