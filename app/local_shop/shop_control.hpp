#pragma once
// When the local shop is published: one switch and one custom domain per business (meta values of
// this computer), the tunnel brought in line with the business open here, and the commands with
// which the front end reads and changes it all.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/dispatch/command_fn.hpp"
#include "app/local_shop_hook.hpp"
#include "app/records/result_records.hpp"

namespace pos {

class AppHandle;
struct App;
struct CommandArgs;

inline constexpr std::string_view kLocalShopLater = "The free online store on this computer is coming in a later update.";
inline constexpr std::string_view kNotADomain = "That is not a domain: something like shop.yourdomain.com.";
inline constexpr std::string_view kAddDomainFirst = "Add a domain first.";
inline constexpr std::string_view kDnsUnreachable = "The DNS could not be asked. Check the internet.";

std::string local_shop_on_key(std::string_view business_id);
std::string local_shop_domain_key(std::string_view business_id);

// Brings the tunnel in line with the open business: nothing when it is the one last seen;
// otherwise the tunnel stops and, when that business's switch is on, starts again. Never fails.
void sync_local_shop(AppHandle& handle);
// Ends the tunnel (a later start's process too) and reports "off". Never fails.
void stop_local_shop(AppHandle& handle);
// Turns the switch on for a business just made here; a failure is only logged.
void enable_local_shop_for_business(AppHandle& handle, std::string_view business_id);
// The shop's state as the commands answer it, or the sentence of a failure.
std::expected<LocalShopState, std::string> local_shop_state(AppHandle& handle, const App& app);
// The same for `business`, the business open here as the caller read it once.
std::expected<LocalShopState, std::string> local_shop_state_of(AppHandle& handle, const App& app,
                                                               const std::string& business);

// The domain as it is kept: white space around it, the dots ending it and capitals gone; empty
// means none. kNotADomain for anything but letters, digits, "-" and at least one ".".
std::expected<std::string, std::string> normalise_shop_domain(std::optional<std::string_view> given);

// The hook the account commands reach: syncs on the runtime's workers.
std::shared_ptr<LocalShopHook> make_local_shop_hook(AppHandle& handle);
// Waits two seconds, then syncs once; a loop of the runtime that ends at once when it stops.
void start_local_shop_later(AppHandle& handle);

CommandResult cmd_local_shop_status(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_local_shop_set(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_local_shop_set_domain(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_local_shop_check_domain(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
