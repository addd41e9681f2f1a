#include "desktop/window_shell.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

#include "app/app_state.hpp"
#include "app/dispatch/dispatch.hpp"
#include "app/img/picked_files.hpp"
#include "app/shell/front_end_files.hpp"
#include "app/shell/scheme_answer.hpp"
#include "app/update/minisign.hpp"
#include "core/json/json.hpp"
#include "core/json/call_line.hpp"
#include "core/json/json_doc.hpp"
#include "core/store/store.hpp"
#include "core/util/ids.hpp"
#include "core/util/log.hpp"

// Last: the X headers' macros (None, Status, Bool) would clash with the headers above.
#include <gdk/gdkx.h>

namespace fs = std::filesystem;

namespace pos {

WindowShellOptions default_window_shell_options() {
  WindowShellOptions options;
  options.front_end_dir = front_end_dir();
  options.web_data_dir = data_dir() / "webview";
  return options;
}

std::vector<fs::path> dropped_file_paths(const std::vector<std::string>& uris) {
  std::vector<fs::path> out;
  for (const auto& uri : uris) {
    gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
    if (!path) continue;
    out.emplace_back(path);
    g_free(path);
  }
  return out;
}

std::vector<fs::path> DropTracker::data(const void* drag, std::vector<fs::path> paths) {
  if (drag != drag_) {
    drag_ = drag;
    dropped_ = false;
    taken_ = false;
  }
  paths_ = std::move(paths);
  if (!dropped_ || taken_) return {};
  taken_ = true;
  return paths_;
}

std::vector<fs::path> DropTracker::dropped(const void* drag) {
  if (drag != drag_) {
    // Dropped before any of its data came: the data that follows is the drop's.
    drag_ = drag;
    paths_.clear();
    dropped_ = true;
    taken_ = false;
    return {};
  }
  dropped_ = true;
  if (taken_ || paths_.empty()) return {};
  taken_ = true;
  return paths_;
}

namespace {

constexpr std::string_view kShellLog = "radidev_pos";
constexpr std::string_view kMessageHandler = "radidev";

// Injected into the top frame of the program's own pages before their scripts run. The token is
// known only to this closure: a frame of another origin that posts to the handler cannot send it.
constexpr std::string_view kBridgeScript = R"JS((() => {
  const token = "@TOKEN@";
  const channel = window.webkit.messageHandlers.radidev;
  const waiting = new Map();
  const listeners = new Map();
  let next = 1;
  const toBase64 = (data) => {
    const bytes = data instanceof ArrayBuffer ? new Uint8Array(data)
                                              : new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(text);
  };
  const invoke = (cmd, args) => new Promise((resolve, reject) => {
    const ok = next++, err = next++;
    waiting.set(ok, { err, resolve, reject });
    const call = { token, cmd, ok, err };
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) call.bytes = toBase64(args);
    else call.args = args === undefined ? {} : args;
    try {
      channel.postMessage(JSON.stringify(call));
    } catch (e) {
      waiting.delete(ok);
      reject(String(e));
    }
  });
  const listen = (event, handler) => {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(handler);
    return () => listeners.get(event).delete(handler);
  };
  const answer = (ok, err, success, value) => {
    const call = waiting.get(ok);
    if (!call || call.err !== err) return;
    waiting.delete(ok);
    (success ? call.resolve : call.reject)(value);
  };
  const event = (name, payload) => {
    for (const handler of [...(listeners.get(name) || [])]) {
      try { handler({ event: name, payload }); } catch (e) { console.error(e); }
    }
  };
  const fixed = (value) => ({ value: Object.freeze(value), writable: false, configurable: false, enumerable: false });
  Object.defineProperty(window, "radidev", fixed({ invoke, listen }));
  Object.defineProperty(window, "__radidevShell", fixed({ answer, event }));
})();)JS";

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (g_ascii_tolower(text[i]) != prefix[i]) return false;
  }
  return true;
}

// A page of the program itself: its scheme and host, then a path.
bool own_page(std::string_view uri) {
  return uri.starts_with(kAppOrigin) && (uri.size() == kAppOrigin.size() || uri[kAppOrigin.size()] == '/');
}

// What a window may show: the program's pages, and the blank, inline and in-memory documents they
// make for themselves. Never a page from the network or the file system.
bool may_show(std::string_view uri) {
  return own_page(uri) || uri.starts_with("about:") || starts_with_nocase(uri, "data:") ||
         uri.starts_with(std::string("blob:") + std::string(kAppOrigin) + "/");
}

// Addresses the system's own programs open: web, mail and telephone.
bool for_the_opener(std::string_view uri) {
  return starts_with_nocase(uri, "https://") || starts_with_nocase(uri, "http://") ||
         starts_with_nocase(uri, "mailto:") || starts_with_nocase(uri, "tel:");
}

