// The window shell on a real display (Xvfb, two screens side by side): pages of a small front end
// of the tests' own call commands, receive events and show pictures of the "img" scheme; the
// customer display opens on the monitor the till's settings name; pages of other origins reach no
// command and no remote page is loaded.
#include <cairo.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "app/app_state.hpp"
#include "app/backup_task.hpp"
#include "app/dispatch/dispatch.hpp"
#include "app/display/customer_display.hpp"
#include "app/events.hpp"
#include "app/img/picture_cache.hpp"
#include "app/setup.hpp"
#include "app/shell/front_end_files.hpp"
#include "core/store/store.hpp"
#include "core/till/till_settings.hpp"
#include "desktop/window_shell.hpp"
#include "tests/desktop/pointer_click.hpp"
#include "tests/support/memory_credential_store.hpp"
#include "tests/support/sanitizer_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace pos {
namespace {

using namespace std::chrono_literals;

void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A small picture of one colour.
void write_png(const fs::path& path, int width, int height) {
  fs::create_directories(path.parent_path());
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 0.9, 0.2, 0.1);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_write_to_png(s, path.c_str());
  cairo_surface_destroy(s);
}

// Runs the loop's pending work until `done` or the time is up.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds most = 30s) {
  const auto end = std::chrono::steady_clock::now() + most;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The JSON text of `script`'s value in the page of `view`; "error: ..." when it throws.
std::string page_value(WebKitWebView* view, const std::string& script) {
  struct Result {
    bool done = false;
    std::string text;
  } result;
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer p) {
        auto* out = static_cast<Result*>(p);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
        if (value) {
          gchar* json = jsc_value_to_json(value, 0);
          out->text = json ? json : "null";
          g_free(json);
          g_object_unref(value);
        } else {
          out->text = std::string("error: ") + (error ? error->message : "?");
          if (error) g_error_free(error);
        }
        out->done = true;
      },
      &result);
  spin_until([&] { return result.done; });
  return result.text;
}

// What the page wrote into its "out" element, as JSON (an empty object until it wrote something).
Json page_out(WebKitWebView* view) {
  const std::string text = page_value(view, "document.getElementById('out') ? document.getElementById('out').textContent : ''");
  auto outer = parse_json(text);
  if (!outer || !outer->is_string() || outer->get<std::string>().empty()) return Json::object();
  auto inner = parse_json(outer->get<std::string>());
  return inner ? *inner : Json::object();
}

// Calls of "jobs_list" that reached the dispatch: it answers an empty list for "pending", else a
// list of the status it was given, as the call's text read.
std::atomic<int> jobs_list_calls{0};
CommandResult counted_jobs_list(AppHandle&, const std::shared_ptr<App>&, const CommandArgs& args) {
  ++jobs_list_calls;
  if (args.has(0) && args.at(0) != "pending") return command_ok(Json::array({args.at(0)}));
  return command_ok(Json::array());
}
CommandFn count_jobs_list(std::string_view name) { return name == "jobs_list" ? &counted_jobs_list : nullptr; }

class RecordingOpener final : public Opener {
 public:
  std::expected<void, std::string> open_path(const fs::path& path) override {
    std::lock_guard lock(mutex);
    opened.push_back(path.string());
    return {};
  }
  std::expected<void, std::string> open_url(const std::string& url) override {
    std::lock_guard lock(mutex);
    opened.push_back(url);
    return {};
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return opened;
  }

 private:
  std::mutex mutex;
  std::vector<std::string> opened;
};

