#pragma once
// What the program needs of the window shell that hosts the front end: events to every web view,
// the program's own URL schemes ("img"), and the windows and monitors the backend opens windows
// on. Calls come in through the dispatch (app/dispatch). The desktop shell and the headless shell
// used here and in tests both implement it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pos {

// One request of a program scheme: the whole address as the web view gave it.
struct SchemeRequest {
  std::string method = "GET";
  std::string url;  // "img://localhost/local/a.png", "http://img.localhost/local/a.png"
};

struct SchemeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The first header of that name (case-insensitive), or empty.
  std::string header(std::string_view name) const;
};

// Answers a scheme request exactly once, from any thread.
using SchemeResponder = std::function<void(SchemeResponse)>;
// Called for each request of a registered scheme; it may answer later.
using SchemeHandler = std::function<void(const SchemeRequest&, SchemeResponder)>;

// A monitor as the system reports it: top-left corner in physical pixels and the scale factor.
struct MonitorInfo {
  std::string name;
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
  double scale_factor = 1.0;
};

// A window the backend opens at run time.
struct WindowOptions {
  std::string label;
  std::string url;  // a page of the embedded front end
  std::string title;
  double width = 0, height = 0;                   // inner size, logical units
  std::optional<std::pair<double, double>> position;  // logical units; none: the system's choice
  bool fullscreen = false;  // borderless over the whole monitor at `position`
};

// Shows a file or folder in the program the system uses for it, and addresses (web, mail,
// telephone ...) in the program the system uses for them.
class Opener {
 public:
  virtual ~Opener() = default;
  // The system's error text when it cannot be shown.
  virtual std::expected<void, std::string> open_path(const std::filesystem::path& path) = 0;
  // The system's error text when the address cannot be opened.
  virtual std::expected<void, std::string> open_url(const std::string& url) = 0;
};

// The system's opener: xdg-open started with an argument vector, never through a shell
// (app/support/system_opener.cpp).
Opener& system_opener();

// Desktop notifications: a title and a body shown by the desktop.
class Notifier {
 public:
  virtual ~Notifier() = default;
  // The facility's error text when it cannot be shown.
  virtual std::expected<void, std::string> notify(const std::string& title, const std::string& body) = 0;
};

// The desktop's notification service, org.freedesktop.Notifications on the session bus
// (app/shell/bus_notifier.cpp).
Notifier& session_bus_notifier();

// A shell that has no way to show notifications answers this.
inline constexpr std::string_view kNoNotifications = "Desktop notifications are not available here.";

// One choice of a file dialog's filter: a label and the extensions it shows ("pdf", no dot).
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct OpenFileDialog {
  std::string title;
  bool multiple = false;  // one file, or several
  std::vector<FileFilter> filters;
};

struct SaveFileDialog {
  std::string title;
  std::string proposed_name;
  std::vector<FileFilter> filters;
};

// The system's file dialogs. No value: the user cancelled; an error: the dialog could not be shown.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual std::expected<std::optional<std::vector<std::filesystem::path>>, std::string> open_files(
      const OpenFileDialog& dialog) = 0;
  virtual std::expected<std::optional<std::filesystem::path>, std::string> save_file(const SaveFileDialog& dialog) = 0;
};

// The window commands are called from unless the call names another.
inline constexpr std::string_view kMainWindow = "main";

class Shell {
 public:
  virtual ~Shell() = default;
  // Delivers `payload_json` under `event` to every web view; false when not delivered.
  virtual bool emit(std::string_view event, std::string_view payload_json) = 0;

  // Routes every request of `scheme` to `handler`. A shell without web views ignores it.
  virtual void register_scheme(std::string scheme, SchemeHandler handler) { (void)scheme, (void)handler; }

  // The system's monitors, in the system's order; the shell's error text on failure.
  virtual std::expected<std::vector<MonitorInfo>, std::string> available_monitors() {
    return std::vector<MonitorInfo>{};
  }
  // The primary monitor; none when the system names none.
  virtual std::expected<std::optional<MonitorInfo>, std::string> primary_monitor() {
    return std::optional<MonitorInfo>{};
  }
  // Asks the window `label` to show itself; false when no such window exists.
  virtual bool show_window(std::string_view label) {
    (void)label;
    return false;
  }
  // Opens a new window; the shell's error text on failure.
  virtual std::expected<void, std::string> create_window(const WindowOptions& options) {
    (void)options;
    return std::unexpected(std::string("this shell cannot open windows"));
  }
  // Closes the window `label`: false when there is no such window, the shell's error text when it
  // does not close.
  virtual std::expected<bool, std::string> close_window(std::string_view label) {
    (void)label;
    return false;
  }
  // Un-minimises, shows and focuses the window `label`; failures are ignored.
  virtual void bring_to_front(std::string_view label) { (void)label; }
  // Where files, folders and addresses are shown to the user.
  virtual Opener& opener() { return system_opener(); }
  // Where desktop notifications go.
  virtual Notifier& notifier() { return session_bus_notifier(); }
  // The file dialogs; a shell without any answers every dialog with its error.
  virtual Dialogs& dialogs();
};

class AppHandle;

// A shell the program runs under: it opens the windows the program starts with, then runs its loop
// on the calling thread until the program is to end.
class ProgramShell : public Shell {
 public:
  // Before the setup hook: the windows the program starts with (none without a display). Calls
  // from their pages go to `handle`'s dispatch.
  virtual std::expected<void, std::string> open_windows(AppHandle& handle) {
    (void)handle;
    return {};
  }
  // Runs until the program is to end (input closed, last window closed, `request_stop`).
  virtual void run(AppHandle& handle) = 0;
  // Safe to call from a signal handler.
  virtual void request_stop() = 0;
};

// Event names the shell accepts: letters, digits, "-", "/", ":" and "_", not empty.
bool valid_event_name(std::string_view name);

}  // namespace pos