bool same_token(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string new_token() {
  std::string token = new_id() + new_id();
  std::erase(token, '-');
  return token;
}

// The page address of a window: the front end's page relative to its folder, or one of its own
// addresses; anything else is refused.
std::optional<std::string> page_address(std::string_view url) {
  if (own_page(url)) return std::string(url);
  if (url.empty() || url.front() == '/' || url.find(':') < url.find_first_of("/?#")) return std::nullopt;
  return std::string(kAppOrigin) + "/" + std::string(url);
}

void finish_scheme_request(WebKitURISchemeRequest* request, const SchemeResponse& r) {
  GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
  std::string type = r.header("Content-Type");
  type = type.substr(0, type.find(';'));
  webkit_uri_scheme_response_set_content_type(response, type.empty() ? "application/octet-stream" : type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [k, v] : r.headers) soup_message_headers_append(headers, k.c_str(), v.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

GtkFileFilter* file_filter(const FileFilter& f) {
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, f.name.c_str());
  for (const auto& ext : f.extensions) {
    // Either case of each letter: "pdf" shows "a.PDF" too.
    std::string pattern = "*.";
    for (char c : ext) {
      if (g_ascii_isalpha(c)) {
        pattern += '[';
        pattern += g_ascii_tolower(c);
        pattern += g_ascii_toupper(c);
        pattern += ']';
      } else if (c == '*' || c == '?' || c == '[' || c == ']') {
        pattern += '?';
      } else {
        pattern += c;
      }
    }
    gtk_file_filter_add_pattern(filter, pattern.c_str());
  }
  return filter;
}

}  // namespace

// A value a thread waits for while the loop makes it; the loop's end gives up the wait.
template <class T>
struct WindowLoopWait {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<T> value;
  void give(T v) {
    std::lock_guard lock(mutex);
    if (!value) value = std::move(v);
    ready.notify_all();
  }
};

struct WindowShell::Core : std::enable_shared_from_this<WindowShell::Core> {
  struct Window {
    Core* core = nullptr;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    DropTracker drops;
  };
  struct SchemeEntry {
    Core* core;
    std::string name;
  };

  // The file dialogs, shown by the loop for the thread that asks.
  class NativeDialogs final : public Dialogs {
   public:
    explicit NativeDialogs(Core& core) : core_(core) {}
    std::expected<std::optional<std::vector<fs::path>>, std::string> open_files(const OpenFileDialog& d) override {
      auto picked = core_.pick(GTK_FILE_CHOOSER_ACTION_OPEN, d.title.empty() ? "Open" : d.title, d.filters, d.multiple, "");
      if (!picked) return std::unexpected(picked.error());
      if (picked->empty()) return std::optional<std::vector<fs::path>>();
      return std::optional<std::vector<fs::path>>(std::move(*picked));
    }
    std::expected<std::optional<fs::path>, std::string> save_file(const SaveFileDialog& d) override {
      auto picked = core_.pick(GTK_FILE_CHOOSER_ACTION_SAVE, d.title.empty() ? "Save" : d.title, d.filters, false,
                               d.proposed_name);
      if (!picked) return std::unexpected(picked.error());
      if (picked->empty()) return std::optional<fs::path>();
      return std::optional<fs::path>(picked->front());
    }

   private:
    Core& core_;
  };

  WindowShellOptions options;
  std::thread::id loop_thread = std::this_thread::get_id();
  std::atomic<bool> stopped{false};
  std::atomic<bool> stop_asked{false};
  GMainLoop* loop = nullptr;
  int wake[2] = {-1, -1};
  guint wake_source = 0;
  WebKitWebContext* context = nullptr;
  const std::string token = new_token();
  std::string bridge_script;
  std::atomic<AppHandle*> handle{nullptr};
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;  // the loop's thread only
  std::set<std::string> schemes_in_context;                             // the loop's thread only
  std::mutex mutex;
  std::map<std::string, SchemeHandler> schemes;
  Opener* opener_used = nullptr;
  Notifier* notifier_used = nullptr;
  NativeDialogs dialogs{*this};

  ~Core() {
    if (wake_source) g_source_remove(wake_source);
    for (int fd : wake) {
      if (fd >= 0) ::close(fd);
    }
    if (context) g_object_unref(context);
    if (loop) g_main_loop_unref(loop);
  }

  bool on_loop_thread() const { return std::this_thread::get_id() == loop_thread; }

  // Runs `fn` on the loop's thread: at once when called there, else when the loop next runs.
  void post(std::function<void()> fn) {
    if (on_loop_thread()) {
      fn();
      return;
    }
    auto* posted = new std::function<void()>(std::move(fn));
    // GLib hands the source to the loop's thread under its context lock, a futex ThreadSanitizer
    // does not see: told here, so what the posted work reads is not taken for a race.
#if defined(__SANITIZE_THREAD__)
    __tsan_release(posted);
#endif
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer p) -> gboolean {
#if defined(__SANITIZE_THREAD__)
          __tsan_acquire(p);
#endif
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        posted, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
  }

  // `fn`'s value, made on the loop's thread; `fallback` once the loop has ended.
  template <class T>
  T on_loop(std::function<T()> fn, T fallback) {
    if (on_loop_thread()) return fn();
    if (stopped) return fallback;
    auto wait = std::make_shared<WindowLoopWait<T>>();
    post([wait, fn] { wait->give(fn()); });
    std::unique_lock lock(wait->mutex);
    while (!wait->value) {
      if (stopped) return fallback;
      wait->ready.wait_for(lock, std::chrono::milliseconds(50));
    }
    return std::move(*wait->value);
  }

  Opener& opener() {
    std::lock_guard lock(mutex);
    return opener_used ? *opener_used : system_opener();
  }
  Notifier& notifier() {
    std::lock_guard lock(mutex);
    return notifier_used ? *notifier_used : session_bus_notifier();
  }

  void ask_stop() {
    stop_asked = true;
    if (loop) g_main_loop_quit(loop);
  }

  // --- web context and schemes (the loop's thread) ---

  void make_context() {
    if (context) return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", (options.web_data_dir / "data").c_str(), "base-cache-directory",
        (options.web_data_dir / "cache").c_str(), nullptr);
    G_GNUC_END_IGNORE_DEPRECATIONS
    context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // The program's own pages may show notifications; they go to the shell's notifier.
    WebKitSecurityOrigin* own = webkit_security_origin_new_for_uri((std::string(kAppOrigin) + "/").c_str());
    GList* allowed = g_list_append(nullptr, own);
    webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
    g_list_free(allowed);
    webkit_security_origin_unref(own);
    add_scheme_to_context(std::string(kAppScheme));
    std::vector<std::string> names;
    {
      std::lock_guard lock(mutex);
      for (const auto& [name, handler] : schemes) names.push_back(name);
    }
    for (const auto& name : names) add_scheme_to_context(name);
  }

  void add_scheme_to_context(const std::string& name) {
    if (!context || !schemes_in_context.insert(name).second) return;
    webkit_web_context_register_uri_scheme(context, name.c_str(), &Core::on_scheme_request, new SchemeEntry{this, name},
                                           [](gpointer p) { delete static_cast<SchemeEntry*>(p); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
  }

  SchemeHandler handler_for(const std::string& name) {
    if (name == kAppScheme) {
      const fs::path dir = options.front_end_dir;
      AppHandle* h = handle.load();
      return [dir, h](const SchemeRequest& request, SchemeResponder respond) {
        if (!h) {
          respond(front_end_answer(dir, request.url));
          return;
        }
        h->runtime().post([dir, url = request.url, respond] { respond(front_end_answer(dir, url)); });
      };
    }
    std::lock_guard lock(mutex);
    auto it = schemes.find(name);
    return it == schemes.end() ? SchemeHandler() : it->second;
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* entry = static_cast<SchemeEntry*>(data);
    Core& core = *entry->core;
    SchemeRequest r;
    if (const char* method = webkit_uri_scheme_request_get_http_method(request)) r.method = method;
    if (const char* uri = webkit_uri_scheme_request_get_uri(request)) r.url = uri;
    g_object_ref(request);
    std::weak_ptr<Core> weak = core.weak_from_this();
    auto once = std::make_shared<SchemeAnswer>([weak, request](const SchemeResponse& response) {
      auto c = weak.lock();
      if (!c) return;  // the shell is gone, and its web views with it
      c->post([request, response] {
        finish_scheme_request(request, response);
        g_object_unref(request);
      });
    });
    SchemeHandler handler = core.handler_for(entry->name);
    if (!handler) {
      once->give(SchemeResponse{404, {}, {}});
      return;
    }
    try {
      handler(r, [once](SchemeResponse response) { once->give(response); });
    } catch (...) {
      log_error(kShellLog, "scheme {} failed: {}", entry->name, exception_text(std::current_exception()));
      once->give(scheme_fault());
    }
  }

  // --- monitors (the loop's thread) ---

  // A monitor of the default display, or of a further X screen of the same server (a till whose
  // customer display is an X screen of its own). The screens share no coordinates: each further
  // one is placed to the right of those before it, in logical units.
  struct ScreenMonitor {
    GdkDisplay* display;
    GdkMonitor* monitor;
    int index;     // in its display's list
    int offset_x;  // added to its display's own coordinates
  };
  std::vector<GdkDisplay*> further_screens;
  bool further_screens_opened = false;

  std::vector<ScreenMonitor> screen_monitors() {
    std::vector<ScreenMonitor> out;
    GdkDisplay* main = gdk_display_get_default();
    if (!main) return out;
    int right = 0;
    const auto add_display = [&](GdkDisplay* d, int offset) {
      for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i) {
        GdkMonitor* m = gdk_display_get_monitor(d, i);
        GdkRectangle g;
        gdk_monitor_get_geometry(m, &g);
        right = std::max(right, offset + g.x + g.width);
        out.push_back(ScreenMonitor{d, m, i, offset});
      }
    };
    add_display(main, 0);
    if (GDK_IS_X11_DISPLAY(main)) {
      if (!further_screens_opened) {
        further_screens_opened = true;
        Display* x = gdk_x11_display_get_xdisplay(main);
        const int count = ScreenCount(x);
        const int current = DefaultScreen(x);
        std::string name = gdk_display_get_name(main);
        if (const auto colon = name.rfind(':'); colon != std::string::npos) {
          if (const auto dot = name.find('.', colon); dot != std::string::npos) name.erase(dot);
          for (int i = 0; i < count; ++i) {
            if (i == current) continue;
            if (GdkDisplay* d = gdk_display_open((name + "." + std::to_string(i)).c_str())) further_screens.push_back(d);
          }
        }
      }
      for (GdkDisplay* d : further_screens) add_display(d, right);
    }
    return out;
  }

  // The monitor whose area holds the point (logical units, as `screen_monitors` places them).
  std::optional<ScreenMonitor> monitor_at(int x, int y) {
    for (const auto& sm : screen_monitors()) {
      GdkRectangle g;
      gdk_monitor_get_geometry(sm.monitor, &g);
      if (x >= sm.offset_x + g.x && x < sm.offset_x + g.x + g.width && y >= g.y && y < g.y + g.height) return sm;
    }
    return std::nullopt;
  }

  // --- windows (the loop's thread) ---

  Window* find(std::string_view label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }

  std::expected<void, std::string> create(const WindowOptions& o) {
    if (stopped) return std::unexpected(std::string("the window shell has stopped"));
    if (find(o.label)) return std::unexpected("a webview with label `" + o.label + "` already exists");
    const auto address = page_address(o.url);
    if (!address) return std::unexpected("a window shows only the program's own pages, not " + o.url);
    make_context();

    auto w = std::make_unique<Window>();
    w->core = this;
    w->label = o.label;
    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w->window), o.title.empty() ? "RADIDEV POS" : o.title.c_str());
    int width = o.width > 0 ? static_cast<int>(std::lround(o.width)) : 1280;
    int height = o.height > 0 ? static_cast<int>(std::lround(o.height)) : 800;
    std::optional<ScreenMonitor> full_on;
    if (o.position) {
      int x = static_cast<int>(std::lround(o.position->first));
      const int y = static_cast<int>(std::lround(o.position->second));
      if (auto on = monitor_at(x, y)) {
        if (on->display != gdk_display_get_default()) {
          gtk_window_set_screen(GTK_WINDOW(w->window), gdk_display_get_default_screen(on->display));
        }
        x -= on->offset_x;
        if (o.fullscreen) full_on = on;
      }
      gtk_window_move(GTK_WINDOW(w->window), x, y);
    }
    if (full_on) {
      // Borderless over the whole monitor, also where no window manager makes it full screen.
      GdkRectangle g;
      gdk_monitor_get_geometry(full_on->monitor, &g);
      gtk_window_set_decorated(GTK_WINDOW(w->window), FALSE);
      gtk_window_move(GTK_WINDOW(w->window), g.x, g.y);
      width = g.width;
      height = g.height;
    }
    gtk_window_set_default_size(GTK_WINDOW(w->window), width, height);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const char* own_pages[] = {nullptr, nullptr};
    const std::string pattern = std::string(kAppOrigin) + "/*";
    own_pages[0] = pattern.c_str();
    WebKitUserScript* script =
        webkit_user_script_new(bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, own_pages, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    const std::string signal = "script-message-received::" + std::string(kMessageHandler);
    g_signal_connect(content, signal.c_str(), G_CALLBACK(&Core::on_script_message), w.get());
    webkit_user_content_manager_register_script_message_handler(content, std::string(kMessageHandler).c_str());

    {
      // WebKit leaves four blocks of each web view behind (192 bytes, allocated while the view is
      // made; a plain C program that makes and destroys a view leaks the same), and Debian's
      // libraries name none of the functions they are allocated in, so no suppression can name
      // them: the leak checker leaves out what is allocated while the view is made, and only that
      // (no code of ours runs inside; the handlers are connected after).
#if defined(__SANITIZE_ADDRESS__)
      __lsan::ScopedDisabler webkit_makes_the_view;
#endif
      w->view = WEBKIT_WEB_VIEW(
          g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    }
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(w->view);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(&Core::on_decide_policy), w.get());
    g_signal_connect(w->view, "create", G_CALLBACK(&Core::on_create), w.get());
    g_signal_connect(w->view, "show-notification", G_CALLBACK(&Core::on_notification), w.get());
    if (o.label == kMainWindow) {
      g_signal_connect(w->view, "drag-data-received", G_CALLBACK(&Core::on_drag_data), w.get());
      g_signal_connect(w->view, "drag-drop", G_CALLBACK(&Core::on_drag_drop), w.get());
    }
    g_signal_connect(w->window, "destroy", G_CALLBACK(&Core::on_window_destroyed), w.get());
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    webkit_web_view_load_uri(w->view, address->c_str());
    gtk_widget_show_all(w->window);
    if (full_on) {
      gtk_window_fullscreen_on_monitor(GTK_WINDOW(w->window), gdk_display_get_default_screen(full_on->display),
                                       full_on->index);
    }
    windows.emplace(o.label, std::move(w));
    return {};
  }

  bool close(std::string_view label) {
    Window* w = find(label);
    if (!w) return false;
    gtk_widget_destroy(w->window);  // its "destroy" forgets it
    return true;
  }

  void close_all() {
    std::vector<GtkWidget*> open;
    for (auto& [label, w] : windows) open.push_back(w->window);
    for (GtkWidget* widget : open) gtk_widget_destroy(widget);
    windows.clear();
  }

  static void on_window_destroyed(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    Core* core = w->core;
    const bool main = w->label == kMainWindow;
    // The view may outlive its window a little (the web process lets go later): nothing it still
    // signals may reach the window's record, which goes now.
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(w->view), w);
    g_signal_handlers_disconnect_by_data(w->view, w);
    core->windows.erase(w->label);  // `w` is gone from here
    // The till ends with its main window; the customer display alone cannot be used to reach it.
    if (main && !core->stopped) core->ask_stop();
  }

  // --- the command channel (the loop's thread) ---

  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* w = static_cast<Window*>(data);
    std::string text;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (value && jsc_value_is_string(value)) {
      gchar* s = jsc_value_to_string(value);
      text = s ? s : "";
      g_free(s);
    }
    w->core->take_call(*w, text);
  }

  void take_call(Window& w, const std::string& text) {
    const char* uri = webkit_web_view_get_uri(w.view);
    // Read with the keys given twice, as the headless shell does, for the records that refuse one.
    auto doc = parse_call_line(text);
    if (!doc) {
      refuse_unreadable(w, uri, text, doc.error().message);
      return;
    }
    Json* const parsed = &doc->value;
    const bool is_object = parsed->is_object();
    const auto token_of = [&]() -> std::string {
      if (!is_object) return {};
      auto t = parsed->find("token");
      return t != parsed->end() && t->is_string() ? t->get<std::string>() : std::string();
    };
    if (!is_object || !uri || !own_page(uri) || !same_token(token_of(), token)) {
      // Only the program's own pages call commands; the caller is told nothing.
      log_warn(kShellLog, "a call not from the program's own page was refused (window {})", w.label);
      return;
    }
    const auto cmd = parsed->find("cmd");
    const auto ok = parsed->find("ok");
    const auto err = parsed->find("err");
    if (cmd == parsed->end() || !cmd->is_string() || ok == parsed->end() || !ok->is_number_integer() ||
        err == parsed->end() || !err->is_number_integer()) {
      log_warn(kShellLog, "a call without its command or callbacks was dropped (window {})", w.label);
      return;
    }
    const std::int64_t ok_id = ok->get<std::int64_t>();
    const std::int64_t err_id = err->get<std::int64_t>();
    CommandCall call;
    call.name = cmd->get<std::string>();
    call.window = w.label;
    if (auto bytes = parsed->find("bytes"); bytes != parsed->end() && bytes->is_string()) {
      auto raw = decode_base64(bytes->get<std::string>());
      if (!raw) {
        answer(w.label, ok_id, err_id, false, dump_json(Json("the call's bytes are not base64")));
        return;
      }
      call.payload = BytesPayload{std::move(*raw)};
    } else if (auto args = parsed->find("args"); args != parsed->end()) {
      call.payload = std::move(*args);  // moved, so the repeated keys still know its objects
      if (!doc->repeated.empty()) call.repeated = std::make_shared<const RepeatedKeys>(std::move(doc->repeated));
    }
    std::weak_ptr<Core> weak = weak_from_this();
    call.reply = [weak, label = w.label, ok_id, err_id](bool success, std::string json) {
      if (auto c = weak.lock()) {
        c->post([weak, label, ok_id, err_id, success, json = std::move(json)] {
          if (auto live = weak.lock()) live->answer(label, ok_id, err_id, success, json);
        });
      }
    };
    AppHandle* h = handle.load();
    const std::string name = call.name;
    if (!h || !invoke_handler(*h, std::move(call))) {
      answer(w.label, ok_id, err_id, false, dump_json(Json(not_found_text(name))));
    }
  }

  // A line the reader refused: the page's own call, known by its token and callbacks, gets the
  // reader's error; any other is logged as what it is, and its caller is told nothing.
  void refuse_unreadable(Window& w, const char* uri, const std::string& text, const std::string& why) {
    const Json members = call_line_members(text);
    const Json sent_token = members.value("token", Json());
    if (!uri || !own_page(uri) || (sent_token.is_string() && !same_token(sent_token.get<std::string>(), token))) {
      log_warn(kShellLog, "a call not from the program's own page was refused (window {})", w.label);
      return;
    }
    const Json ok = members.value("ok", Json()), err = members.value("err", Json());
    if (!sent_token.is_string() || !ok.is_number_integer() || !err.is_number_integer()) {
      log_warn(kShellLog, "a call line that could not be read was dropped (window {}): {}", w.label, why);
      return;
    }
    answer(w.label, ok.get<std::int64_t>(), err.get<std::int64_t>(), false, dump_json(Json(why)));
  }

  void evaluate(Window& w, const std::string& script) {
    webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  void answer(const std::string& label, std::int64_t ok_id, std::int64_t err_id, bool success, const std::string& json) {
    Window* w = find(label);
    if (!w) return;  // the window closed before its answer came
    evaluate(*w, "window.__radidevShell&&window.__radidevShell.answer(" + std::to_string(ok_id) + "," +
                     std::to_string(err_id) + "," + (success ? "true" : "false") + "," + json + ")");
  }

  void deliver(const std::string& event, const std::string& payload) {
    const std::string script =
        "window.__radidevShell&&window.__radidevShell.event(" + dump_json(Json(event)) + "," + payload + ")";
    for (auto& [label, w] : windows) evaluate(*w, script);
  }

  // --- what the pages do besides calling (the loop's thread) ---

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* w = static_cast<Window*>(data);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string uri = target ? target : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && may_show(uri)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    // Never shown in a window. A user's own click on a web, mail or telephone address opens it in
    // the program the system uses for it; a page's script cannot send the user anywhere.
    if (webkit_navigation_action_is_user_gesture(action) && for_the_opener(uri)) {
      if (auto opened = w->core->opener().open_url(uri); !opened) {
        log_warn(kShellLog, "the address could not be opened: {}", opened.error());
      }
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static gboolean on_notification(WebKitWebView*, WebKitNotification* notification, gpointer data) {
    auto* w = static_cast<Window*>(data);
    const char* title = webkit_notification_get_title(notification);
    const char* body = webkit_notification_get_body(notification);
    std::string t = title ? title : "", b = body ? body : "";
    Notifier* n = &w->core->notifier();
    // The desktop's service is asked over the bus; the loop never waits for it.
    auto send = [n, t, b] {
      if (auto sent = n->notify(t, b); !sent) log_warn(kShellLog, "notification: {}", sent.error());
    };
    if (AppHandle* h = w->core->handle.load()) {
      h->runtime().post(send);
    } else {
      send();
    }
    return TRUE;
  }

  static void on_drag_data(GtkWidget*, GdkDragContext* drag, gint, gint, GtkSelectionData* selection, guint, guint,
                           gpointer data) {
    auto* w = static_cast<Window*>(data);
    std::vector<std::string> uris;
    if (gchar** list = gtk_selection_data_get_uris(selection)) {
      for (gchar** u = list; *u; ++u) uris.emplace_back(*u);
      g_strfreev(list);
    }
    for (const auto& p : w->drops.data(drag, dropped_file_paths(uris))) remember_picked_file(p);
  }

  static gboolean on_drag_drop(GtkWidget*, GdkDragContext* drag, gint, gint, guint, gpointer data) {
    auto* w = static_cast<Window*>(data);
    for (const auto& p : w->drops.dropped(drag)) remember_picked_file(p);
    return FALSE;  // the page gets its drop as usual
  }

  // --- file dialogs ---

  using Picked = std::expected<std::vector<fs::path>, std::string>;

  Picked pick(GtkFileChooserAction action, const std::string& title, const std::vector<FileFilter>& filters,
              bool multiple, const std::string& proposed) {
    auto wait = std::make_shared<WindowLoopWait<Picked>>();
    auto show = [self = shared_from_this(), wait, action, title, filters, multiple, proposed] {
      Window* parent = self->find(kMainWindow);
      GtkFileChooserNative* native = gtk_file_chooser_native_new(
          title.c_str(), parent ? GTK_WINDOW(parent->window) : nullptr, action, nullptr, nullptr);
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
      gtk_file_chooser_set_select_multiple(chooser, multiple);
      if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (!proposed.empty()) gtk_file_chooser_set_current_name(chooser, proposed.c_str());
      }
      for (const auto& f : filters) gtk_file_chooser_add_filter(chooser, file_filter(f));
      auto* held = new std::shared_ptr<WindowLoopWait<Picked>>(wait);
      g_signal_connect_data(
          native, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer p) {
            auto& waiting = *static_cast<std::shared_ptr<WindowLoopWait<Picked>>*>(p);
            std::vector<fs::path> paths;
            if (response == GTK_RESPONSE_ACCEPT) {
              GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
              for (GSList* f = files; f; f = f->next) {
                paths.emplace_back(static_cast<const char*>(f->data));
                g_free(f->data);
              }
              g_slist_free(files);
            }
            waiting->give(std::move(paths));
            g_object_unref(dialog);
          }),
          held, [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<WindowLoopWait<Picked>>*>(p); },
          GConnectFlags(0));
      gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
      gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
    };
    if (on_loop_thread()) {
      // Asked on the loop's own thread: the dialog's answer comes through the loop run here.
      show();
      while (!wait->value && !stopped) g_main_context_iteration(nullptr, TRUE);
      return wait->value ? std::move(*wait->value) : Picked(std::vector<fs::path>());
    }
    if (stopped) return std::vector<fs::path>();
    post(show);
    std::unique_lock lock(wait->mutex);
    while (!wait->value) {
      if (stopped) return std::vector<fs::path>();  // the program is ending: a cancel
      wait->ready.wait_for(lock, std::chrono::milliseconds(50));
    }
    return std::move(*wait->value);
  }
};