// The program as it starts under the window shell: the shell, the "img" scheme, the main window
// with the tests' front end, then the setup hook on a fresh data folder.
class WindowRun : public ::testing::Test {
 protected:
  void start(std::string_view index_html, std::function<void(const fs::path&)> before_setup = {}) {
    front_ = data_.path() / "front";
    write_text(front_ / "index.html", index_html);
    if (before_setup) before_setup(data_.path());
    WindowShellOptions options;
    options.front_end_dir = front_;
    options.web_data_dir = data_.path() / "webview";
    auto opened = WindowShell::open(options);
    ASSERT_TRUE(opened) << opened.error();
    shell_ = std::move(*opened);
    shell_->use_opener(opener_);
    handle_ = std::make_unique<AppHandle>(*shell_, runtime_);
    handle_->override_commands(&count_jobs_list);
    register_img_protocol(*handle_, [](const fs::path&, const std::string&) { return false; });
    ASSERT_TRUE(shell_->open_windows(*handle_));
    if (std::getenv("DESKTOP_TESTS_CONSOLE")) {
      webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(main_view()), TRUE);
    }
    SetupOptions setup;
    setup.data_dir = data_.path();
    setup.built_in = BuiltInBackend{"http://127.0.0.1:9", "anon", ""};
    setup.credentials = std::make_shared<test::MemoryCredentialStore>();
    setup.start_backup_task = false;
    setup.start_local_shop = false;
    auto app = setup_app(*handle_, setup);
    ASSERT_TRUE(app) << app.error();
    app_ = *app;
  }

  void TearDown() override {
    if (shell_) {
      (void)shell_->close_window("display");
      (void)shell_->close_window("main");
    }
    runtime_.shutdown();
    app_.reset();
    handle_.reset();
    shell_.reset();
  }

  WebKitWebView* main_view() { return shell_->web_view("main"); }

  test::TempDir data_;
  fs::path front_;
  Runtime runtime_;
  RecordingOpener opener_;
  std::unique_ptr<WindowShell> shell_;
  std::unique_ptr<AppHandle> handle_;
  std::shared_ptr<App> app_;
};

constexpr std::string_view kTillPage = R"HTML(<!doctype html><html><head><meta charset="utf-8">
<style>html,body{margin:0;height:100%;background:#1e6fd9;color:#fff;font:28px sans-serif}</style></head>
<body><h1>Till test page</h1><pre id="out"></pre><script>
const out = {};
const show = () => { document.getElementById('out').textContent = JSON.stringify(out); };
radidev.listen('sync:status', (e) => { out.sync = e.payload; show(); });
out.listening = true;
const settle = (key, p) => p.then((v) => { out[key] = { ok: v }; show(); }, (e) => { out[key] = { error: e }; show(); });
settle('appInfo', radidev.invoke('app_info'));
settle('settings', radidev.invoke('settings'));
settle('missing', radidev.invoke('no_such_command', {}));
settle('badArgs', radidev.invoke('document', { id: 7 }));
const picture = (key, src) => {
  const img = new Image();
  img.onload = () => { out[key] = img.naturalWidth + 'x' + img.naturalHeight; show(); };
  img.onerror = () => { out[key] = 'refused'; show(); };
  img.src = src;
  document.body.appendChild(img);
};
picture('upload', 'img://localhost/local/pic.png');
picture('outside', 'img://localhost/local/..%2Fsecret.png');
show();
</script></body></html>)HTML";

