/*
 * Tests the plugin host that answers web-page commands in the shell: access checks, the app
 * queries, the URL opener, file and message dialogs, and the process commands. Every test gets a
 * fresh data folder and runs in the host's test mode. In that mode dialogs take their answers from
 * a queue instead of a display, and each handled call is logged as one JSON line in the data
 * folder. Tests read that log back to check what the host did. Further tests check the zenity
 * argument lists built from dialog options, and that programs are started without a shell and with
 * no signals blocked.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "shell/plugins/dialogs.h"
#include "shell/plugins/minisign.h"
#include "shell/plugins/plugin_host.h"
#include "shell/plugins/spawn.h"
#include "shell_plugins/plugin_test_support.h"
#include "support/temp_dir.h"

namespace cv::shell {
namespace {

using cv::test::read_file;
using cv::test::ScopedEnv;
using cv::test::write_file;

// Encodes the text as a JSON string literal, quotes and escapes included, the form in which failed
// calls return their error.
std::string text_of(const std::string& s) { return json::Writer().string(s).take(); }

// Reads the host's call log, one JSON object per line, in the order the calls were handled.
std::vector<json::Value> recorded(const std::filesystem::path& dir) {
  std::vector<json::Value> out;
  std::istringstream lines(read_file(dir / "test-plugin-calls.jsonl"));
  for (std::string line; std::getline(lines, line);) out.push_back(json::Value::parse(line));
  return out;
}

class ShellPluginHost : public ::testing::Test {
 protected:
  // The two callbacks only count, so tests can see that restart and exit reached the shell without
  // the process stopping.
  PluginHost make() { return PluginHost(PluginContext{dir_.path(), [this] { ++restarts_; }, [this] { ++exits_; }, {}}); }

  cv::test::TempDir dir_;
  // Test mode is on for every test unless a test overrides it; the answers variable is cleared so
  // a value from the surrounding environment cannot feed the dialog queue.
  ScopedEnv test_mode_{"CORVALUNDE_TEST_MODE", "1"};
  ScopedEnv answers_{"CORVALUNDE_TEST_DIALOG_ANSWERS", std::nullopt};
  int restarts_ = 0;
  int exits_ = 0;
};

TEST_F(ShellPluginHost, CompiledConfigurationCarriesTheTablesAndUpdateSettings) {
  const PluginConfig& cfg = compiled_plugin_config();
  EXPECT_EQ(cfg.version, "0.13.0");
  // The exact count checks that the whole compiled command table arrived.
  EXPECT_EQ(cfg.allowed_commands.size(), 107u);
  EXPECT_TRUE(cfg.denied_commands.empty());
  EXPECT_EQ(cfg.opener_allow, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  EXPECT_TRUE(cfg.update_endpoint.starts_with("https://"));
  EXPECT_TRUE(cfg.update_endpoint.ends_with("/latest.json"));
  // The key is carried as Base64 of the whole public-key file, which is why it must also parse.
  EXPECT_EQ(cfg.update_pubkey.size(), 152u);
  EXPECT_NO_THROW(parse_minisign_public_key(cfg.update_pubkey));
}

TEST_F(ShellPluginHost, CommandsOutsideTheCapabilityAreRefused) {
  auto h = make();
  // Names must match exactly: the empty name and "app|version " with a trailing space are refused
  // like unknown commands.
  for (const char* name : {"window|set_title", "window|set_fullscreen", "dialog|confirm", "fs|read_file",
                           "shell|execute", "updater", "", "app|version "}) {
    Answer a = h.call(name, json::Value::object());
    EXPECT_FALSE(a.ok) << name;
    EXPECT_EQ(a.json, text_of(std::string("Command plugin:") + name + " not allowed by ACL"));
  }
  // Granted by the capability, but a part of the shell that lives elsewhere.
  Answer a = h.call("window|title", json::Value::object());
  EXPECT_EQ(a.json, text_of("Command plugin:window|title not found"));
}

TEST_F(ShellPluginHost, AppQueries) {
  auto h = make();
  // Null arguments are accepted by commands that take none.
  EXPECT_EQ(h.call("app|version", nullptr).json, "\"0.13.0\"");
  EXPECT_TRUE(h.call("app|version", nullptr).ok);
  EXPECT_EQ(h.call("app|name", nullptr).json, "\"Corvalunde\"");
  EXPECT_EQ(h.call("app|identifier", nullptr).json, "\"com.corvalunde.app\"");
}

TEST_F(ShellPluginHost, OpenerOpensOnlyTheAllowedSchemes) {
  auto h = make();
  // The uppercase scheme passes, so schemes are matched without regard to case.
  const std::vector<std::string> allowed = {"https://www.tcgplayer.com/search?q=Sol%20Ring",
                                            "http://example.org/a/b", "mailto:someone@example.org",
                                            "tel:+15555550100", "HTTPS://EXAMPLE.ORG/"};
  for (const auto& url : allowed) {
    Answer a = h.call("opener|open_url", {{"url", url}});
    EXPECT_TRUE(a.ok) << url << " " << a.json;
    EXPECT_EQ(a.json, "null");
  }
  // A space, a trailing newline, a single slash after the scheme and an empty URL are refused, as
  // well as schemes outside the allow list.
  for (std::string url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.org/", "/home/user/deck.txt",
                          "https://a b.example", "https://example.org/\n", "data:text/html,hi", "https:/x", ""}) {
    Answer a = h.call("opener|open_url", {{"url", url}});
    EXPECT_FALSE(a.ok) << url;
    EXPECT_EQ(a.json, text_of("Opening “" + url + "” is not allowed.")) << url;
  }
  // Missing and wrongly typed arguments give their own error messages.
  EXPECT_EQ(h.call("opener|open_url", json::Value::object()).json,
            text_of("invalid args `url` for command `open_url`: command open_url missing required key url"));
  EXPECT_EQ(h.call("opener|open_url", {{"url", 5}}).json,
            text_of("invalid args `url` for command `open_url`: invalid type: integer `5`, expected a string"));

  // The log holds exactly the allowed calls, in order, so refused and malformed calls leave no
  // entry.
  auto calls = recorded(dir_.path());
  ASSERT_EQ(calls.size(), allowed.size());
  for (size_t i = 0; i < allowed.size(); ++i) {
    EXPECT_EQ(calls[i]["cmd"], "opener|open_url");
    EXPECT_EQ(calls[i]["args"]["url"], allowed[i]);
  }
}

TEST_F(ShellPluginHost, DialogsAnswerFromTheQueueInOrder) {
  // Answers are used in order: a string is one path, null is a cancel, and an array answers a
  // multiple selection.
  ScopedEnv queue("CORVALUNDE_TEST_DIALOG_ANSWERS", R"(["/home/u/collection.csv", null, ["/a.jpg", "/b.jpg"], "/home/u/out.json"])");
  auto h = make();
  const json::Value filters = {{"options", {{"filters", {{{"name", "CSV"}, {"extensions", {"csv"}}}}}}}};
  EXPECT_EQ(h.call("dialog|open", filters).json, "\"/home/u/collection.csv\"");
  EXPECT_EQ(h.call("dialog|open", json::Value::object()).json, "null");  // cancelled
  EXPECT_EQ(h.call("dialog|open", {{"options", {{"multiple", true}}}}).json, R"(["/a.jpg","/b.jpg"])");
  EXPECT_EQ(h.call("dialog|save", {{"options", {{"defaultPath", "out.json"}}}}).json, "\"/home/u/out.json\"");
  // An empty queue answers as a cancel.
  EXPECT_EQ(h.call("dialog|save", json::Value::object()).json, "null");
  EXPECT_EQ(h.call("dialog|message", {{"message", "Saved."}}).json, "null");

  auto calls = recorded(dir_.path());
  // All six calls are logged, cancels included; the message dialog takes no answer, so its entry
  // has no "answer" key.
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[0]["cmd"], "dialog|open");
  EXPECT_EQ(calls[0]["args"], filters);
  EXPECT_EQ(calls[0]["answer"], "/home/u/collection.csv");
  EXPECT_EQ(calls[3]["cmd"], "dialog|save");
  EXPECT_EQ(calls[5]["cmd"], "dialog|message");
  EXPECT_EQ(calls[5]["args"]["message"], "Saved.");
  EXPECT_FALSE(calls[5].contains("answer"));

  // These calls fail on their arguments and are issued after the log has been read.
  EXPECT_EQ(h.call("dialog|open", {{"options", {{"multiple", "yes"}}}}).json,
            text_of("invalid args `options` for command `open`: invalid type: string \"yes\", expected a boolean"));
  EXPECT_EQ(h.call("dialog|message", json::Value::object()).json,
            text_of("invalid args `message` for command `message`: command message missing required key message"));
}

TEST_F(ShellPluginHost, AnswersFileInTheDataFolderComesFirstAndIsConsumed) {
  ScopedEnv queue("CORVALUNDE_TEST_DIALOG_ANSWERS", R"(["/from/env"])");
  auto h = make();
  // The file in the data folder takes precedence over the environment queue.
  write_file(dir_.path() / "test-dialog-answers.json", R"(["/from/file", "/second"])");
  EXPECT_EQ(h.call("dialog|open", nullptr).json, "\"/from/file\"");
  // Each answer is removed from the file as it is used, leaving the rest for later calls.
  EXPECT_EQ(json::Value::parse(read_file(dir_.path() / "test-dialog-answers.json")), json::Value::parse(R"(["/second"])"));
  EXPECT_EQ(h.call("dialog|save", nullptr).json, "\"/second\"");
  std::filesystem::remove(dir_.path() / "test-dialog-answers.json");
  // With the file gone, answers come from the environment queue again.
  EXPECT_EQ(h.call("dialog|open", nullptr).json, "\"/from/env\"");

  // A file holding anything but a JSON array makes the call fail.
  write_file(dir_.path() / "test-dialog-answers.json", R"({"not":"a list"})");
  Answer bad = h.call("dialog|open", nullptr);
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.json.find("are not a JSON array"), std::string::npos);
}

TEST_F(ShellPluginHost, WithoutTestModeAndWithoutADisplayDialogsFailClearly) {
  // Outside test mode with neither display variable set there is no display, so the dialog cannot
  // be shown.
  ScopedEnv off("CORVALUNDE_TEST_MODE", std::nullopt);
  ScopedEnv x("DISPLAY", std::nullopt);
  ScopedEnv wl("WAYLAND_DISPLAY", std::nullopt);
  auto h = make();
  EXPECT_FALSE(h.test_mode());
  Answer a = h.call("dialog|open", nullptr);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.json, text_of("The dialog could not be shown: no display is available."));
  // Outside test mode nothing is logged.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "test-plugin-calls.jsonl"));
}

TEST_F(ShellPluginHost, ProcessCommandsReachTheShell) {
  auto h = make();
  EXPECT_EQ(h.call("process|restart", nullptr).json, "null");
  EXPECT_EQ(restarts_, 1);
  EXPECT_EQ(exits_, 0);
  // The exit command takes a code argument.
  EXPECT_EQ(h.call("process|exit", {{"code", 0}}).json, "null");
  EXPECT_EQ(exits_, 1);
}

TEST(ShellPluginDialogProgram, ArgumentsFollowTheOptions) {
  FileDialogOptions open;
  open.multiple = true;
  open.title = "Import";
  // A "|" in a filter name becomes "/", since " | " separates a filter's name from its patterns;
  // an empty extension list becomes "*".
  open.filters = std::vector<DialogFilter>{{"Images", {"png", "jpg"}}, {"A|B", {}}};
  EXPECT_EQ(dialog_program_args(DialogKind::Open, open),
            (std::vector<std::string>{"zenity", "--file-selection", "--multiple", "--separator=\n",
                                      "--file-filter=Images | *.png *.jpg", "--file-filter=A/B | *", "--title=Import"}));

  FileDialogOptions folder;
  folder.directory = true;
  folder.filters = open.filters;
  // A folder selection drops the filters, and with no title set no --title argument appears.
  EXPECT_EQ(dialog_program_args(DialogKind::Open, folder),
            (std::vector<std::string>{"zenity", "--file-selection", "--directory"}));

  FileDialogOptions save;
  save.defaultPath = "collection.csv";
  save.filters = std::vector<DialogFilter>{{"CSV", {"csv"}}};
  EXPECT_EQ(dialog_program_args(DialogKind::Save, save),
            (std::vector<std::string>{"zenity", "--file-selection", "--save", "--confirm-overwrite",
                                      "--filename=collection.csv", "--file-filter=CSV | *.csv"}));

  // --no-markup makes zenity show the text literally, tags included.
  EXPECT_EQ(dialog_program_args(DialogKind::Confirm, {}, "<b>Delete</b> “Main”?"),
            (std::vector<std::string>{"zenity", "--question", "--no-markup", "--text=<b>Delete</b> “Main”?"}));
  EXPECT_EQ(dialog_program_args(DialogKind::Error, {}, "<i>x</i>"),
            (std::vector<std::string>{"zenity", "--error", "--no-markup", "--text=<i>x</i>"}));
}

TEST(ShellPluginPrograms, StartedWithoutAShellAndReportedWhenMissing) {
  // An argument full of shell syntax reaches the program untouched.
  auto r = run_program({"printf", "%s|%s", "$(id) ; `x`", "b"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->out, "$(id) ; `x`|b");
  std::string why;
  EXPECT_FALSE(run_program({"corvalunde-no-such-program"}, &why));
  EXPECT_EQ(why, "corvalunde-no-such-program is not installed");
  // start_program returns an empty string on success and the reason text on failure.
  EXPECT_EQ(start_program({"corvalunde-no-such-program"}), "corvalunde-no-such-program is not installed");
  EXPECT_EQ(start_program({"true"}), "");
}

// The host blocks its stop signals to wait for them; a dialog or a browser
// started with that mask could not be stopped.
TEST(ShellPluginPrograms, StartWithNoSignalsBlocked) {
  cv::test::TempDir d;
  const std::string seen = (d / "started").string();
  sigset_t stop, old;
  sigemptyset(&stop);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&stop, s);
  // The signals are blocked on this thread only while the two programs start, then the old mask is
  // restored.
  pthread_sigmask(SIG_BLOCK, &stop, &old);
  auto r = run_program({"grep", "^SigBlk:", "/proc/self/status"});
  // The child writes to a temporary name and then renames it, so the polling loop below never
  // reads a half-written file.
  const std::string started = start_program({"sh", "-c", "grep ^SigBlk: /proc/self/status > " + seen + ".tmp && mv " +
                                                             seen + ".tmp " + seen});
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(r);
  // An all-zero SigBlk mask means the child started with no signals blocked.
  EXPECT_EQ(r->out, "SigBlk:\t0000000000000000\n");
  ASSERT_EQ(started, "");
  // start_program does not wait for the child, so the test polls for its file for up to 30
  // seconds.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(seen) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(cv::test::read_file(seen), "SigBlk:\t0000000000000000\n");
}

}  // namespace
}  // namespace cv::shell