std::expected<std::unique_ptr<WindowShell>, std::string> WindowShell::open(WindowShellOptions options) {
  g_set_prgname("radidev-pos");
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return std::unexpected("the display " + std::string(display && *display ? display : "(none)") +
                           " cannot be opened; RADIDEV_HEADLESS=1 runs the program without one");
  }
  // The toolkit took the whole locale from the environment. The program's own number readers and
  // writers do not follow it; the number format goes back to "C" as well, for the libraries under
  // the program that read or print a number through the C library's locale.
  std::setlocale(LC_NUMERIC, "C");
  auto core = std::make_shared<Core>();
  core->options = std::move(options);
  core->bridge_script = std::string(kBridgeScript);
  core->bridge_script.replace(core->bridge_script.find("@TOKEN@"), 7, core->token);
  if (::pipe2(core->wake, O_CLOEXEC | O_NONBLOCK) == 0) {
    core->wake_source = g_unix_fd_add(
        core->wake[0], G_IO_IN,
        [](gint fd, GIOCondition, gpointer p) -> gboolean {
          char buf[16];
          while (::read(fd, buf, sizeof buf) > 0) {
          }
          static_cast<Core*>(p)->ask_stop();
          return G_SOURCE_CONTINUE;
        },
        core.get());
  }
  return std::unique_ptr<WindowShell>(new WindowShell(std::move(core)));
}

