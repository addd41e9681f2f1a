/*
 * Decides what may leave the app for other programs. A link reaches the shell's opener only after
 * openable_link has accepted it, while a file to share is measured and then answered with an error
 * whatever its size.
 */
#include "app/deliver/outside.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/shell/shell.hpp"
#include "core/util/base64.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

constexpr std::array<std::string_view, 6> kOpenableSchemes = {
    "https://", "http://", "mailto:", "tel:", "sms:", "whatsapp:"};
constexpr std::size_t kMaxSharedBytes = 100 * 1024 * 1024;

}  // namespace

// "tel:123" passes; "Tel:123" fails on the scheme's case and "tel: 123" on its space.
bool openable_link(std::string_view url) {
  bool scheme = false;
  for (std::string_view s : kOpenableSchemes) scheme = scheme || url.starts_with(s);
  return scheme && !has_white_space(url);
}

CommandResult cmd_open_outside(AppHandle& handle, const std::shared_ptr<App>&, const CommandArgs& args) {
  const auto& url = args.at(0).get_ref<const std::string&>();
  if (!openable_link(url)) return command_error("That is not a link this app opens.");
  if (auto opened = handle.shell().opener().open_url(url); !opened) return command_error(opened.error());
  return command_ok(Json(nullptr));
}

CommandResult cmd_share_file(AppHandle&, const std::shared_ptr<App>&, const CommandArgs& args) {
  // Only the size matters here, so the bytes are counted, never kept.
  auto size = base64_decoded_size(args.at(1).get_ref<const std::string&>());
  if (!size) return command_error(size.error());
  // Exactly 104857600 bytes is still within the limit; one byte more gets the size sentence
  // instead of the phone app one.
  if (*size > kMaxSharedBytes) return command_error("That file is over 100 MB.");
  return command_error("Sharing a file is for the phone app.");
}

}  // namespace pos
