/*
 * Checks the web console from outside, over HTTP, on a store that polls of two simulated meters
 * have filled. Each test polls, adds a user and starts the console, then compares status, headers
 * and body text with figures known from those polls. Pages and CSV files are asked for with the
 * session from Login, /metrics with basic authentication and the static files with neither. The
 * expected CSV comes from running the export command on the same list, and the last test moves the
 * store file away and back under a running console.
 */
#include <gtest/gtest.h>

#include "web/ConsoleFixture.h"

namespace trv4::test {
namespace {

// Every page on a store of two real polls: its status, the headers every answer carries and
// the contents the browser and its tests look for.
TEST_F(ConsoleTest, EveryPageOfAPolledStore) {
    PollTwoMeters();
    AddUser(kUser, kPassword);
    StartConsole();
    const std::string session = Login();
    ASSERT_FALSE(session.empty());
    const std::string day = Yesterday();
    // A search looks at the links too: meter 7's pseudo-terminal may be /dev/pts/8.
    const bool sevenLinkHolds8 = FirstPort().find('8') != std::string::npos;

    // A row with no parts checks the status and the headers alone, as for /meter/7/nothing.csv.
    struct Case {
        std::string path;
        int status;
        std::vector<std::string> parts;
    };
    // Parts are only looked for, never ruled out, so in the filter rows the count shows that the
    // other meter was dropped. The search text is data, not SQL: %27%20OR%201%3D1%20-- is ' OR 1=1
    // -- and finds 0 meters, and %25 is a percent sign, which as a LIKE wildcard would have found
    // both. Parameters with a fixed set or range of values are refused with 400 and the
    // parameter's name: pages count from 1, and 2026-02-30 has the form of a date but is no day.
    const std::vector<Case> cases{
        {"/",
         200,
         {"<table id=\"fleet\">", "<tr data-serial=\"7\">", "<tr data-serial=\"8\">", "котельная",
          "data-result=\"completed\"", "Счётчиков: 2"}},
        {"/?q=котел", 200, {"<tr data-serial=\"7\">", "Счётчиков: 1"}},
        {"/?q=8", 200,
         sevenLinkHolds8 ? std::vector<std::string>{"<tr data-serial=\"7\">",
                                                    "<tr data-serial=\"8\">", "Счётчиков: 2"}
                         : std::vector<std::string>{"<tr data-serial=\"8\">", "Счётчиков: 1"}},
        {"/?q=tcp://", 200, {"<tr data-serial=\"8\">", "Счётчиков: 1"}},
        {"/?result=completed&sort=label&order=desc", 200, {"Счётчиков: 2"}},
        {"/?result=failed", 200, {"Счётчиков: 0"}},
        {"/?lag=0", 200, {"Счётчиков: 2"}},
        {"/?lag=100000", 200, {"Счётчиков: 0"}},
        {"/?sort=hourly&order=asc&page=1", 200, {"Счётчиков: 2"}},
        {"/?q=%27%20OR%201%3D1%20--", 200, {"Счётчиков: 0"}},
        {"/?q=%25", 200, {"Счётчиков: 0"}},
        {"/completeness",
         200,
         {"<table id=\"heatmap\">",
          "<td class=\"cell\" data-serial=\"7\" data-day=\"" + day +
              "\" data-hourly=\"12\" data-daily=\"1\"><a href=\"/meter/7?day=" + day + "\"",
          "<td class=\"cell\" data-serial=\"8\" data-day=\"" + day + "\" data-hourly=\"12\""}},
        {"/meter/7",
         200,
         {"id=\"hourly-chart\"", "id=\"daily-chart\"", "id=\"current-chart\"",
          "<script type=\"application/json\" id=\"chart-data\">", "<table id=\"abnormal\">",
          "<table id=\"changes\">", "<table id=\"runs\">", "<table id=\"calls\">",
          "<a class=\"export\" data-archive=\"hourly\" href=\"/meter/7/hourly.csv\">",
          "<a class=\"export\" data-archive=\"current\" href=\"/meter/7/current.csv\">",
          "<script src=\"/static/meter.js\"></script>", "прочитан", "котельная"}},
        {"/meter/7?day=" + day,
         200,
         {"id=\"day\"", ">" + day + "</time>", "<td>" + day + " 13:00:00</td>"}},
        {"/calls", 200, {"<table id=\"calls\">", "звонков не было"}},
        {"/strangers", 200, {"<table id=\"strangers\">"}},
        {"/meter/999", 404, {"Счётчик не найден"}},
        {"/meter/7/nothing.csv", 404, {}},
        {"/no/such/page", 404, {"Страница не найдена"}},
        {"/?page=0", 400, {"page"}},
        {"/?page=x", 400, {"page"}},
        {"/?lag=-1", 400, {"lag"}},
        {"/?sort=serial;DROP", 400, {"sort"}},
        {"/?order=sideways", 400, {"order"}},
        {"/?result=%27%20OR%201%3D1%20--", 400, {"result"}},
        {"/meter/7?day=2026-02-30", 400, {"day"}},
        {"/completeness?page=-3", 400, {"page"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto answer = Get(c.path, session);
        // The answer is empty when no response came at all, and the lines below dereference it.
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status) << answer->body;
        for (const std::string& part : c.parts)
            EXPECT_NE(answer->body.find(part), std::string::npos) << part << "\n" << answer->body;
        // regex_match must fit the whole value, such as app;dur=3.27. This and the policy header
        // are checked on the 400 and 404 answers too.
        EXPECT_TRUE(std::regex_match(answer->get_header_value("Server-Timing"),
                                     std::regex(R"(app;dur=\d+\.\d+)")))
            << answer->get_header_value("Server-Timing");
        EXPECT_EQ(answer->get_header_value("Content-Security-Policy"), "default-src 'self'");
        // The rows with 200 are all HTML pages; the type of an error answer is left open.
        if (c.status == 200) {
            EXPECT_EQ(answer->get_header_value("Content-Type"), "text/html; charset=utf-8");
        }
    }
    // The fleet's rows are the meters once each, and a day's hourly table that day's records.
    EXPECT_EQ(Count(Get("/", session)->body, "<tr data-serial="), 2);
    const std::string descending = Get("/?sort=serial&order=desc", session)->body;
    // find gives the first place of each serial, so the row of meter 8 must start before that of
    // meter 7.
    EXPECT_LT(descending.find("data-serial=\"8\""), descending.find("data-serial=\"7\""));

    // The static files, to anyone (the login page needs the style sheet).
    auto client = Client();
    for (const char* path : {"/static/chart.js", "/static/meter.js", "/static/style.css"}) {
        SCOPED_TRACE(path);
        const auto answer = client.Get(path);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
        // The size keeps an empty or stub answer with status 200 from passing.
        EXPECT_GT(answer->body.size(), 100u);
        EXPECT_FALSE(answer->get_header_value("Server-Timing").empty());
    }
    EXPECT_NE(client.Get("/static/chart.js")->body.find("Chart"), std::string::npos);
    // Only known names are open to a client without a session: any other gets a redirect, not a
    // 404.
    EXPECT_EQ(client.Get("/static/other.js")->status, 303);
}

// The CSV of each archive is byte for byte what trv4-poll export writes for it.
TEST_F(ConsoleTest, CsvIsWhatExportWrites) {
    PollTwoMeters();
    AddUser(kUser, kPassword);
    StartConsole();
    const std::string session = Login();
    // The current archive is not in this loop; it is checked by its shape below.
    for (const char* archive : {"hourly", "daily", "monthly", "changes"}) {
        SCOPED_TRACE(archive);
        auto exported = Run({"export", ListPath(), "--serial", "7", "--archive", archive});
        ASSERT_EQ(exported->Wait(), 0) << exported->Err();
        // Two empty texts would also be equal, so the comparison means something only when export
        // wrote records.
        ASSERT_FALSE(exported->Out().empty());
        const auto answer = Get(std::string("/meter/7/") + archive + ".csv", session);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->body, exported->Out());
        EXPECT_EQ(answer->get_header_value("Content-Type"), "text/csv; charset=utf-8");
    }
    const auto current = Get("/meter/7/current.csv", session);
    ASSERT_TRUE(current);
    EXPECT_EQ(current->status, 200);
    EXPECT_EQ(Count(current->body, "\r\n"), 2);  // the header and the one run
    // rfind from position 0 can match only at the very start, so nothing may stand before the
    // header, not even a byte order mark.
    EXPECT_EQ(current->body.rfind("\"Время\",", 0), 0u) << current->body;
    EXPECT_EQ(Get("/meter/999/hourly.csv", session)->status, 404);
}

// /metrics after one poll of two meters: what the store holds, counted.
TEST_F(ConsoleTest, MetricsAfterAKnownPoll) {
    PollTwoMeters();
    AddUser(kUser, kPassword);
    StartConsole();
    auto client = Client();
    // No login here: the name and password go with the request itself, so a client that keeps no
    // cookies can read the metrics.
    client.set_basic_auth(kUser, kPassword);
    const auto answer = client.Get("/metrics");
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200);
    EXPECT_EQ(answer->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    // The leading line break ties a sample to the start of its line and the closing one ends the
    // number, so that "} 2" cannot match "} 24". The hourly 24 is the 12 records of yesterday for
    // each of the two meters. For calls, call-in connections and strangers only the TYPE line is
    // looked for, as these polls involve no call-in service.
    for (const char* line :
         {"# TYPE trv4_readings_total counter\n", "\ntrv4_readings_total{result=\"completed\"} 2\n",
          "\ntrv4_records_total{archive=\"hourly\"} 24\n",
          "\ntrv4_records_total{archive=\"daily\"} 10\n",
          "\ntrv4_records_total{archive=\"monthly\"} 6\n",
          "\ntrv4_records_total{archive=\"changes\"} 8\n", "# TYPE trv4_calls_total counter\n",
          "# TYPE trv4_call_seconds_total counter\n", "# TYPE trv4_callin_connections gauge\n",
          "# TYPE trv4_strangers_total counter\n", "\ntrv4_store_errors_total 0\n"})
        EXPECT_NE(answer->body.find(line), std::string::npos) << line << answer->body;
    // The oldest mark (the monthly archive's newest record, this month's start), by the local
    // clock.
    const std::smatch age = [&] {
        // The match keeps iterators into answer->body and no copy of the text, so the answer has
        // to outlive age.
        std::smatch m;
        std::regex_search(answer->body, m, std::regex(R"(\ntrv4_oldest_mark_age_seconds (\d+)\n)"));
        return m;
    }();
    ASSERT_FALSE(age.empty()) << answer->body;
    const std::string oldest = Query("SELECT min(complete_up_to) FROM archive_marks");
    std::tm tm{};
    ASSERT_TRUE(strptime(oldest.c_str(), "%Y-%m-%d %H:%M:%S", &tm)) << oldest;
    // -1 lets mktime work out whether summer time held on that date. With the 0 from the
    // initializer a summer mark would come out 3600 s off, far beyond the 60 s allowed below.
    tm.tm_isdst = -1;
    const long long expected = static_cast<long long>(std::time(nullptr) - std::mktime(&tm));
    // The 60 s cover the time between the console's own reading of the clock and the one taken
    // here.
    EXPECT_NEAR(static_cast<double>(std::stoll(age[1].str())), static_cast<double>(expected), 60);
}

// A store that cannot be opened: the pages say why (503), the server goes on, /metrics counts
// the failures, and once the store is there the pages are back.
TEST_F(ConsoleTest, AStoreThatCannotBeOpened) {
    PollTwoMeters();
    AddUser(kUser, kPassword);
    // The file is moved, not deleted, because the same store has to come back later. It goes
    // before the console starts, so the login below also shows that signing in does not need the
    // store.
    std::filesystem::rename(StorePath(), dir.path() / "away.sqlite");
    StartConsole();
    const std::string session = Login();
    ASSERT_FALSE(session.empty());
    for (const char* path :
         {"/", "/meter/7", "/completeness", "/calls", "/strangers", "/meter/7/hourly.csv"}) {
        SCOPED_TRACE(path);
        const auto answer = Get(path, session);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 503);
        EXPECT_NE(answer->body.find("Хранилище недоступно"), std::string::npos);
        EXPECT_NE(answer->body.find("readings.sqlite"), std::string::npos) << answer->body;
    }
    auto client = Client();
    client.set_basic_auth(kUser, kPassword);
    EXPECT_EQ(client.Get("/metrics")->status, 503);
    // A file that is no store at all.
    WriteBytes(StorePath(), std::string(4096, 'x'));
    // SQLite opens such a file without complaint and finds that it is no database only on first
    // reading it, so this failure comes at a later point than that of a missing file.
    EXPECT_EQ(Get("/", session)->status, 503);
    std::filesystem::remove(StorePath());
    std::filesystem::rename(dir.path() / "away.sqlite", StorePath());
    // Same process and same session as during the failures: the console has to try the store again
    // and not hold on to the earlier error.
    EXPECT_EQ(Get("/", session)->status, 200);
    const auto metrics = client.Get("/metrics");
    ASSERT_TRUE(metrics);
    // The 8 are the six pages of the loop, the /metrics request that itself got 503, and the page
    // asked for over the file of x bytes. Another request to the broken store above changes this
    // number.
    EXPECT_NE(metrics->body.find("\ntrv4_store_errors_total 8\n"), std::string::npos)
        << metrics->body;
}

}  // namespace
}  // namespace trv4::test