WindowShell::WindowShell(std::shared_ptr<Core> core) : core_(std::move(core)) {}

WindowShell::~WindowShell() {
  core_->stopped = true;
  core_->close_all();
}

bool WindowShell::emit(std::string_view event, std::string_view payload_json) {
  if (!valid_event_name(event) || core_->stopped) return false;
  std::weak_ptr<Core> weak = core_;
  core_->post([weak, event = std::string(event), payload = std::string(payload_json)] {
    if (auto c = weak.lock()) c->deliver(event, payload);
  });
  return true;
}

void WindowShell::register_scheme(std::string scheme, SchemeHandler handler) {
  {
    std::lock_guard lock(core_->mutex);
    core_->schemes[scheme] = std::move(handler);
  }
  std::weak_ptr<Core> weak = core_;
  core_->post([weak, scheme] {
    if (auto c = weak.lock()) c->add_scheme_to_context(scheme);
  });
}

std::expected<std::vector<MonitorInfo>, std::string> WindowShell::available_monitors() {
  using Result = std::expected<std::vector<MonitorInfo>, std::string>;
  return core_->on_loop<Result>(
      [this] {
        if (!gdk_display_get_default()) return Result(std::unexpected(std::string("no display is open")));
        std::vector<MonitorInfo> out;
        for (const auto& sm : core_->screen_monitors()) {
          GdkRectangle g;
          gdk_monitor_get_geometry(sm.monitor, &g);
          const int scale = std::max(1, gdk_monitor_get_scale_factor(sm.monitor));
          MonitorInfo info;
          const char* model = gdk_monitor_get_model(sm.monitor);
          info.name = model && *model ? model : "monitor " + std::to_string(out.size() + 1);
          info.x = (sm.offset_x + g.x) * scale;
          info.y = g.y * scale;
          info.width = static_cast<std::uint32_t>(g.width * scale);
          info.height = static_cast<std::uint32_t>(g.height * scale);
          info.scale_factor = scale;
          out.push_back(std::move(info));
        }
        return Result(std::move(out));
      },
      Result(std::unexpected(std::string("the window shell has stopped"))));
}

