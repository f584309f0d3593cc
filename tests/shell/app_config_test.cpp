/*
 * Checks the shell's application settings: the values built into the program, the rejection of
 * malformed documents by parse_app_config, the rewriting of the web view's content security policy
 * by loopback_csp, and run_on_startup_thread. Each test builds its inputs inline and compares the
 * results directly, so no files or network are involved.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <string>

#include "shell/app_config.h"

namespace {

using cv::shell::AppConfigError;
using cv::shell::loopback_csp;
using cv::shell::parse_app_config;

TEST(AppConfig, CompiledInConfigurationDescribesTheApplication) {
  cv::shell::AppConfig cfg = cv::shell::build_app_config();
  EXPECT_EQ(cfg.product_name, "Corvalunde");
  EXPECT_EQ(cfg.version, "0.13.0");
  EXPECT_EQ(cfg.identifier, "com.corvalunde.app");
  EXPECT_EQ(cfg.window.label, "main");
  EXPECT_EQ(cfg.window.width, 1440);
  EXPECT_EQ(cfg.window.height, 900);
  EXPECT_TRUE(cfg.csp.starts_with("default-src 'self'"));
  EXPECT_TRUE(cfg.capabilities.contains("allowedCommands"));
}

TEST(AppConfig, MalformedDocumentsStopStartUp) {
  const std::string caps = "{}";
  struct Case {
    const char* what;
    std::string app;
  };
  // A valid window and policy fragment; the cases splice it in after their top-level fields and
  // close the object with the trailing "}".
  const std::string window = R"("app":{"windows":[{"label":"main"}],"security":{"csp":"default-src 'self'"}})";
  const Case cases[] = {
      {"not JSON", "{"},
      {"no main window",
       R"({"productName":"C","version":"1.0.0","identifier":"x","app":{"windows":[{"label":"other"}],"security":{"csp":"a"}}})"},
      {"version not semantic", R"({"productName":"C","version":"1.0","identifier":"x",)" + window + "}"},
      {"development address not a URL",
       R"({"productName":"C","version":"1.0.0","identifier":"x","build":{"devUrl":"not a url"},)" + window + "}"},
      {"no policy", R"({"productName":"C","version":"1.0.0","identifier":"x","app":{"windows":[{"label":"main"}]}})"},
  };
  // Every case shares the empty capabilities document "{}", so only the application document can
  // cause the failure, and c.what names the case that did not throw.
  for (const auto& c : cases) EXPECT_THROW(parse_app_config(c.app, caps), AppConfigError) << c.what;
  // A pre-release suffix such as "-rc.1" still counts as a semantic version, while "1.0" above
  // fails because it lacks the patch number.
  EXPECT_NO_THROW(parse_app_config(R"({"productName":"C","version":"1.2.3-rc.1","identifier":"x",)" + window + "}",
                                   caps));
}

TEST(AppConfig, WebViewSourcesBecomeSelfOnTheLoopbackOrigin) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"img-src 'self' https://cards.example data: asset: http://asset.localhost https://asset.localhost",
       "img-src 'self' https://cards.example data:"},
      {"connect-src ipc: http://ipc.localhost blob:", "connect-src 'self' blob:"},
      {"default-src 'self';  font-src 'self' ;", "default-src 'self'; font-src 'self'"},
      {"connect-src https://notlocalhost.example", "connect-src https://notlocalhost.example"},
  };
  for (const auto& c : cases) EXPECT_EQ(loopback_csp(c.in), c.out) << c.in;
}

TEST(AppConfig, CloudAddressOverrideReplacesTheDefaultBackend) {
  const std::string csp =
      "img-src 'self'; connect-src 'self' https://api.cards.example https://proj.cloud.example "
      "wss://proj.cloud.example";
  // The override's trailing "/" is dropped, and it replaces both the https and the wss entries of
  // the cloud host with its http and ws forms; the other https host stays.
  EXPECT_EQ(loopback_csp(csp, "http://127.0.0.1:54321/"),
            "img-src 'self'; connect-src 'self' https://api.cards.example http://127.0.0.1:54321 ws://127.0.0.1:54321");
  // An https override yields https and wss entries, loses its "/base" path, and is added even
  // where no cloud host was listed before.
  EXPECT_EQ(loopback_csp("connect-src 'self'", "https://other.example/base"),
            "connect-src 'self' https://other.example wss://other.example");
  // Not an http(s) address: the policy stays as configured.
  EXPECT_EQ(loopback_csp(csp, "ftp://x"), loopback_csp(csp));
}

TEST(AppConfig, StartupThreadHasEightMebibytesOfStackAndPassesErrorsOn) {
  size_t stack = 0;
  // The lambda reads the real stack size of the thread it runs on through pthread_getattr_np, a
  // glibc extension.
  cv::shell::run_on_startup_thread([&stack] {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  });
  // 8 × 1024 × 1024 = 8388608 bytes; a larger stack also passes.
  EXPECT_GE(stack, 8u * 1024u * 1024u);
  // The exception thrown on the startup thread reaches the caller with its own type.
  EXPECT_THROW(cv::shell::run_on_startup_thread([] { throw std::runtime_error("bad"); }), std::runtime_error);
}

}  // namespace
