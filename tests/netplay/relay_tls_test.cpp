#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "netplay/relay.h"
#include "support/net_side.h"
#include "support/temp_dir.h"
#include "support/test_relay.h"

namespace {

using namespace cv::netplay;
using ::testing::HasSubstr;

// Certificates made for this run with openssl: a CA the client trusts, one it
// does not, and server certificates for the right and a wrong name.
class TestPki {
 public:
  TestPki() {
    ok_ = make_ca("trusted") && make_ca("stranger") && make_leaf("good", "trusted", "DNS:localhost,IP:127.0.0.1") &&
          make_leaf("misnamed", "trusted", "DNS:relay.example") &&
          make_leaf("foreign", "stranger", "DNS:localhost,IP:127.0.0.1");
  }
  bool ok() const { return ok_; }
  std::string ca(const std::string& name) const { return (dir_ / (name + ".pem")).string(); }
  cv::relay::ServerOptions server(const std::string& leaf) const {
    cv::relay::ServerOptions o;
    o.tls_cert = (dir_ / (leaf + ".pem")).string();
    o.tls_key = (dir_ / (leaf + ".key")).string();
    return o;
  }

 private:
  bool sh(const std::string& command) const {
    return std::system(("cd '" + dir_.path().string() + "' && " + command + " >/dev/null 2>&1").c_str()) == 0;
  }
  bool make_ca(const std::string& name) const {
    return sh("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -keyout " + name +
              ".key -out " + name + ".pem -subj '/CN=Corvalunde test CA " + name +
              "' -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
  }
  bool make_leaf(const std::string& name, const std::string& ca, const std::string& san) const {
    std::ofstream(dir_ / (name + ".ext")) << "subjectAltName=" << san
                                            << "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    return sh("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + name + ".key -out " +
              name + ".csr -subj '/CN=" + name + "'") &&
           sh("openssl x509 -req -in " + name + ".csr -CA " + ca + ".pem -CAkey " + ca + ".key -CAcreateserial -days 2 -out " +
              name + ".pem -extfile " + name + ".ext");
  }

  cv::test::TempDir dir_;
  bool ok_ = false;
};

std::string host_error(cv::test::NetSide& side, const std::string& url) {
  try {
    start_relay_session(side.sink, side.state, url, std::nullopt, "Hana", std::nullopt, false);
  } catch (const cv::AppError& e) {
    return e.display();
  }
  return "";
}

TEST(RelayTls, OnlyATrustedCertificateForTheRightNameIsAccepted) {
  TestPki pki;
  ASSERT_TRUE(pki.ok()) << "openssl could not make the test certificates";
  // Every start here ends on a certificate's verdict, never on a wait. Loading the system's trust store (the
  // last case) takes about 0.1 s of CPU inside the connection's deadline, which a loaded machine stretched past
  // the quick 2 s and 5 s limits; here only a hang reaches the limits, on either side.
  auto relay_options = [&](const std::string& name) {
    cv::relay::ServerOptions so = pki.server(name);
    so.limits.handshake_timeout = std::chrono::seconds(30);
    return so;
  };
  cv::test::TestRelay good(relay_options("good")), misnamed(relay_options("misnamed")),
      foreign(relay_options("foreign"));
  cv::test::NetSide side;
  RelayOptions o = cv::test::quick_relay_options(good.url());
  o.ca_file = pki.ca("trusted");
  o.connect_timeout = std::chrono::seconds(30);
  o.start_timeout = std::chrono::seconds(60);
  side.state.set_relay_options(o);

  // The right name or address, signed by the trusted CA; the name goes out as SNI.
  EXPECT_EQ(host_error(side, good.url("localhost")), "");
  EXPECT_EQ(side.status()["status"], "listening");
  EXPECT_EQ(good->server_names(), std::vector<std::string>{"localhost"});
  EXPECT_EQ(host_error(side, good.url("127.0.0.1")), "");

  struct Case {
    const char* what;
    std::string url;
    std::string reason;
  };
  const Case refused[] = {
      {"a certificate for another name", misnamed.url("localhost"), "hostname mismatch"},
      {"a certificate for no address", misnamed.url("127.0.0.1"), "IP address mismatch"},
      {"a certificate from an unknown CA", foreign.url("localhost"), "unable to get local issuer certificate"},
  };
  for (const auto& c : refused) {
    const std::string error = host_error(side, c.url);
    EXPECT_THAT(error, HasSubstr("could not reach the relay: ")) << c.what;
    EXPECT_THAT(error, HasSubstr(c.reason)) << c.what;
    EXPECT_EQ(side.status()["status"], "disconnected") << c.what;
  }
  EXPECT_TRUE(misnamed->first_frames().empty());
  EXPECT_TRUE(foreign->first_frames().empty());

  // Without the test CA, the system's store does not know it either.
  o.ca_file.clear();
  side.state.set_relay_options(o);
  EXPECT_THAT(host_error(side, good.url("localhost")), HasSubstr("certificate verify failed"));
}

}  // namespace