std::expected<std::optional<MonitorInfo>, std::string> WindowShell::primary_monitor() {
  using Result = std::expected<std::optional<MonitorInfo>, std::string>;
  auto all = available_monitors();
  if (!all) return std::unexpected(all.error());
  const auto index = core_->on_loop<int>(
      [] {
        GdkDisplay* display = gdk_display_get_default();
        GdkMonitor* primary = display ? gdk_display_get_primary_monitor(display) : nullptr;
        for (int i = 0, n = display ? gdk_display_get_n_monitors(display) : 0; i < n; ++i) {
          if (gdk_display_get_monitor(display, i) == primary) return i;
        }
        return -1;
      },
      -1);
  if (index < 0 || static_cast<std::size_t>(index) >= all->size()) return Result(std::optional<MonitorInfo>());
  return Result(std::optional<MonitorInfo>((*all)[static_cast<std::size_t>(index)]));
}

bool WindowShell::show_window(std::string_view label) {
  return core_->on_loop<bool>(
      [this, label = std::string(label)] {
        Core::Window* w = core_->find(label);
        if (!w) return false;
        gtk_window_present(GTK_WINDOW(w->window));
        return true;
      },
      false);
}

std::expected<void, std::string> WindowShell::create_window(const WindowOptions& options) {
  using Result = std::expected<void, std::string>;
  return core_->on_loop<Result>([this, options] { return core_->create(options); },
                                Result(std::unexpected(std::string("the window shell has stopped"))));
}

