/*
 * Runs the console and its SQL source against PostgreSQL, to show that pages, CSV and metrics come
 * out as over SQLite and that neither store can be changed through the console's connections. One
 * server serves the whole suite, and each test gets a database of its own. The meter list ties the
 * programs together: its store line holds the database's URL, and the poll, the export and the
 * console are pointed to the store by it. The second test also stops and restarts the server, so
 * the URL must be asked for anew after that.
 */
#include <gtest/gtest.h>

#include "common/PostgresServer.h"
#include "web/ConsoleFixture.h"
#include "web/SqlSource.h"

namespace trv4::test {
namespace {

// The console over a PostgreSQL store of the test's own cluster, filled by real polls.
class ConsolePostgresTest : public ConsoleTest {
protected:
    static void SetUpTestSuite() { server_ = new PostgresServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        database_ = server_->CreateDatabase();
        // libpq takes the password from PGPASSWORD when a connection gives none of its own.
        environment_ = {std::string("PGPASSWORD=") + PostgresServer::kAdminPassword};
    }

    // Built on each call and not kept, since the server's port may differ after a restart.
    std::string Url() const { return server_->Url(database_); }

    // Polls two meters into the cluster: the list's store line first.
    void PollTwoMetersIntoPostgres() {
        sim::SimMeter& first = AddMeter(RecentMeter(sim::Transport::Pty, 1));
        sim::SimMeter& second = AddMeter(RecentMeter(sim::Transport::Tcp, 2));
        const std::string path = ListPath();
        // In TOML a key written after a [[meter]] header belongs to that meter, so the store line
        // has to precede the tables. The unnamed stream closes at the end of the statement, so the
        // file is complete before its mode is set and the poll reads it.
        std::ofstream(path) << "store = \"" << Url() << "\"\n"
                            << MeterTable(7, first.DevicePath(), "label = \"котельная\"")
                            << MeterTable(8, second.DevicePath());
        ::chmod(path.c_str(), 0600);
        auto poll = Run({path});
        ASSERT_EQ(poll->Wait(), 0) << poll->Out() << poll->Err();
    }

