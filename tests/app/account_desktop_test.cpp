// Rebuilding the local data from the cloud, the program's own information, the desktop commands
// (web app pages, https addresses, notifications) and the fixed answers, through the headless
// shell; the shell's file dialogs and the notifier on a private session bus.
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/shell/bus_notifier.hpp"
#include "cloud/business/web_app.hpp"
#include "core/store/backups.hpp"
#include "tests/app/account_run.hpp"
#include "tests/app/support_app_fixture.hpp"

// Checks commands that touch the computer itself by running them and then looking at the local
// store, the backups, the browser double or the shell's output. The AccountRun tests start a whole
// program with start() and can end and restart it on the same data folder. The dialog test feeds
// two implementations the same answers and expects the same results. PrivateBus runs a dbus-daemon
// and answers Notify on its own thread, sharing its state with the test under a mutex. The daemon
// inherits environ, which POSIX leaves for the program to declare.
extern char** environ;

namespace pos::test {
namespace {

// Adds the comparison itself, 1 for a backup of this kind and 0 for another.
std::size_t backups_of(const std::filesystem::path& data, std::string_view kind) {
  std::size_t n = 0;
  for (const auto& b : list_backups(data)) n += b.kind == kind;
  return n;
}

TEST_F(AccountRun, RebuildRefusesWhatWouldLoseChangesAndNeedsTheCloudAndTheRole) {
  start();
  const auto ana = owner_with_business("ana@reef.test", "b1", "Reef Mart");
  ASSERT_EQ(value("sign_in", {{"email", "ana@reef.test"}, {"password", "correct horse"}})["businessId"], "b1");
  {
    // A change of another business on this computer that the cloud refused.
    auto g = lock_db(*app().store);
    // The block around the insert gives the database lock back before the command is sent, since
    // the command needs the store too.
    ASSERT_TRUE(g->execute("INSERT INTO outbox (created_at, group_id, business_id, table_name, op, row_id, status) "
                           "VALUES ('2025-01-01T00:00:00+00:00', 'g1', 'b-other', 'cloud_products', 'UPDATE', 'p9', "
                           "'failed')")
                    .has_value());
  }
  // The whole outbox counts, not just the open business: one failed row of b-other is enough to
  // refuse.
  EXPECT_EQ(error("rebuild_from_cloud"),
            "1 change and 0 jobs have not reached the cloud yet. Sync them (or deal with them under Needs attention) "
            "first.");
  // The backup is taken before the unsent changes are counted, so even this refused rebuild leaves
  // one, and the local rows are untouched.
  EXPECT_EQ(backups_of(data_.path(), "before-rebuild"), 1u);
  EXPECT_FALSE(run_->row("businesses", "b1").is_null());
  {
    auto g = lock_db(*app().store);
    // With the outbox empty, the refusals below can only come from the role and the connection.
    ASSERT_TRUE(g->execute("DELETE FROM outbox").has_value());
  }

  go_offline();
  // Offline and a cashier at once: the role's sentence comes back, so the role is checked before
  // the cloud. The second put uses the same id and makes the member an owner again, which brings
  // the connection check into view.
  put_local("business_members", {{"id", "m-b1-" + ana}, {"business_id", "b1"}, {"user_id", ana}, {"role", "cashier"}});
  EXPECT_EQ(error("rebuild_from_cloud"),
            "Your role does not have access to this till's setup. Ask the business owner to allow it on the web app "
            "(Settings \u2192 Team).");
  put_local("business_members", {{"id", "m-b1-" + ana}, {"business_id", "b1"}, {"user_id", ana}, {"role", "owner"}});
  EXPECT_EQ(error("rebuild_from_cloud"), "Rebuilding needs the cloud; connect to the internet first.");
  // Still the one backup from the first attempt: the role and the connection are checked before a
  // backup is made.
  EXPECT_EQ(backups_of(data_.path(), "before-rebuild"), 1u);
}

TEST_F(AccountRun, RebuildRefillsTheMirrorAndKeepsWhatBelongsToThisComputer) {
  start();
  owner_with_business("ana@reef.test", "b1", "Reef Mart");
  cloud_.put_rows("cloud_products", {Json{{"id", "p1"}, {"business_id", "b1"}, {"name", "Tuna"}, {"price", 12}}});
  ASSERT_EQ(value("sign_in", {{"email", "ana@reef.test"}, {"password", "correct horse"}})["businessId"], "b1");
  ASSERT_EQ(value("save_settings", {{"input", {{"till_code", "T7"}, {"theme", "dark"}}}})["till_code"], "T7");
  const std::string device = value("app_info")["deviceId"];
  // This row exists only on this computer. Its absence afterwards shows that the mirror was
  // emptied and refilled, not just added to.
  put_local("cloud_products", {{"id", "p-stale"}, {"business_id", "b1"}, {"name", "Gone from the cloud"}});
  // Behind the lock screen the rebuild waits for the PIN, like every guarded command.
  app().locked = true;
  EXPECT_EQ(error("rebuild_from_cloud"), "This till is locked. Unlock it with your PIN.");
  EXPECT_FALSE(run_->row("cloud_products", "p-stale").is_null());
  // The lock refuses before the backup step, so no file was written.
  EXPECT_EQ(backups_of(data_.path(), "before-rebuild"), 0u);
  app().locked = false;

  // Capturing starts right before the rebuild, so the line looked for below belongs to it.
  LogCapture log;
  EXPECT_TRUE(value("rebuild_from_cloud").is_null());
  EXPECT_TRUE(run_->row("cloud_products", "p-stale").is_null());
  EXPECT_EQ(run_->row("cloud_products", "p1")["name"], "Tuna");
  EXPECT_EQ(run_->row("businesses", "b1")["name"], "Reef Mart");
  // The business stays open in the running program, and the stored meta value names it as well.
  EXPECT_EQ(app().business_id(), "b1");
  EXPECT_EQ(meta("business_id"), "b1");
  EXPECT_EQ(value("settings")["till_code"], "T7");
  EXPECT_EQ(value("app_info")["deviceId"], device);
  EXPECT_EQ(backups_of(data_.path(), "before-rebuild"), 1u);
  EXPECT_TRUE(log.contains("rebuilt from the cloud"));
}

TEST_F(AccountRun, AppInfoInItsOrderWithAStableDeviceId) {
  start();
  const int id = run_->send("app_info");
  // The order of the keys is looked up in the raw text; the parsed copy serves for the values.
  const std::string text = run_->answer_text(id);
  const Json info = run_->answer(id)["value"];
  std::size_t at = 0;
  for (const char* key : {"\"version\":", "\"dataDir\":", "\"cloudUrl\":", "\"deviceId\":", "\"recovery\":",
                          "\"restoredFrom\":"}) {
    // Each search starts where the previous key was found, so a key that comes too early in the
    // text is not found and fails the test.
    const auto found = text.find(key, at);
    ASSERT_NE(found, std::string::npos) << key << " in " << text;
    at = found;
  }
  EXPECT_EQ(info["version"], "3.0.2");
  EXPECT_EQ(info["dataDir"], data_.path().string());
  EXPECT_EQ(info["cloudUrl"], cloud_base_);
  EXPECT_EQ(info["recovery"], nullptr);
  EXPECT_EQ(info["restoredFrom"], nullptr);
  EXPECT_EQ(info["deviceId"].get<std::string>().size(), 36u);
  EXPECT_EQ(value("app_info")["deviceId"], info["deviceId"]);

  // A start that put a chosen backup in place says which; the device is the same computer.
  run_.reset();
  std::string quit_backup;
  for (const auto& b : list_backups(data_.path())) {
    if (b.kind == "quit") quit_backup = b.file;
  }
  ASSERT_FALSE(quit_backup.empty());
  ASSERT_TRUE(request_restore(data_.path(), quit_backup, RestoreConsent{}).has_value());
  start();
  const Json restarted = value("app_info");
  EXPECT_EQ(restarted["deviceId"], info["deviceId"]);
  EXPECT_EQ(restarted["restoredFrom"], quit_backup);
  // A restore the user chose is reported in restoredFrom alone; recovery stays null.
  EXPECT_EQ(restarted["recovery"], nullptr);
}

TEST_F(AccountRun, WebAppPagesAndAddressesGoToTheBrowserOnlyWhenSafe) {
  start();
  const std::string page_refusal = "That is not a page of the web app.", address_refusal = "That is not a web address.";
  const struct {
    const char* cmd;
    const char* key;
    std::string text;
    bool opens;
  } cases[] = {
      {"open_web_app", "path", "/", true},
      {"open_web_app", "path", "/settings/team?tab=keys", true},
      {"open_web_app", "path", "", false},
      {"open_web_app", "path", "settings", false},
      {"open_web_app", "path", "//evil.test", false},
      {"open_web_app", "path", "/a/../b", false},
      {"open_web_app", "path", "/file..txt", false},
      {"open_file_url", "url", "https://shop.test/invoice?id=1&x=%20", true},
      {"open_file_url", "url", "https://", true},
      {"open_file_url", "url", "http://shop.test/", false},
      {"open_file_url", "url", "HTTPS://SHOP.TEST/", false},
      {"open_file_url", "url", "https://shop.test/a b", false},
      {"open_file_url", "url", "https://shop.test/a\u00a0b", false},
      {"open_file_url", "url", "https://shop.test/a\u3000b", false},
      {"open_file_url", "url", "https://shop.test/\n", false},
      {"open_file_url", "url", "//shop.test", false},
      {"open_file_url", "url", "/", false},
      {"open_file_url", "url", "..", false},
  };
  for (const auto& c : cases) {
    const bool page = std::string_view(c.cmd) == "open_web_app";
    const auto before = browser_.opened().size();
    const Json a = run_->call(c.cmd, {{c.key, c.text}});
    if (c.opens) {
      EXPECT_TRUE(a["value"].is_null()) << c.text << a.dump();
      ASSERT_EQ(browser_.opened().size(), before + 1) << c.text;
      // A page gets the web app's base put in front of it, while an address goes to the browser
      // unchanged.
      EXPECT_EQ(browser_.opened().back(), page ? web_app_base() + c.text : c.text);
    } else {
      EXPECT_EQ(a["error"], page ? page_refusal : address_refusal) << c.text;
      // A refused text must not reach the browser at all, so the count stays where it was.
      EXPECT_EQ(browser_.opened().size(), before) << c.text;
    }
  }
  browser_.fail_with("no browser here");
  // The browser's own sentence is the whole error, with nothing put in front of it.
  EXPECT_EQ(error("open_file_url", {{"url", "https://shop.test/"}}), "no browser here");
  EXPECT_EQ(error("open_web_app", {{"path", "/"}}), "no browser here");
}

TEST_F(AccountRun, FixedAnswersAndNotificationsWithoutADesktop) {
  start();
  EXPECT_EQ(value("complete_sign_in_with"), (Json{{"status", "none"}}));
  EXPECT_EQ(value("is_super_admin"), false);
  EXPECT_TRUE(value("push_take_tap").is_null());
  EXPECT_TRUE(value("push_register").is_null());
  // Without a notifier the command answers an error and not null, so the caller can tell that
  // nothing was shown.
  EXPECT_EQ(error("system_notify", {{"title", "Sale"}, {"body", "Saved"}}),
            "Desktop notifications are not available here.");
}

TEST_F(AppTest, SystemNotifyShowsThroughTheShellsNotifier) {
  EXPECT_TRUE(ok_json("system_notify", {{"title", "Order 12"}, {"body", "Ready for pickup"}}).is_null());
  EXPECT_EQ(shell_.notices.shown(), (std::vector<std::pair<std::string, std::string>>{{"Order 12", "Ready for pickup"}}));
  // What the notifier reports as its failure becomes the command's error word for word.
  shell_.notices.fail_with("the desktop refused");
  EXPECT_EQ(error_of("system_notify", {{"title", "t"}, {"body", "b"}}), "the desktop refused");
}

// The headless shell's dialog lines and the scripted dialogs of the tests answer alike.
TEST(ShellDialogs, AnswersArePickedInOrderAndNoneWaitingIsACancel) {
  // Collects the lines the headless shell writes, which are compared as a whole at the end.
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  HeadlessShell shell(-1, out);
  Runtime runtime(1);
  AppHandle handle(shell, runtime);
  ScriptedDialogs scripted;
  using Paths = std::vector<std::filesystem::path>;
  // Two files, a cancel, an empty pick and two files again. The five dialogs below use these up in
  // order, so the fifth finds none waiting.
  const std::optional<Paths> answers[] = {Paths{"/in/a.csv", "/in/b.csv"}, std::nullopt, Paths{}, Paths{"/out/x.pdf", "/out/y.pdf"}};
  for (const auto& a : answers) {
    // A null stands for a cancel and an array for the picked paths, so an empty pick stays
    // distinct from a cancel in the line.
    Json line = {{"dialog", nullptr}};
    if (a) {
      line["dialog"] = Json::array();
      for (const auto& p : *a) line["dialog"].push_back(p.string());
    }
    shell.handle_line(handle, dump_json(line));
    scripted.answer(a);
  }
  for (Dialogs* d : {static_cast<Dialogs*>(&shell.dialogs()), static_cast<Dialogs*>(&scripted)}) {
    EXPECT_EQ(d->open_files(OpenFileDialog{"Import", true, {{"Spreadsheets", {"csv", "xlsx"}}}}).value(),
              (Paths{"/in/a.csv", "/in/b.csv"}));
    EXPECT_EQ(d->open_files(OpenFileDialog{"Import", false, {}}).value(), std::nullopt);
    EXPECT_EQ(d->save_file(SaveFileDialog{"Save", "report.pdf", {}}).value(), std::nullopt);  // an empty pick
    // Two paths are waiting, but this dialog does not allow several, so only the first is returned
    // and the second is dropped.
    EXPECT_EQ(d->open_files(OpenFileDialog{"Pick one", false, {}}).value(), (Paths{"/out/x.pdf"}));
    EXPECT_EQ(d->save_file(SaveFileDialog{"Save", "report.pdf", {}}).value(), std::nullopt);  // none waiting
  }
  EXPECT_EQ(scripted.save_dialogs().at(0).proposed_name, "report.pdf");

  // A dialog line of another shape is refused on its own line; nothing is queued.
  shell.handle_line(handle, R"({"id":4,"dialog":"/in/a.csv"})");
  shell.handle_line(handle, R"({"dialog":["/in/a.csv",5]})");
  EXPECT_EQ(shell.dialogs().open_files(OpenFileDialog{}).value(), std::nullopt);
  // C requires a flush or a reposition between writing to a stream and reading from it; rewind
  // also goes back to the first line.
  std::fflush(out);
  std::rewind(out);
  char buf[2048] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, out);
  const std::string written(buf, n);
  // Every dialog the headless shell opened is shown as an event line, in order.
  const auto shown = [](const char* payload) { return std::string(R"({"event":"dialog","payload":)") + payload + "}\n"; };
  // The five dialogs of the loop, the two refusals, then the dialog opened after them. A refusal
  // repeats the id of its line, or null where the line had none.
  EXPECT_EQ(written,
            shown(R"({"filters":[{"extensions":["csv","xlsx"],"name":"Spreadsheets"}],"kind":"open","multiple":true,"title":"Import"})") +
                shown(R"({"filters":[],"kind":"open","multiple":false,"title":"Import"})") +
                shown(R"({"filters":[],"kind":"save","proposedName":"report.pdf","title":"Save"})") +
                shown(R"({"filters":[],"kind":"open","multiple":false,"title":"Pick one"})") +
                shown(R"({"filters":[],"kind":"save","proposedName":"report.pdf","title":"Save"})") +
                "{\"id\":4,\"ok\":false,\"error\":\"a dialog answer is a list of paths as texts, or null\"}\n"
                "{\"id\":null,\"ok\":false,\"error\":\"a dialog answer is a list of paths as texts, or null\"}\n" +
                shown(R"({"filters":[],"kind":"open","multiple":false,"title":""})"));
  std::fclose(out);
}

// A private session bus (dbus-daemon, stopped by its id at the end) and a notification service on
// it, as a desktop has.
class PrivateBus {
 public:
  // Starts the daemon and reads its address from a pipe. When any step fails address_ stays empty,
  // which the test takes as the sign to skip.
  PrivateBus() {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The daemon's standard output becomes the pipe's write end, where --print-address=1 puts the
    // address.
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // posix_spawnp takes pointers to writable characters, so the words are kept in strings. With
    // --nofork the daemon stays the spawned process, and pid_ is the one to stop.
    std::string program = "dbus-daemon", a1 = "--session", a2 = "--nofork", a3 = "--print-address=1";
    char* argv[] = {program.data(), a1.data(), a2.data(), a3.data(), nullptr};
    const int rc = posix_spawnp(&pid_, "dbus-daemon", &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    if (rc != 0) {
      // The id is unspecified after a failed spawn; -1 keeps the destructor from signalling some
      // other process.
      pid_ = -1;
      ::close(out[0]);
      return;
    }
    // Reads byte by byte up to the line's end and waits for nothing more. The write end is already
    // closed on this side, so a daemon that ends early gives end of file and not an endless wait.
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    address_ = line;
  }
  ~PrivateBus() {
    // The service closes its connection while the daemon still runs. Then the daemon is stopped
    // and waited for, so that no finished child is left behind.
    stop_service();
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& address() const { return address_; }

  // Serves org.freedesktop.Notifications on the bus, on a thread with its own main loop.
  void start_service() {
    // Made before the thread starts, because serve() uses it at once.
    context_ = g_main_context_new();
    service_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    // The flag is tested under the lock, so a signal sent before this wait begins is not missed.
    ready_cv_.wait(lock, [&] { return ready_; });
  }
  std::vector<std::vector<std::string>> calls() {
    // Returns a copy made under the lock, since on_call adds to the list from the service thread.
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                      GDBusMethodInvocation* invocation, gpointer self) {
    auto* bus = static_cast<PrivateBus*>(self);
    if (std::string_view(method) != "Notify") {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", "no");
      return;
    }
    const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    guint32 replaces = 0;
    gint32 timeout = 0;
    GVariant *actions = nullptr, *hints = nullptr;
    // The formats with & lend pointers into params, which must not be freed. The ones with @
    // return references of their own, released below.
    g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints, &timeout);
    {
      std::lock_guard lock(bus->mutex_);
      // The texts are copied into strings here, as the lent pointers last no longer than params.
      bus->calls_.push_back({app, summary, body});
    }
    g_variant_unref(actions);
    g_variant_unref(hints);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 7u));
  }