std::expected<bool, std::string> WindowShell::close_window(std::string_view label) {
  using Result = std::expected<bool, std::string>;
  return core_->on_loop<Result>([this, label = std::string(label)] { return Result(core_->close(label)); },
                                Result(false));
}

void WindowShell::bring_to_front(std::string_view label) {
  std::weak_ptr<Core> weak = core_;
  core_->post([weak, label = std::string(label)] {
    auto c = weak.lock();
    if (!c) return;
    if (Core::Window* w = c->find(label)) {
      gtk_window_deiconify(GTK_WINDOW(w->window));
      gtk_widget_show(w->window);
      gtk_window_present(GTK_WINDOW(w->window));
    }
  });
}

Opener& WindowShell::opener() { return core_->opener(); }

Notifier& WindowShell::notifier() { return core_->notifier(); }

Dialogs& WindowShell::dialogs() { return core_->dialogs; }

void WindowShell::use_opener(Opener& opener) {
  std::lock_guard lock(core_->mutex);
  core_->opener_used = &opener;
}

void WindowShell::use_notifier(Notifier& notifier) {
  std::lock_guard lock(core_->mutex);
  core_->notifier_used = &notifier;
}

std::expected<void, std::string> WindowShell::open_windows(AppHandle& handle) {
  core_->handle = &handle;
  core_->make_context();
  if (!core_->options.open_main_window) return {};
  WindowOptions main;
  main.label = std::string(kMainWindow);
  main.url = "index.html";
  main.title = "RADIDEV POS";
  main.width = 1280;
  main.height = 800;
  return create_window(main);
}