TEST_F(WindowRun, PageCallsCommandsGetsEventsAndShowsPictures) {
  ASSERT_NO_FATAL_FAILURE(start(kTillPage, [](const fs::path& data) {
    write_png(data / "uploads" / "pic.png", 6, 4);
    // A real picture beside the uploads folder: only the path rules keep the page from it.
    write_png(data / "secret.png", 3, 3);
  }));
  WebKitWebView* view = main_view();
  ASSERT_NE(view, nullptr);
  Json out;
  ASSERT_TRUE(spin_until([&] {
    out = page_out(view);
    return out.contains("appInfo") && out.contains("settings") && out.contains("missing") && out.contains("badArgs") &&
           out.contains("upload") && out.contains("outside");
  })) << out.dump();

  EXPECT_EQ(out["appInfo"]["ok"]["dataDir"], data_.path().string()) << out.dump();
  EXPECT_TRUE(out["appInfo"]["ok"].contains("deviceId"));
  ASSERT_TRUE(out["settings"].contains("ok")) << out.dump();
  EXPECT_TRUE(out["settings"]["ok"].is_object());
  EXPECT_EQ(out["missing"]["error"], "Command no_such_command not found");
  EXPECT_EQ(out["badArgs"]["error"].get<std::string>().rfind("invalid args `id` for command `document`", 0), 0u)
      << out.dump();
  EXPECT_EQ(out["upload"], "6x4");
  EXPECT_EQ(out["outside"], "refused");
  EXPECT_EQ(webkit_web_view_get_uri(view), std::string(kAppOrigin) + "/index.html");

  SyncStatus status;
  status.online = true;
  status.pending = 7;
  status.business_id = "b-1";
  ASSERT_TRUE(emit_sync_status(*shell_, status));
  ASSERT_TRUE(spin_until([&] {
    out = page_out(view);
    return out.contains("sync");
  })) << out.dump();
  EXPECT_EQ(out["sync"]["pending"], 7);
  EXPECT_EQ(out["sync"]["businessId"], "b-1");
  EXPECT_FALSE(shell_->emit("not an event name", "{}"));

  // A picture of the window as the display shows it: the page's blue fills most of it and its
  // white text is there too.
  GtkWidget* window = shell_->window("main");
  ASSERT_NE(window, nullptr);
  const fs::path png = data_.path() / "main-window.png";
  // Counts the page's blue and its text's white in the picture file, read back.
  const auto colours = [&png](long& blue, long& white, long& all) {
    cairo_surface_t* read = cairo_image_surface_create_from_png(png.c_str());
    blue = white = all = 0;
    if (cairo_surface_status(read) == CAIRO_STATUS_SUCCESS) {
      const int w = cairo_image_surface_get_width(read), h = cairo_image_surface_get_height(read);
      const int stride = cairo_image_surface_get_stride(read);
      const unsigned char* px = cairo_image_surface_get_data(read);
      all = static_cast<long>(w) * h;
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const std::uint32_t p = *reinterpret_cast<const std::uint32_t*>(px + y * stride + x * 4) & 0xFFFFFF;
          if (p == 0x1e6fd9) ++blue;
          if (p == 0xffffff) ++white;
        }
      }
    }
    cairo_surface_destroy(read);
  };
  long blue = 0, white = 0, all = 0;
  // The page paints a little after its script ran: pictures are taken until it shows.
  spin_until([&] {
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (!gdk) return false;
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk), gdk_window_get_height(gdk));
    if (!shot) return false;
    const bool saved = gdk_pixbuf_save(shot, png.c_str(), "png", nullptr, nullptr);
    g_object_unref(shot);
    if (!saved) return false;
    colours(blue, white, all);
    return blue > all / 2 && white > 100;
  }, 10s);
  ASSERT_GT(all, 0) << "no picture of the window";
  EXPECT_GT(blue, all / 2) << "the window does not show the page";
  EXPECT_GT(white, 100) << "the page's text is not in the window";
}

