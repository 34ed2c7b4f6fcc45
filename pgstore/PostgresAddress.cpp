#include "pgstore/PostgresAddress.h"

#include <libpq-fe.h>

#include <memory>

#include "store/HiddenPasswords.h"
#include "store/ReadingStore.h"

namespace trv4 {
namespace {

constexpr const char* kConnectTimeoutSeconds = "10";

// A keyword value as libpq reads it: in single quotes, with \ and ' escaped.
std::string Quoted(const std::string& value) {
    std::string out = "'";
    for (char c : value) {
        if (c == '\\' || c == '\'') out += '\\';
        out += c;
    }
    return out + "'";
}

}  // namespace

bool IsPostgresAddress(const std::string& store) {
    return store.rfind("postgresql://", 0) == 0 || store.rfind("postgres://", 0) == 0 ||
           (store.rfind("postgresql:", 0) == 0 && store.find('=') != std::string::npos);
}

PostgresAddress ParsePostgresAddress(const std::string& store) {
    std::string text = store;
    // "postgresql:host=... dbname=..." is the keyword form with a prefix that says what it is.
    if (text.rfind("postgresql:", 0) == 0 && text.rfind("postgresql://", 0) != 0) {
        text = text.substr(11);
    }
    char* error = nullptr;
    std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(
        PQconninfoParse(text.c_str(), &error), &PQconninfoFree);
    if (!options) {
        std::string reason = error != nullptr ? error : "out of memory";
        PQfreemem(error);
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' '))
            reason.pop_back();
        throw StoreError(HidePasswords(
            "store = \"" + store + "\" is no PostgreSQL connection string: " + reason, store));
    }
    PostgresAddress address;
    address.shown = store;
    bool timeoutGiven = false;
    bool keepAlivesGiven = false;
    bool nameGiven = false;
    for (const PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option) {
        if (option->val == nullptr) continue;
        const std::string keyword = option->keyword;
        if (keyword == "password") {
            // The text itself is not shown: it holds the password.
            throw StoreError(
                "The PostgreSQL store's connection string holds a password: no password in the "
                "meter list; set PGPASSWORD in the environment or put it in ~/.pgpass (or the "
                "file PGPASSFILE names)");
        }
        timeoutGiven = timeoutGiven || keyword == "connect_timeout";
        keepAlivesGiven = keepAlivesGiven || keyword.rfind("keepalives", 0) == 0;
        nameGiven = nameGiven || keyword == "application_name";
        address.conninfo += keyword + "=" + Quoted(option->val) + " ";
    }
    // Without a time-out libpq waits as long as the system does for a host that does not answer.
    if (!timeoutGiven)
        address.conninfo += std::string("connect_timeout=") + kConnectTimeoutSeconds + " ";
    // A server that goes away without closing the connection (a power cut, a network gone):
    // TCP keep-alives find it within about a minute, instead of libpq waiting for an answer
    // as long as the system keeps the connection.
    if (!keepAlivesGiven)
        address.conninfo +=
            "keepalives=1 keepalives_idle=30 keepalives_interval=10 keepalives_count=3 ";
    if (!nameGiven) address.conninfo += "application_name=trv4-poll";
    return address;
}

}  // namespace trv4