void WindowShell::run(AppHandle& handle) {
  if (!core_->handle.load()) {
    if (auto opened = open_windows(handle); !opened) {
      log_error(kShellLog, "the main window could not be opened: {}", opened.error());
      return;
    }
  }
  if (!core_->loop) core_->loop = g_main_loop_new(nullptr, FALSE);
  if (!core_->stop_asked) g_main_loop_run(core_->loop);
  // From here no call waits for the loop: the program ends.
  core_->stopped = true;
  core_->close_all();
}

void WindowShell::request_stop() {
  if (core_->wake[1] >= 0) {
    const char b = 1;
    [[maybe_unused]] auto n = ::write(core_->wake[1], &b, 1);
  }
}

WebKitWebView* WindowShell::web_view(std::string_view label) {
  Core::Window* w = core_->find(label);
  return w ? w->view : nullptr;
}

GtkWidget* WindowShell::window(std::string_view label) {
  Core::Window* w = core_->find(label);
  return w ? w->window : nullptr;
}

bool WindowShell::stop_asked() const { return core_->stop_asked; }

std::expected<std::unique_ptr<ProgramShell>, std::string> make_window_shell() {
  auto shell = WindowShell::open(default_window_shell_options());
  if (!shell) return std::unexpected(shell.error());
  return std::unique_ptr<ProgramShell>(std::move(*shell));
}

}  // namespace pos