TEST_F(WindowRun, CustomerDisplayOpensOnTheMonitorTheTillNames) {
  ASSERT_NO_FATAL_FAILURE(start("<!doctype html><title>till</title><pre id=out></pre><script>"
        "const out = {hash: location.hash};"
        "const show = () => { document.getElementById('out').textContent = JSON.stringify(out); };"
        "radidev.listen('update:ready', (e) => { out.ready = e.payload; show(); });"
        "show();</script>",
        [](const fs::path& data) {
          auto store = open_store(data);
          ASSERT_TRUE(store);
          Settings till = default_settings();
          till.customer_display = true;
          till.customer_display_monitor = 2;
          auto g = lock_db(**store);
          ASSERT_TRUE(write_till_settings(*g, till));
        }));
  auto monitors = shell_->available_monitors();
  ASSERT_TRUE(monitors);
  ASSERT_EQ(monitors->size(), 2u) << "the tests run on two screens side by side";
  const MonitorInfo second = (*monitors)[1];

  WebKitWebView* display = shell_->web_view("display");
  ASSERT_NE(display, nullptr) << "the setup hook opens the customer display";
  Json out;
  ASSERT_TRUE(spin_until([&] {
    out = page_out(display);
    return out.contains("hash");
  }));
  EXPECT_EQ(out["hash"], "#/display");
  EXPECT_EQ(webkit_web_view_get_uri(display), std::string(kAppOrigin) + "/index.html#/display");

  // The second monitor is the display's second X screen: the window is there, at its corner.
  GtkWidget* window = shell_->window("display");
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(window); }));
  const std::string screen_name = gdk_display_get_name(gtk_widget_get_display(window));
  EXPECT_EQ(screen_name.substr(screen_name.rfind('.')), ".1") << screen_name;
  EXPECT_EQ(second.x, 1280);
  EXPECT_EQ(second.width, 1024u);
  int x = -1, y = -1;
  gdk_window_get_origin(gtk_widget_get_window(window), &x, &y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(window), &width, &height);
  EXPECT_EQ(width, 1024) << "borderless over the whole monitor";
  EXPECT_EQ(height, 768);
  EXPECT_FALSE(gtk_window_get_decorated(GTK_WINDOW(window)));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "RADIDEV \u2014 customer display");

  // An event reaches every open window (once both pages listen: an event before is lost).
  ASSERT_TRUE(spin_until([&] { return page_out(main_view()).contains("hash"); }));
  ASSERT_TRUE(emit_update_ready(*shell_, "3.1.0"));
  for (const char* label : {"main", "display"}) {
    SCOPED_TRACE(label);
    ASSERT_TRUE(spin_until([&] {
      out = page_out(shell_->web_view(label));
      return out.contains("ready");
    }));
    EXPECT_EQ(out["ready"], "3.1.0");
  }

  // Asked again (the till's command), the open window is only shown; closing it leaves the till.
  EXPECT_TRUE(shell_->show_window("display"));
  EXPECT_FALSE(shell_->create_window(customer_display_window(std::nullopt)));
  EXPECT_EQ(shell_->close_window("display"), true);
  EXPECT_EQ(shell_->web_view("display"), nullptr);
  EXPECT_FALSE(shell_->stop_asked());
  EXPECT_EQ(shell_->close_window("main"), true);
  EXPECT_TRUE(shell_->stop_asked()) << "the program ends with its main window";
}

