#pragma once
// The desktop shell: each window is a WebKitGTK web view showing the front end from the program's
// own scheme ("radidev://localhost/index.html"), the front end's files read from its folder. A
// page reaches the backend through the script message handler "radidev": `window.radidev.invoke(
// name, args)` posts the call's JSON with the ids of its two callbacks, the dispatch answers it, and
// the answer is evaluated in the page on the main thread; `window.radidev.listen(event, fn)` gets
// every event. Only a call from the top frame of a page of the program's own origin reaches the
// dispatch; no page of another origin is ever loaded in a window (a user's click on a web, mail or
// telephone address goes to the opener). GTK runs on the thread that runs the loop; every other
// thread reaches it through that loop.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/shell.hpp"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _GtkWidget GtkWidget;

namespace pos {

struct WindowShellOptions {
  // The front end's build (index.html and its files); without index.html the main window shows
  // the program's page saying that the front end is not installed.
  std::filesystem::path front_end_dir;
  // Where the web views keep their own data (local storage, caches).
  std::filesystem::path web_data_dir;
  // The window the program starts with; tests open the pages they need themselves.
  bool open_main_window = true;
};

// The front end's folder from the environment and the web data beside the program's data.
WindowShellOptions default_window_shell_options();

class WindowShell final : public ProgramShell {
 public:
  // The shell on the default display; the reason when the display cannot be opened.
  static std::expected<std::unique_ptr<WindowShell>, std::string> open(WindowShellOptions options);
  ~WindowShell() override;
  WindowShell(const WindowShell&) = delete;
  WindowShell& operator=(const WindowShell&) = delete;

  bool emit(std::string_view event, std::string_view payload_json) override;
  void register_scheme(std::string scheme, SchemeHandler handler) override;
  std::expected<std::vector<MonitorInfo>, std::string> available_monitors() override;
  std::expected<std::optional<MonitorInfo>, std::string> primary_monitor() override;
  bool show_window(std::string_view label) override;
  std::expected<void, std::string> create_window(const WindowOptions& options) override;
  std::expected<bool, std::string> close_window(std::string_view label) override;
  void bring_to_front(std::string_view label) override;
  Opener& opener() override;
  Notifier& notifier() override;
  Dialogs& dialogs() override;

  std::expected<void, std::string> open_windows(AppHandle& handle) override;
  void run(AppHandle& handle) override;
  void request_stop() override;

  // Addresses go to `opener` instead of the system's (tests play the browser with it); the
  // caller keeps it alive while the shell runs.
  void use_opener(Opener& opener);
  // Notifications go to `notifier` instead of the desktop's; kept alive by the caller.
  void use_notifier(Notifier& notifier);

  // On the loop's thread only: the web view and the window of `label`, null when there is none.
  // Tests read their pages and take pictures through them.
  WebKitWebView* web_view(std::string_view label);
  GtkWidget* window(std::string_view label);
  // Whether the main window was closed or a stop was asked for (tests run the loop themselves).
  bool stop_asked() const;

  struct Core;

 private:
  explicit WindowShell(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
};

// The window shell as the program makes it (for `ProgramHooks::make_shell`).
std::expected<std::unique_ptr<ProgramShell>, std::string> make_window_shell();

// The local paths among the addresses of a drop ("file:" addresses only, percent escapes decoded).
std::vector<std::filesystem::path> dropped_file_paths(const std::vector<std::string>& uris);

// A drag's data arrives while it still hovers over the window, and again or not at all on the drop:
// only the paths of a drag that was dropped are remembered, each drop once.
class DropTracker {
 public:
  // The drag `drag` brought `paths` (hovering or dropped); the paths to remember now.
  std::vector<std::filesystem::path> data(const void* drag, std::vector<std::filesystem::path> paths);
  // The drag `drag` was dropped; the paths to remember now.
  std::vector<std::filesystem::path> dropped(const void* drag);

 private:
  const void* drag_ = nullptr;
  std::vector<std::filesystem::path> paths_;
  bool dropped_ = false;
  bool taken_ = false;
};

}  // namespace pos
