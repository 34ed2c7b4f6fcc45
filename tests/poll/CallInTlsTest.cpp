// trv4-poll listen with TLS on its port, the real program, with simulated modems that call in
// over TLS on loopback: client certificates checked against the list's CA and bound to meters,
// and what is not TLS, or stalls in its handshake, closed within the identifier's time.

#include <fstream>

#include "poll/CallInFixture.h"
#include "poll/TestCertificates.h"
#include "sim/CallInTls.h"

namespace trv4::test {
namespace {

class CallInTlsTest : public CallInTest {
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

    // TLS on 127.0.0.1 and ::1, the same port; client certificates of the test CA asked for.
    void WriteTlsList(const std::string& settings, const std::string& meters) {
        const std::string port = std::to_string(port_);
        WriteList("listen_tls = [\"127.0.0.1:" + port + "\", \"[::1]:" + port + "\"]\n" +
                  "listen_tls_cert = \"" + File("server.crt") + "\"\nlisten_tls_key = \"" +
                  File("server.key") + "\"\nlisten_tls_ca = \"" + File("ca.crt") +
                  "\"\nlisten_keep = false\n" + settings + "\n" + meters);
    }

    static bool Told(const ChildProcess& service, const std::string& text) {
        return Eventually([&] { return service.Err().find(text) != std::string::npos; }, 5s);
    }

    static TempFolder* certificates_;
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
    // Each refusal among the strangers, as the store keeps them and trv4-poll status shows.
    std::string status;
    EXPECT_TRUE(Eventually([&] {
        status = StatusOfStore();
        return Shows(status, R"(\n\S+ +tls-refused +127\.0\.0\.1 +[-0-9 :]+ +[-0-9 :]+ +\d+\n)");
    })) << status;
    EXPECT_EQ(Query("SELECT identifier FROM call_in_unknown WHERE kind = 'tls-refused'"), "");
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