TEST_F(WindowRun, PagesOfOtherOriginsReachNoCommandAndNoRemotePageLoads) {
  httplib::Server remote;
  std::atomic<int> remote_hits{0};
  remote.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++remote_hits;
    res.set_content("<script>window.webkit.messageHandlers.radidev.postMessage('{}')</script>", "text/html");
  });
  const int port = remote.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { remote.listen_after_bind(); });
  struct Stop {
    httplib::Server& server;
    std::thread& thread;
    ~Stop() {
      server.stop();
      thread.join();
    }
  } stop{remote, serving};
  const std::string remote_url = "http://127.0.0.1:" + std::to_string(port) + "/page";

  // A text as a literal inside the page's script, where a "</" would end the script.
  const auto js_text = [](const std::string& text) {
    std::string out = dump_json(Json(text));
    for (std::size_t at = 0; (at = out.find("</", at)) != std::string::npos; at += 3) out.replace(at, 2, "<\\/");
    return out;
  };
  // Two frames of opaque origins post forged calls straight to the handler, and try the page's own
  // entry; the page itself calls the same command once they have.
  const std::string forger =
      "<script>let how = 'no handler';"
      "try { window.webkit.messageHandlers.radidev.postMessage(JSON.stringify("
      "{token: 'guess', cmd: 'jobs_list', ok: 1, err: 2, args: {status: 'pending'}})); how = 'posted'; } catch (e) {}"
      "try { parent.radidev.invoke('jobs_list', {status: 'pending'}); how += ' and reached the page'; } catch (e) {}"
      "parent.postMessage(how, '*');</script>";
  std::string page = "<!doctype html><pre id=out></pre><script>"
                     "const out = {frames: []};"
                     "const show = () => { document.getElementById('out').textContent = JSON.stringify(out); };"
                     "addEventListener('message', (e) => {"
                     "  out.frames.push(e.data); show();"
                     "  if (out.frames.length === 2) radidev.invoke('jobs_list', {status: 'pending'})"
                     "    .then((v) => { out.own = v; show(); });"
                     "});"
                     "const frame = (attrs) => { const f = document.createElement('iframe');"
                     "  for (const [k, v] of Object.entries(attrs)) f.setAttribute(k, v); document.body.appendChild(f); };"
                     "frame({src: 'data:text/html,' + encodeURIComponent(" +
                     js_text(forger) +
                     ")});"
                     "frame({sandbox: 'allow-scripts', srcdoc: " +
                     js_text(forger) +
                     "});"
                     "frame({src: " +
                     js_text(remote_url) +
                     "});"
                     "setTimeout(() => { location.href = " +
                     js_text(remote_url) + "; }, 50);</script>";
  jobs_list_calls = 0;
  ASSERT_NO_FATAL_FAILURE(start(page));
  WebKitWebView* view = main_view();
  Json out;
  ASSERT_TRUE(spin_until([&] {
    out = page_out(view);
    return out.contains("own");
  })) << out.dump();
  EXPECT_EQ(out["own"], Json::array());
  ASSERT_EQ(out["frames"].size(), 2u);
  for (const auto& how : out["frames"]) EXPECT_EQ(how, "posted") << "each frame posted and never reached the page";
  EXPECT_EQ(jobs_list_calls.load(), 1) << "only the page's own call reached the dispatch";

  // Give the page's move to the remote address time to be refused, then look again.
  spin_until([] { return false; }, 500ms);
  EXPECT_EQ(webkit_web_view_get_uri(view), std::string(kAppOrigin) + "/index.html");
  EXPECT_EQ(remote_hits.load(), 0) << "no page of another origin is loaded, in a frame or the window";
  EXPECT_TRUE(opener_.seen().empty()) << "a page's script sends the user nowhere";
}

// The page's JSON.stringify writes a cut emoji as a lone surrogate escape: the call reaches its
// command, the escape read as U+FFFD. A call the reader refuses (nested past its depth) is answered
// with the reader's error instead of waiting for ever.
TEST_F(WindowRun, CallLinesTheStrictReaderRefusesAreStillAnswered) {
  jobs_list_calls = 0;
  ASSERT_NO_FATAL_FAILURE(start(R"HTML(<!doctype html><pre id="out"></pre><script>
const out = {};
const show = () => { document.getElementById('out').textContent = JSON.stringify(out); };
const settle = (key, p) => p.then((v) => { out[key] = { ok: v }; show(); }, (e) => { out[key] = { error: e }; show(); });
settle('cut', radidev.invoke('jobs_list', { status: 'cut \ud83d' }));
settle('low', radidev.invoke('jobs_list', { status: '\udc00\ud83d\ude00' }));
let deep = [];
for (let i = 0; i < 200; i++) deep = [deep];
settle('deep', radidev.invoke('jobs_list', { status: 'x', deep }));
</script>)HTML"));
  WebKitWebView* view = main_view();
  ASSERT_NE(view, nullptr);
  Json out;
  ASSERT_TRUE(spin_until([&] {
    out = page_out(view);
    return out.contains("cut") && out.contains("low") && out.contains("deep");
  }, 20s)) << out.dump();
  EXPECT_EQ(out["cut"]["ok"], Json::array({"cut \xEF\xBF\xBD"})) << out.dump();
  EXPECT_EQ(out["low"]["ok"], Json::array({"\xEF\xBF\xBD\xF0\x9F\x98\x80"})) << out.dump();
  ASSERT_TRUE(out["deep"]["error"].is_string()) << out.dump();
  EXPECT_EQ(out["deep"]["error"].get<std::string>().rfind("recursion limit exceeded at line 1 column ", 0), 0u)
      << out.dump();
  EXPECT_EQ(jobs_list_calls.load(), 2) << "the refused line reached no command";
}

// The open file dialog of the toplevel windows whose title is `title`, once it is shown.
GtkWidget* shown_dialog(const std::string& title) {
  GtkWidget* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    auto* w = GTK_WIDGET(l->data);
    if (GTK_IS_FILE_CHOOSER_DIALOG(w) && gtk_widget_get_visible(w) && gtk_window_get_title(GTK_WINDOW(w)) &&
        title == gtk_window_get_title(GTK_WINDOW(w))) {
      found = w;
    }
  }
  g_list_free(all);
  return found;
}

