#pragma once
// The printing and device commands as the front end reaches them: JSON lines through the headless
// shell to the dispatch, on the shop of the till tests (an owner signed in, business "b1" open),
// with a FakePrinter on the loopback taking what a printer would be sent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/printing/printer_devices.hpp"
#include "app/shell/headless_shell.hpp"
#include "core/store/meta.hpp"
#include "core/till/till_settings.hpp"
#include "tests/app/sales_fixture.hpp"
#include "tests/support/answer_lines.hpp"
#include "tests/support/fake_printer.hpp"
#include "tests/support/patient_print_ports.hpp"

namespace pos::test {

class PrintingTest : public SalesTest {
 protected:
  void SetUp() override {
    SalesTest::SetUp();
    ASSERT_EQ(::pipe(out_), 0);
    out_file_ = fdopen(out_[1], "w");
    headless_ = std::make_unique<HeadlessShell>(-1, out_file_);
    shell_handle_ = std::make_unique<AppHandle>(*headless_, runtime_);
    shell_handle_->manage(app_);
    lines_.emplace(out_[0]);
    print_through(nullptr);
  }
  void TearDown() override {
    runtime_.drain();
    shell_handle_.reset();
    headless_.reset();
    std::fclose(out_file_);  // the reader sees the end of the lines
    lines_.reset();
    ::close(out_[0]);
  }

  // Sends what the commands spool to `spooler` instead of the system's spooler (null: the
  // system's); the network printer, the FakePrinter, with limits only a hang reaches.
  void print_through(std::shared_ptr<print::Spooler> spooler) {
    auto devices = std::make_shared<PrinterDevices>();
    devices->spooler = std::move(spooler);
    devices->tcp = patient_tcp_timeouts();
    app_->printer_devices = devices;
  }

  // The answer line of one call through the headless shell.
  Json shell_call(const std::string& cmd, const Json& args = Json::object()) {
    const int id = ++next_id_;
    headless_->handle_line(*shell_handle_, dump_json(Json{{"id", id}, {"cmd", cmd}, {"args", args}}));
    auto answer = lines_->wait(id, std::chrono::seconds(30));
    if (!answer) ADD_FAILURE() << "no answer to " << cmd;
    return answer.value_or(Json());
  }
  Json shell_value(const std::string& cmd, const Json& args = Json::object()) {
    const Json a = shell_call(cmd, args);
    EXPECT_EQ(a.value("ok", Json()), true) << cmd << ": " << a.dump();
    return a.value("value", Json());
  }
  std::string shell_error(const std::string& cmd, const Json& args = Json::object()) {
    const Json a = shell_call(cmd, args);
    EXPECT_EQ(a.value("ok", Json()), false) << cmd << ": " << a.dump();
    return a.value("error", std::string());
  }

  // The answer of the next file dialog, as the front end's shell would give it: paths, or null to
  // cancel.
  void script_dialog(const Json& answer) { headless_->handle_line(*shell_handle_, dump_json(Json{{"dialog", answer}})); }

  // The FakePrinter as a print target argument, and as the till's setting.
  Json printer_target() const { return {{"kind", "tcp"}, {"host", "127.0.0.1"}, {"port", printer_.port()}}; }
  PrintTarget printer_print_target() const { return PrintTarget::Tcp{"127.0.0.1", printer_.port()}; }
  void set_till(const std::function<void(Settings&)>& change) {
    Settings s = default_settings();
    s.till_code = "T1";
    change(s);
    auto guard = lock_db(*app_->store);
    ASSERT_TRUE(write_till_settings(*guard, s).has_value());
  }
  // Settings the till cannot read.
  void break_till_settings() {
    auto guard = lock_db(*app_->store);
    ASSERT_TRUE(meta_set(*guard, "settings", "{not a record").has_value());
  }

  // The jobs the printer took, waiting for `count` of them; fewer when they do not come.
  std::vector<std::string> printed(std::size_t count, std::chrono::milliseconds wait = std::chrono::seconds(60)) {
    printer_.wait_for_jobs(count, wait);
    return printer_.jobs();
  }
  // True when nothing reaches the printer within a short while.
  bool nothing_printed() { return !printer_.wait_for_jobs(1, std::chrono::milliseconds(300)); }

  FakePrinter printer_;

 private:
  int out_[2] = {-1, -1};
  std::FILE* out_file_ = nullptr;
  std::unique_ptr<HeadlessShell> headless_;
  std::unique_ptr<AppHandle> shell_handle_;
  std::optional<AnswerLines> lines_;
  int next_id_ = 0;
};

}  // namespace pos::test
