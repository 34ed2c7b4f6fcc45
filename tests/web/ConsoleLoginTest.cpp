#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "poll/TestCertificates.h"
#include "web/ConsoleFixture.h"

namespace trv4::test {
namespace {

using Clock = std::chrono::steady_clock;

// No session: every page sends to the login, with where it was going; wrong logins are told,
// slowed more each time and logged; a right one sets a strict cookie and goes back; logout ends
// the session. /metrics asks for HTTP Basic credentials of a user of the users file.
TEST_F(ConsoleTest, LoginRightWrongAndAbsent) {
    PollTwoMeters();
    AddUser(kUser, kPassword);
    AddUser("boris", "другой");
    struct stat info {};
    ASSERT_EQ(::stat((dir.path() / "web-users").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string users = ReadBytes(dir.path() / "web-users");
    EXPECT_EQ(Count(users, "\n"), 2);
    EXPECT_NE(users.find("anna:$argon2id$"), std::string::npos) << users;
    EXPECT_EQ(users.find(kPassword), std::string::npos);
    StartConsole();
    auto client = Client();

    for (const char* path : {"/", "/meter/7", "/completeness", "/calls", "/strangers",
                             "/meter/7/hourly.csv", "/no/such/page"}) {
        SCOPED_TRACE(path);
        const auto answer = client.Get(path);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 303);
        EXPECT_EQ(answer->get_header_value("Location"), std::string("/login?next=") + path);
    }
    const auto withDay = client.Get("/meter/7?day=2026-12-15");
    ASSERT_TRUE(withDay);
    // (the client may give the header's value decoded)
    const std::string withDayTo = withDay->get_header_value("Location");
    EXPECT_TRUE(withDayTo == "/login?next=/meter/7%3Fday%3D2026-12-15" ||
                withDayTo == "/login?next=/meter/7?day=2026-12-15")
        << withDayTo;
    const auto form = client.Get("/login?next=/meter/7");
    ASSERT_TRUE(form);
    EXPECT_EQ(form->status, 200);
    for (const char* part :
         {"<form id=\"login\" method=\"post\" action=\"/login\">", "name=\"user\"",
          "name=\"password\"", "id=\"login-submit\"", "name=\"next\" value=\"/meter/7\""})
        EXPECT_NE(form->body.find(part), std::string::npos) << part;

    // Wrong passwords, an unknown user, an empty form: each answered later than the one before.
    struct Wrong {
        const char* user;
        const char* password;
    };
    std::vector<double> waits;
    for (const Wrong& wrong : {Wrong{kUser, "nope"}, Wrong{"nobody", kPassword}, Wrong{"", ""},
                               Wrong{"boris", kPassword}}) {
        SCOPED_TRACE(wrong.user);
        const auto start = Clock::now();
        const auto answer = client.Post(
            "/login", httplib::Params{{"user", wrong.user}, {"password", wrong.password}});
        waits.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 401);
        EXPECT_NE(answer->body.find("Неверное имя или пароль"), std::string::npos);
        EXPECT_FALSE(answer->has_header("Set-Cookie"));
    }
    // The wait doubles from a quarter second: each answer took at least its wait, and the log
    // says which wait it was. The password's hash takes its own time besides, seconds on a
    // loaded machine under a sanitizer, so the answers' times are not compared with each other.
    const double expected[] = {0.25, 0.5, 1, 2};
    for (std::size_t i = 0; i < waits.size(); ++i) EXPECT_GE(waits[i], expected[i]) << i;
    const std::string log = console_->Err();
    for (const char* line :
         {"wrong login for 'anna' from 127.0.0.1 (1 in a row), answered after 250 ms\n",
          "wrong login for 'nobody' from 127.0.0.1 (2 in a row), answered after 500 ms\n",
          "wrong login for '' from 127.0.0.1 (3 in a row), answered after 1000 ms\n",
          "wrong login for 'boris' from 127.0.0.1 (4 in a row), answered after 2000 ms\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << log;

    // Right: to next (a local path only), with the session cookie.
    struct Next {
        const char* given;
        const char* location;
    };
    for (const Next& next :
         {Next{"/meter/7?day=2026-12-15", "/meter/7?day=2026-12-15"}, Next{"", "/"},
          Next{"//evil.example/", "/"}, Next{"https://evil.example/", "/"}, Next{"/\\evil", "/"}}) {
        SCOPED_TRACE(next.given);
        const auto answer = client.Post(
            "/login",
            httplib::Params{{"user", kUser}, {"password", kPassword}, {"next", next.given}});
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 303);
        EXPECT_EQ(answer->get_header_value("Location"), next.location);
        const std::string cookie = answer->get_header_value("Set-Cookie");
        EXPECT_TRUE(std::regex_match(
            cookie, std::regex("trv4_session=[0-9a-f]{64}; HttpOnly; SameSite=Strict; Path=/")))
            << cookie;
    }
    const std::string session = Login();
    ASSERT_FALSE(session.empty());
    EXPECT_EQ(Login("boris", "другой").size(), session.size());
    const auto fleet = Get("/", session);
    ASSERT_TRUE(fleet);
    EXPECT_EQ(fleet->status, 200);
    EXPECT_NE(fleet->body.find("<table id=\"fleet\">"), std::string::npos);
    const auto forged = Get("/", "trv4_session=" + std::string(64, 'a'));
    ASSERT_TRUE(forged);
    EXPECT_EQ(forged->status, 303);

    const auto logout = client.Post("/logout", httplib::Headers{{"Cookie", session}}, "",
                                    "application/x-www-form-urlencoded");
    ASSERT_TRUE(logout);
    EXPECT_EQ(logout->status, 303);
    EXPECT_EQ(logout->get_header_value("Location"), "/login");
    const auto after = Get("/", session);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 303);

    // /metrics: Basic credentials of a user, nothing else.
    const auto bare = client.Get("/metrics");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->status, 401);
    EXPECT_EQ(bare->get_header_value("WWW-Authenticate").rfind("Basic", 0), 0u);
    auto basic = Client();
    basic.set_basic_auth(kUser, "wrong");
    const auto wrongBasic = basic.Get("/metrics");
    ASSERT_TRUE(wrongBasic);
    EXPECT_EQ(wrongBasic->status, 401);
    basic.set_basic_auth(kUser, kPassword);
    const auto metrics = basic.Get("/metrics");
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->status, 200);
    EXPECT_NE(metrics->body.find("trv4_readings_total{result=\"completed\"} 2"), std::string::npos)
        << metrics->body;
}