TEST_F(WindowRun, FileDialogsAnswerTheCommandThatOpenedThem) {
  ASSERT_NO_FATAL_FAILURE(start("<!doctype html><title>till</title>"));
  const fs::path a = data_.path() / "prices" / "a.csv";
  const fs::path b = data_.path() / "prices" / "B.XLSX";
  write_text(a, "sku,price");
  write_text(b, "xlsx");

  // A command's task opens the dialog and waits; the user picks a file ("XLSX" shows under "xlsx").
  // The task's answer is read once it says it is there (the flag orders the two threads).
  std::optional<std::expected<std::optional<std::vector<fs::path>>, std::string>> opened;
  std::atomic<bool> answered{false};
  std::thread task([&] {
    opened = shell_->dialogs().open_files(
        OpenFileDialog{"Choose the price lists", true, {FileFilter{"Price lists", {"csv", "xlsx"}}}});
    answered = true;
  });
  GtkWidget* dialog = nullptr;
  ASSERT_TRUE(spin_until([&] { return (dialog = shown_dialog("Choose the price lists")) != nullptr; }));
  EXPECT_TRUE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(dialog)));
  GtkFileFilter* filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(dialog));
  ASSERT_NE(filter, nullptr);
  EXPECT_STREQ(gtk_file_filter_get_name(filter), "Price lists");
  ASSERT_TRUE(spin_until([&] {
    gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(dialog), b.c_str());
    gchar* picked = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    const bool there = picked && b == picked;
    g_free(picked);
    return there;
  }));
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(spin_until([&] { return answered.load(); }));
  task.join();
  ASSERT_TRUE(*opened) << opened->error();
  ASSERT_TRUE(opened->value());
  EXPECT_EQ(*opened->value(), (std::vector<fs::path>{b}));

  // The save dialog proposes its name; a cancel saves nothing.
  std::optional<std::expected<std::optional<fs::path>, std::string>> saved;
  answered = false;
  task = std::thread([&] {
    saved = shell_->dialogs().save_file(SaveFileDialog{"Save the statement", "statement.pdf", {FileFilter{"PDF", {"pdf"}}}});
    answered = true;
  });
  ASSERT_TRUE(spin_until([&] { return (dialog = shown_dialog("Save the statement")) != nullptr; }));
  gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(dialog));
  EXPECT_STREQ(name, "statement.pdf");
  g_free(name);
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(spin_until([&] { return answered.load(); }));
  task.join();
  ASSERT_TRUE(*saved) << saved->error();
  EXPECT_FALSE(saved->value().has_value());
}

