#pragma once
// The local web shop as the account commands reach it: a task that brings the shop in line with
// the business now open. The App holds no hook until the shop is built into the program, and
// then none until the shop has started; without one the call does nothing.
#include "app/app_state.hpp"

namespace pos {

class LocalShopHook {
 public:
  virtual ~LocalShopHook() = default;
  // Starts the alignment task and returns at once; never fails.
  virtual void spawn_local_shop_sync() = 0;
  // Switches the shop on for a business just created; the shop follows when it is opened.
  // Failures are the hook's to log; never fails the caller.
  virtual void enable_local_shop_for_business(const std::string& business_id) = 0;
};

inline void spawn_local_shop_sync(const App& app) {
  if (auto hook = std::atomic_load(&app.local_shop)) hook->spawn_local_shop_sync();
}

inline void enable_local_shop_for_business(const App& app, const std::string& business_id) {
  if (auto hook = std::atomic_load(&app.local_shop)) hook->enable_local_shop_for_business(business_id);
}

}  // namespace pos