  void serve() {
    // GDBus delivers calls to the context that is the thread's default at registration, so this
    // must come before the object is registered for on_call to run in this loop.
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.Notifications'><method name='Notify'>"
        "<arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>"
        "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/>"
        "</method></interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    if (conn && info) {
      // The object is registered before the name is requested, so whoever finds the name also
      // finds the object behind it.
      g_dbus_connection_register_object(conn, "/org/freedesktop/Notifications", info->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      GVariant* owned = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "RequestName",
                                                    g_variant_new("(su)", "org.freedesktop.Notifications", 0u),
                                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (owned) g_variant_unref(owned);
    }
    if (error) g_error_free(error);
    // Set before ready_, so once start_service returns, stop_service has a loop to quit. ready_ is
    // set even without a connection, or the test would wait for ever.
    loop_ = g_main_loop_new(context_, FALSE);
    {
      std::lock_guard lock(mutex_);
      ready_ = true;
    }
    ready_cv_.notify_all();
    g_main_loop_run(loop_);
    if (conn) {
      g_dbus_connection_close_sync(conn, nullptr, nullptr);
      g_object_unref(conn);
    }
    if (info) g_dbus_node_info_unref(info);
    g_main_context_pop_thread_default(context_);
  }

  void stop_service() {
    // A service that was never started has no loop or context to release.
    if (!service_.joinable()) return;
    g_main_loop_quit(loop_);
    g_main_context_wakeup(context_);
    // The thread uses the loop and the context until it ends, so both are released only after the
    // join.
    service_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  pid_t pid_ = -1;
  std::string address_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread service_;
  // Guards ready_ and calls_, which the test and the service thread share.
  std::mutex mutex_;
  std::condition_variable ready_cv_;
  bool ready_ = false;
  std::vector<std::vector<std::string>> calls_;
};

TEST(BusNotifier, CallsNotifyOnTheBusAndReportsAMissingService) {
  PrivateBus bus;
  if (bus.address().empty()) GTEST_SKIP() << "no dbus-daemon on this machine";
  auto notifier = bus_notifier_at(bus.address());
  // The bus is there but nobody owns the name, and the error has to say which service is missing.
  // The same notifier succeeds once the service runs, so the failure is not remembered.
  auto missing = notifier->notify("Sale", "Saved");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("org.freedesktop.Notifications"), std::string::npos) << missing.error();

  bus.start_service();
  ASSERT_TRUE(notifier->notify("Order 12", "Ready for pickup").has_value());
  // A title that is not UTF-8 is shown with the bad byte replaced, not refused.
  ASSERT_TRUE(notifier->notify("Bad \xFF title", "b").has_value());
  // The failed first call is not in the list. EF BF BD is U+FFFD, the replacement character, in
  // UTF-8, standing where the byte FF was.
  EXPECT_EQ(bus.calls(), (std::vector<std::vector<std::string>>{{"RADIDEV POS", "Order 12", "Ready for pickup"},
                                                                {"RADIDEV POS", "Bad \xEF\xBF\xBD title", "b"}}));
}

}  // namespace
}  // namespace pos::test