// A user's click on a link to another origin opens it in the system's program for it; the window
// stays on the program's page.
TEST_F(WindowRun, AClickOnAWebLinkGoesToTheOpener) {
  ASSERT_NO_FATAL_FAILURE(start("<!doctype html><style>a{display:block;position:fixed;inset:0;background:#eee}</style>"
        "<a id=help href='https://help.example.com/till?topic=drawer'>help</a>"
        "<script>document.title = 'ready';</script>"));
  WebKitWebView* view = main_view();
  ASSERT_TRUE(spin_until([&] {
    const char* title = webkit_web_view_get_title(view);
    return title && std::string_view(title) == "ready" && gtk_widget_get_mapped(GTK_WIDGET(view));
  }));
  spin_until([] { return false; }, 300ms);  // the page laid out and painted
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(view)), &x, &y);
  ASSERT_TRUE(test::click_on_screen(x + 200, y + 200));
  ASSERT_TRUE(spin_until([&] { return !opener_.seen().empty(); }, 10s));
  EXPECT_EQ(opener_.seen(), (std::vector<std::string>{"https://help.example.com/till?topic=drawer"}));
  EXPECT_EQ(webkit_web_view_get_uri(view), std::string(kAppOrigin) + "/index.html");
}

class RecordingNotifier final : public Notifier {
 public:
  std::expected<void, std::string> notify(const std::string& title, const std::string& body) override {
    std::lock_guard lock(mutex);
    shown.emplace_back(title, body);
    return {};
  }
  std::vector<std::pair<std::string, std::string>> seen() {
    std::lock_guard lock(mutex);
    return shown;
  }

 private:
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> shown;
};

TEST_F(WindowRun, ThePagesNotificationsGoToTheDesktop) {
  RecordingNotifier notifier;
  ASSERT_NO_FATAL_FAILURE(start("<!doctype html><script>"
        "document.title = Notification.permission;"
        "new Notification('Paper low', {body: 'Till 2 has one roll left'});</script>"));
  shell_->use_notifier(notifier);
  ASSERT_TRUE(spin_until([&] { return !notifier.seen().empty(); })) << webkit_web_view_get_title(main_view());
  EXPECT_EQ(notifier.seen().front(), (std::pair<std::string, std::string>{"Paper low", "Till 2 has one roll left"}));
  EXPECT_STREQ(webkit_web_view_get_title(main_view()), "granted");
}

TEST(WindowShellPieces, DroppedFilesAreRememberedOnlyWhenDropped) {
  const int a = 0, b = 0;
  DropTracker drops;
  // Hovering brings the data; nothing is remembered until the drop, and then once.
  EXPECT_TRUE(drops.data(&a, {"/tmp/one.pdf"}).empty());
  EXPECT_EQ(drops.dropped(&a), (std::vector<fs::path>{"/tmp/one.pdf"}));
  EXPECT_TRUE(drops.data(&a, {"/tmp/one.pdf"}).empty());
  // A drag that leaves without a drop: nothing; a drop whose data comes after it: remembered.
  EXPECT_TRUE(drops.data(&b, {"/tmp/two.pdf"}).empty());
  const int c = 0;
  EXPECT_TRUE(drops.dropped(&c).empty());
  EXPECT_EQ(drops.data(&c, {"/tmp/three.pdf", "/tmp/four.pdf"}),
            (std::vector<fs::path>{"/tmp/three.pdf", "/tmp/four.pdf"}));

  EXPECT_EQ(dropped_file_paths({"file:///tmp/a%20b.pdf", "https://example.com/x.pdf", "file:///home/k/%C3%A9.png"}),
            (std::vector<fs::path>{"/tmp/a b.pdf", "/home/k/\u00e9.png"}));
}

}  // namespace
}  // namespace pos