// A user added again gets the new password; names that are not names and empty passwords are
// refused, leaving the file as it was.
TEST_F(ConsoleTest, AddingUsers) {
    PollTwoMeters();
    AddUser(kUser, "first");
    AddUser(kUser, kPassword);
    EXPECT_EQ(Count(ReadBytes(dir.path() / "web-users"), "\n"), 1);
    const std::string before = ReadBytes(dir.path() / "web-users");
    struct Refused {
        const char* name;
        const char* input;
    };
    for (const Refused& refused :
         {Refused{"a:b", "x\n"}, Refused{"", "x\n"}, Refused{"bad name", "x\n"},
          Refused{"carl", "\n"}, Refused{"carl", ""}}) {
        SCOPED_TRACE(refused.name);
        ChildProcess::Options options;
        options.input = refused.input;
        auto add = Run({"web", ListPath(), "--add-user", refused.name}, options);
        EXPECT_NE(add->Wait(), 0);
        EXPECT_EQ(ReadBytes(dir.path() / "web-users"), before);
    }
    StartConsole();
    EXPECT_TRUE(Login(kUser, "first").empty());
    EXPECT_FALSE(Login(kUser, kPassword).empty());
}

// With the list's certificate the console speaks HTTPS only, and its cookie is Secure.
TEST_F(ConsoleTest, TlsFromTheListsCertificate) {
    MakeTestCertificates(dir.path());
    PollTwoMeters("web_tls_cert = \"server.crt\"\nweb_tls_key = \"server.key\"\n");
    AddUser(kUser, kPassword);
    StartConsole();
    EXPECT_NE(console_->Err().find("listens on https://127.0.0.1:"), std::string::npos);

    httplib::SSLClient tls("127.0.0.1", port_);
    tls.set_ca_cert_path((dir.path() / "ca.crt").c_str());
    tls.enable_server_certificate_verification(true);
    tls.set_read_timeout(30);
    const auto login =
        tls.Post("/login", httplib::Params{{"user", kUser}, {"password", kPassword}});
    ASSERT_TRUE(login) << httplib::to_string(login.error());
    EXPECT_EQ(login->status, 303);
    const std::string cookie = login->get_header_value("Set-Cookie");
    EXPECT_TRUE(std::regex_match(
        cookie, std::regex("trv4_session=[0-9a-f]{64}; HttpOnly; SameSite=Strict; Path=/; Secure")))
        << cookie;
    const auto fleet =
        tls.Get("/", httplib::Headers{{"Cookie", cookie.substr(0, cookie.find(';'))}});
    ASSERT_TRUE(fleet);
    EXPECT_EQ(fleet->status, 200);
    EXPECT_NE(fleet->body.find("<tr data-serial=\"7\">"), std::string::npos);
    // Plain HTTP on that port gets no page.
    const auto plain = Client().Get("/login");
    EXPECT_TRUE(!plain || plain->status != 200);
}

// A certificate without its key is a bad list; one that cannot be loaded ends the start.
TEST_F(ConsoleTest, TlsSettingsThatCannotWork) {
    PollTwoMeters();
    const std::string meters = listText_;
    WriteList("web_tls_cert = \"server.crt\"\n" + meters);
    auto alone = Run({"web", ListPath()});
    EXPECT_EQ(alone->Wait(), 2);
    EXPECT_NE(alone->Err().find("web_tls_cert and web_tls_key go together"), std::string::npos)
        << alone->Err();
    WriteList("web_tls_cert = \"none.crt\"\nweb_tls_key = \"none.key\"\n" + meters);
    auto missing = Run({"web", ListPath(), "--listen", "127.0.0.1:0"});
    EXPECT_EQ(missing->Wait(), 1);
    EXPECT_NE(missing->Err().find("cannot load the console's TLS certificate"), std::string::npos)
        << missing->Err();
}

}  // namespace
}  // namespace trv4::test
