// trv4-poll listen with TLS on its port, the real program, with simulated modems that call in
// over TLS on loopback: client certificates checked against the list's CA and bound to meters,
// and what is not TLS, or stalls in its handshake, closed within the identifier's time.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <regex>

#include "common/LoopbackServer.h"
#include "poll/PollFixture.h"
#include "poll/TestCertificates.h"
#include "sim/CallInTls.h"

namespace trv4::test {
namespace {

using namespace std::chrono_literals;

const std::string kTrv4Sim = TRV4_SIM_PATH;

// A client of the test's own on 127.0.0.1, for what no modem would send.
class RawClient {
public:
    explicit RawClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ =
            ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() { ::close(fd_); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool Connected() const { return connected_; }
    void Send(const std::string& bytes) {
        (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

    // Whether the server ends the connection within limit (what it sends meanwhile dropped).
    bool ClosedWithin(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd watched{fd_, POLLIN, 0};
            if (::poll(&watched, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[512];
            if (::recv(fd_, buffer, sizeof buffer, 0) <= 0) return true;
        }
    }

private:
    int fd_;
    bool connected_ = false;
};

class CallInTlsTest : public PollTest {
protected:
    static void SetUpTestSuite() {
        certificates_ = new TempFolder("trv4-tls-certificates");
        MakeTestCertificates(certificates_->path());
    }
    static void TearDownTestSuite() {
        delete certificates_;
        certificates_ = nullptr;
    }

    static std::string File(const std::string& name) {
        return (certificates_->path() / name).string();
    }

    static std::string GoodFingerprint() {
        std::string text;
        std::ifstream(File("good.fingerprint")) >> text;
        return text;
    }

    // A modem of the test's process that calls in over TLS with the client certificate name.
    sim::SimMeter& AddTlsCaller(const std::string& id, const std::string& name,
                                const std::string& host = "127.0.0.1") {
        sim::MeterConfig config = SmallMeter(sim::Transport::CallIn);
        config.callInTarget = host + ":" + std::to_string(port_);
        config.callInId = id;
        config.keepAliveEvery = 1s;
        config.redialAfter = 300ms;
        config.callInTls = std::make_shared<sim::CallInTls>(File("ca.crt"), File(name + ".crt"),
                                                            File(name + ".key"));
        return AddMeter(config);
    }

    static std::string CallInTable(int serial, const std::string& id,
                                   const std::string& extra = "") {
        return "[[meter]]\nserial = " + std::to_string(serial) + "\nyear = 2020\ncall_in_id = \"" +
               id + "\"\nread = [\"current\", \"hourly\"]\n" + extra + "\n";
    }

    // TLS on 127.0.0.1 and ::1, the same port; client certificates of the test CA asked for.
    void WriteTlsList(const std::string& settings, const std::string& meters) {
        const std::string port = std::to_string(port_);
        WriteList("listen_tls = [\"127.0.0.1:" + port + "\", \"[::1]:" + port + "\"]\n" +
                  "listen_tls_cert = \"" + File("server.crt") + "\"\nlisten_tls_key = \"" +
                  File("server.key") + "\"\nlisten_tls_ca = \"" + File("ca.crt") +
                  "\"\nlisten_keep = false\n" + settings + "\n" + meters);
    }

    std::unique_ptr<ChildProcess> Listen() {
        auto service = std::make_unique<ChildProcess>(
            kTrv4Poll, std::vector<std::string>{"listen", (dir.path() / "meters.toml").string()});
        EXPECT_TRUE(Eventually(
            [&] { return service->Err().find("listening on") != std::string::npos; }, 10s))
            << service->Err();
        return service;
    }

    static void Stop(ChildProcess& service) {
        service.Signal(SIGTERM);
        EXPECT_EQ(service.Wait(20s), 0) << service.Out() << service.Err();
    }

    int Runs(int serial) const {
        if (!std::filesystem::exists(StorePath())) return 0;
        const std::string count =
            Query("SELECT count(*) FROM runs JOIN meters USING (meter_id) WHERE serial_number = " +
                  std::to_string(serial));
        return count.find_first_not_of("0123456789") == std::string::npos ? std::stoi(count) : -1;
    }

    static bool Told(const ChildProcess& service, const std::string& text) {
        return Eventually([&] { return service.Err().find(text) != std::string::npos; }, 5s);
    }

    static TempFolder* certificates_;
    std::uint16_t port_ = static_cast<std::uint16_t>(test::ClosedLoopbackPort());
};

TempFolder* CallInTlsTest::certificates_ = nullptr;

// The real trv4-sim calls over IPv6 with a good certificate: the meter is read, and its run
// names the modem's own address, not the loopback pair the plaintext is relayed over.
TEST_F(CallInTlsTest, AMeterWithAGoodCertificateIsReadOverTls) {
    WriteTlsList("", CallInTable(7, "M7"));
    auto service = Listen();
    ChildProcess modem(
        kTrv4Sim, {"--call-in", "[::1]:" + std::to_string(port_), "--id", "M7", "--tls-ca",
                   File("ca.crt"), "--tls-cert", File("good.crt"), "--tls-key", File("good.key"),
                   "--speed", "0", "--records", "12,5,3,4", "--redial", "60000"});
    ASSERT_TRUE(Eventually([&] { return Runs(7) >= 1; }, 15s)) << service->Err() << modem.Err();
    Stop(*service);
    modem.Signal(SIGTERM);
    modem.Wait(5s);
    EXPECT_TRUE(
        std::regex_search(service->Out(), std::regex(R"(7 call-in://M7@\[::1\]:\d+: completed)")))
        << service->Out();
    EXPECT_EQ(Query("SELECT count(*) FROM runs WHERE port LIKE '%127.0.0.1%'"), "0");
}

// Certificates the CA did not sign, or no longer vouches for: the handshake fails, told with
// the reason, and the meter is not read; a good one after them is.
TEST_F(CallInTlsTest, CertificatesTheCaDoesNotVouchForAreRefused) {
    WriteTlsList("", CallInTable(7, "M7"));
    auto service = Listen();
    struct Case {
        const char* certificate;
        const char* told;
    };
    for (const Case& c :
         {Case{"expired", "certificate has expired"}, Case{"self", "self-signed certificate"},
          Case{"foreign", "unable to get local issuer certificate"}}) {
        SCOPED_TRACE(c.certificate);
        AddTlsCaller("M7", c.certificate);
        EXPECT_TRUE(Told(*service, c.told)) << service->Err();
        meters_.clear();
    }
    EXPECT_EQ(Runs(7), 0) << service->Out();
    EXPECT_EQ(service->Err().find("called in"), std::string::npos) << service->Err();
    AddTlsCaller("M7", "good");
    EXPECT_TRUE(Eventually([&] { return Runs(7) >= 1; }, 15s)) << service->Err();
    Stop(*service);
}

// What is not TLS on the TLS port, and handshakes that stall (nothing sent, half a
// ClientHello): each closed within the identifier's time (1 s) and told.
TEST_F(CallInTlsTest, PlainTcpAndStalledHandshakesAreClosed) {
    WriteTlsList("listen_id_timeout_s = 1", CallInTable(7, "M7"));
    auto service = Listen();
    // A record header that promises 512 bytes of ClientHello, and the first few of them.
    const std::string halfHello("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);
    struct Case {
        const char* what;
        std::string sends;
        const char* told;
    };
    // The half hello is told as the silence was (once an hour from one source).
    for (const Case& c : {Case{"plain identifier", "352094081234567\r\n", "TLS handshake failed"},
                          Case{"silence", "", "made no TLS handshake within 1 s"},
                          Case{"half a ClientHello", halfHello, nullptr}}) {
        SCOPED_TRACE(c.what);
        RawClient client(port_);
        ASSERT_TRUE(client.Connected());
        client.Send(c.sends);
        EXPECT_TRUE(client.ClosedWithin(3s));
        if (c.told != nullptr) {
            EXPECT_TRUE(Told(*service, c.told)) << service->Err();
        }
    }
    Stop(*service);
    EXPECT_EQ(Runs(7), 0);
}

// A meter bound to its certificate, by fingerprint (lower case, colons) or by subject name: a
// modem with another certificate of the same CA and the meter's identifier is refused and told
// once, the one with the meter's own certificate read.
TEST_F(CallInTlsTest, AMeterBoundToItsCertificateTakesNoOther) {
    std::string fingerprint = GoodFingerprint();
    for (char& c : fingerprint) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    WriteTlsList("", CallInTable(7, "M7", "call_in_cert = \"" + fingerprint + "\"") +
                         CallInTable(8, "M8", "call_in_cert = \"CN=meter-8\""));
    auto service = Listen();
    AddTlsCaller("M7", "second");
    AddTlsCaller("M8", "good");
    for (const char* id : {"\"M7\" came without the certificate of meter 7",
                           "\"M8\" came without the certificate of meter 8"})
        EXPECT_TRUE(Told(*service, id)) << service->Err();
    std::this_thread::sleep_for(1s);  // a few more calls each, not told again
    EXPECT_EQ(Runs(7) + Runs(8), 0) << service->Out();
    meters_.clear();
    AddTlsCaller("M7", "good");
    AddTlsCaller("M8", "second");
    EXPECT_TRUE(Eventually([&] { return Runs(7) >= 1 && Runs(8) >= 1; }, 15s)) << service->Err();
    Stop(*service);
    std::size_t told = 0;
    for (const std::string& line : Lines(service->Err()))
        told += line.find("came without the certificate of") != std::string::npos;
    EXPECT_EQ(told, 2u) << service->Err();
}

}  // namespace
}  // namespace trv4::test