namespace pos {
namespace {

// Whether the process has its own SIGTERM handler in place: the program puts it there once its
// setup is done, so a stop sent before would end it by the signal's default, without its quit.
bool catches_sigterm(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (!line.starts_with("SigCgt:")) continue;
    const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
    return (caught >> (SIGTERM - 1)) & 1ULL;
  }
  return false;
}

// The shipped program started with `env` (and the sanitizers' settings of this run), its standard
// input at its end already; its exit status once it ended within `most` (none: still running, then
// stopped with SIGTERM and waited for). With `up_within`, `most` counts from the moment the
// program catches SIGTERM, waited for that long at the most: a loaded machine starts it slowly.
struct ProgramEnd {
  std::optional<int> by_itself;  // the exit code when it ended on its own
  int after_term = -1;           // the exit code after SIGTERM, when it had to be stopped
};
ProgramEnd run_program(std::vector<std::string> env, std::chrono::milliseconds most,
                       std::chrono::milliseconds up_within = std::chrono::milliseconds(0)) {
  test::keep_sanitizer_options(env);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(RADIDEV_POS_BINARY), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, RADIDEV_POS_BINARY, &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error("spawn");
  ProgramEnd end;
  int status = 0;
  if (up_within.count() > 0) {
    const auto up_until = std::chrono::steady_clock::now() + up_within;
    while (std::chrono::steady_clock::now() < up_until && !catches_sigterm(pid)) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        end.by_itself = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return end;
      }
      std::this_thread::sleep_for(20ms);
    }
  }
  const auto until = std::chrono::steady_clock::now() + most;
  while (std::chrono::steady_clock::now() < until) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      end.by_itself = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return end;
    }
    std::this_thread::sleep_for(20ms);
  }
  kill(pid, SIGTERM);
  waitpid(pid, &status, 0);
  end.after_term = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return end;
}

// How long the program is given to end by itself, or to be up before it is stopped: under the
// leak checker's whole-stack recording (the sanitize run) it starts several times slower.
std::chrono::milliseconds program_time() {
  const char* asan = std::getenv("ASAN_OPTIONS");
  const bool whole_stacks = asan && std::string_view(asan).find("fast_unwind_on_malloc=0") != std::string_view::npos;
  return whole_stacks ? 30s : 3s;
}

std::vector<fs::path> quit_backups(const fs::path& data) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(data, ec)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("pos-") && name.find("-quit") != std::string::npos) out.push_back(e.path());
  }
  return out;
}

// On a desktop the program opens its window and keeps running when its input ends; without a
// display, or told to, it runs headless and ends with its input, as before.
TEST(WindowProgram, RunsItsWindowsOnADisplayAndHeadlessOtherwise) {
  const char* display = std::getenv("DISPLAY");
  ASSERT_TRUE(display && *display) << "the tests run under xvfb-run";
  const char* xauthority = std::getenv("XAUTHORITY");
  const std::string on_display = "DISPLAY=" + std::string(display);
  const std::string key = "XAUTHORITY=" + std::string(xauthority ? xauthority : "");
  struct Case {
    std::string name;
    std::vector<std::string> extra;
    bool window;
  };
  const Case cases[] = {
      {"a display", {on_display, key}, true},
      {"a display, told to run headless", {on_display, key, "RADIDEV_HEADLESS=1"}, false},
      {"no display", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir data;
    std::vector<std::string> env = {"RADIDEV_POS_DATA=" + data.path().string(), "HOME=" + data.path().string(),
                                    "RADIDEV_LOG=warn", "NO_COLOR=1", "RADIDEV_LOCAL_SHOP=0",
                                    "RADIDEV_FRONTEND_DIR=" + (data.path() / "no-front-end").string()};
    env.insert(env.end(), c.extra.begin(), c.extra.end());
    // A window program is watched for a while once it is up to show it stays up; a headless one
    // ending by itself is waited for as long as a loaded machine may take, since only a hang would
    // pass that.
    const ProgramEnd end = c.window ? run_program(env, program_time(), 120s) : run_program(env, 120s);
    if (c.window) {
      EXPECT_FALSE(end.by_itself) << "the window program ended with its input";
      EXPECT_EQ(end.after_term, 0);
    } else {
      EXPECT_EQ(end.by_itself, 0);
    }
    EXPECT_EQ(quit_backups(data.path()).size(), 1u) << "the quit backup is made as the program ends";
  }
}

}  // namespace
}  // namespace pos