    // Valid only between SetUpTestSuite and TearDownTestSuite; the tests share it and do not own
    // it.
    static PostgresServer* server_;
    std::string database_;
};

PostgresServer* ConsolePostgresTest::server_ = nullptr;

// The pages, the CSV and /metrics as over SQLite: the queries are one text for both stores.
TEST_F(ConsolePostgresTest, PagesCsvAndMetrics) {
    PollTwoMetersIntoPostgres();
    AddUser(kUser, kPassword);
    StartConsole();
    const std::string session = Login();
    ASSERT_FALSE(session.empty());
    const std::string day = Yesterday();
    struct Case {
        std::string path;
        int status;
        std::vector<std::string> parts;
    };
    // The sort keys complete and changes are not used in the SQLite table of cases, so their
    // ordering is tried here. The quoted search text must again find nothing.
    const std::vector<Case> cases{
        {"/", 200, {"<tr data-serial=\"7\">", "<tr data-serial=\"8\">", "Счётчиков: 2"}},
        {"/?q=котел&sort=complete&order=desc", 200, {"<tr data-serial=\"7\">", "Счётчиков: 1"}},
        {"/?q=%27%20OR%201%3D1%20--", 200, {"Счётчиков: 0"}},
        {"/?lag=0&result=completed&sort=changes", 200, {"Счётчиков: 2"}},
        {"/completeness",
         200,
         {"data-serial=\"7\" data-day=\"" + day + "\" data-hourly=\"12\" data-daily=\"1\""}},
        {"/meter/8", 200, {"id=\"hourly-chart\"", "<table id=\"runs\">", "прочитан"}},
        {"/meter/8?day=" + day, 200, {"<td>" + day + " 13:00:00</td>"}},
        {"/calls", 200, {"<table id=\"calls\">"}},
        {"/strangers", 200, {"<table id=\"strangers\">"}},
        {"/meter/999", 404, {"Счётчик не найден"}},
        {"/?sort=nothing", 400, {"sort"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto answer = Get(c.path, session);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status) << answer->body;
        for (const std::string& part : c.parts)
            EXPECT_NE(answer->body.find(part), std::string::npos) << part << "\n" << answer->body;
    }
    // Meter 8 is the one read over TCP; the SQLite test compares the files of meter 7.
    for (const char* archive : {"hourly", "daily", "monthly", "changes"}) {
        SCOPED_TRACE(archive);
        auto exported = Run({"export", ListPath(), "--serial", "8", "--archive", archive});
        ASSERT_EQ(exported->Wait(), 0) << exported->Err();
        const auto answer = Get(std::string("/meter/8/") + archive + ".csv", session);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->body, exported->Out());
    }
    auto client = Client();
    client.set_basic_auth(kUser, kPassword);
    const auto metrics = client.Get("/metrics");
    ASSERT_TRUE(metrics);
    // The same figures as over SQLite. The zero also shows that an unknown meter and a refused
    // sort key, both asked for above, do not count as store errors.
    for (const char* line :
         {"\ntrv4_readings_total{result=\"completed\"} 2\n",
          "\ntrv4_records_total{archive=\"hourly\"} 24\n",
          "\ntrv4_records_total{archive=\"changes\"} 8\n", "\ntrv4_store_errors_total 0\n"})
        EXPECT_NE(metrics->body.find(line), std::string::npos) << line << metrics->body;
}

// The console's connections cannot change either store, whatever query a fault of its own
// would send; the server down is a page that says so.
TEST_F(ConsolePostgresTest, TheStoresAreOpenedReadOnly) {
    PollTwoMetersIntoPostgres();
    ::setenv("PGPASSWORD", PostgresServer::kAdminPassword, 1);
    // This source lives in the test's own process, so the password has to be in this process's
    // environment.
    auto postgres = web::OpenSqlSource(Url());
    // A query that works comes first, so the exceptions below cannot be put down to a bad
    // connection. Values come back as text, by row and column.
    EXPECT_EQ(postgres->Query("SELECT count(*) FROM meters WHERE serial_number = $1",
                              {web::SqlParam{7LL}})[0][0],
              "1");
    EXPECT_THROW(postgres->Query("DELETE FROM meters", {}), web::StoreUnavailable);
    // Caught by hand because the message matters: PostgreSQL itself must refuse the update as one
    // in a read-only transaction, and not fail for some other reason.
    try {
        postgres->Query("UPDATE meters SET label = $1", {web::SqlParam{std::string("x")}});
        ADD_FAILURE() << "the update went through";
    } catch (const web::StoreUnavailable& error) {
        EXPECT_NE(std::string(error.what()).find("read-only"), std::string::npos) << error.what();
    }
    // Counted through the server helper and not through the source under test: both meters are
    // still there.
    EXPECT_EQ(server_->Query("SELECT count(*) FROM meters", database_), "2");

    // The same for SQLite, over a store that the same polls made.
    const std::string file = StorePath().string();
    PollTwoMeters();
    auto sqlite = web::OpenSqlSource(file);
    EXPECT_THROW(sqlite->Query("DELETE FROM runs", {}), web::StoreUnavailable);
    EXPECT_EQ(Query("SELECT count(*) FROM runs"), "2");
    EXPECT_THROW(web::OpenSqlSource((dir.path() / "missing.sqlite").string()),
                 web::StoreUnavailable);
    // SQLite by default creates a missing file on opening it, which would turn a wrong path into
    // an empty store.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing.sqlite"));

    // The console on the cluster, which goes away: 503 with the reason, then back.
    const std::string path = ListPath();
    std::ofstream(path) << "store = \"" << Url() << "\"\n" << listText_;
    ::chmod(path.c_str(), 0600);
    AddUser(kUser, kPassword);
    StartConsole();
    const std::string session = Login();
    // The session is taken while the server is up, so the 503 belongs to the page alone.
    server_->Stop();
    const auto down = Get("/", session);
    ASSERT_TRUE(down);
    EXPECT_EQ(down->status, 503);
    EXPECT_NE(down->body.find("Хранилище недоступно"), std::string::npos);
    EXPECT_NE(down->body.find("127.0.0.1"), std::string::npos) << down->body;
    server_->Start();
    // The cluster's port may have changed: the list's store follows it.
    StopConsole();
    // Writing over the existing file keeps the 0600 mode set above.
    std::ofstream(path) << "store = \"" << Url() << "\"\n" << listText_;
    StartConsole();
    // A new login, as the console was started afresh.
    EXPECT_EQ(Get("/", Login())->status, 200);
}

}  // namespace
}  // namespace trv4::test
