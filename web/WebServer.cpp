/*
 * Answers the console's HTTP requests. Impl owns the httplib server and what its handlers share:
 * the settings, a pool of store connections, the open sessions and the login throttle. A page
 * request passes through Page, which asks LoggedIn for the session's user and then lets FromStore
 * lend a connection to the page's builder and turn store faults into error pages. Login opens the
 * sessions that LoggedIn later looks up, while /metrics checks its credentials on each request.
 * The order of calls is construct, Bind, Run, then Stop from another thread.
 */
#include "web/WebServer.h"

#include <httplib.h>
#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <thread>

#include "web/Html.h"
#include "web/LoginThrottle.h"
#include "web/Sessions.h"
#include "web/StaticFiles.h"
#include "web/StorePool.h"
#include "web/UsersFile.h"

namespace trv4::web {
namespace {

constexpr const char* kCookie = "trv4_session";
constexpr const char* kHtml = "text/html; charset=utf-8";

// When the request on this thread began: the Server-Timing header's start.
thread_local std::chrono::steady_clock::time_point requestStart;

// The session token of the request's cookie; empty when it sends none.
std::string SessionToken(const httplib::Request& request) {
    const std::string cookies = request.get_header_value("Cookie");
    // The '=' belongs to the compared text, so a cookie whose name merely starts the same way does
    // not match.
    const std::string name = std::string(kCookie) + "=";
    std::size_t at = 0;
    while (at < cookies.size()) {
        while (at < cookies.size() && (cookies[at] == ' ' || cookies[at] == ';')) ++at;
        // The last cookie has no ';' after it, so find gives npos and min turns that into the end
        // of the text. In "a=1; trv4_session=XY" the second cookie starts at 5 and ends at 20;
        // less the 13 characters of name and '=', that leaves the 2 of "XY".
        const std::size_t end = std::min(cookies.find(';', at), cookies.size());
        if (cookies.compare(at, name.size(), name) == 0)
            return cookies.substr(at + name.size(), end - at - name.size());
        // Lands on the ';' or on the end; the skipping loop above steps over the separator, so the
        // scan moves on.
        at = end;
    }
    return "";
}

// Only a path of this server: no scheme, no other host ("//host", "/\host"), no line ends.
std::string LocalNext(const std::string& next) {
    // "/meter/5" passes; "meter/5", "//host" and an empty text become "/". Browsers read a leading
    // "//" or "/\" as the start of another host's address.
    if (next.empty() || next[0] != '/' || (next.size() > 1 && (next[1] == '/' || next[1] == '\\')))
        return "/";
    // The cast keeps UTF-8 bytes from being negative where char is signed, which would make them
    // look like control characters.
    for (const char c : next)
        if (static_cast<unsigned char>(c) < 0x20 || c == '\\') return "/";
    return next;
}

// A name as the log may show it: printable ASCII, at most 64 characters.
std::string Loggable(const std::string& text) {
    std::string out;
    for (const char c : text.substr(0, 64)) out += (c >= 0x20 && c < 0x7f) ? c : '?';
    return out;
}

QueryValues Values(const httplib::Request& request) {
    return QueryValues(request.params.begin(), request.params.end());
}

}  // namespace

struct WebServer::Impl {
    // Declared before the pool, because members are initialised in this order and the pool is
    // built from settings.store.
    ConsoleSettings settings;
    std::unique_ptr<httplib::Server> server;
    StorePool pool;
    Sessions sessions;
    LoginThrottle throttle;
    // Read once, when the server is built; a script installed later is seen only after a restart.
    // Without a value /static/chart.js answers 404.
    std::optional<std::string> chartScript = ReadChartScript();
    std::string host;
    int port = 0;

    explicit Impl(ConsoleSettings given) : settings(std::move(given)), pool(settings.store) {
        // The certificate path alone decides between HTTPS and HTTP, here and in Tls().
        // SSLServer's constructor does not throw on a bad certificate or key, so is_valid has to
        // be asked before the server is used.
        if (!settings.tlsCert.empty()) {
            auto tls = std::make_unique<httplib::SSLServer>(settings.tlsCert.c_str(),
                                                            settings.tlsKey.c_str());
            if (!tls->is_valid())
                throw std::runtime_error("cannot load the console's TLS certificate " +
                                         settings.tlsCert + " with its key " + settings.tlsKey);
            server = std::move(tls);
        } else {
            server = std::make_unique<httplib::Server>();
        }
        PrepareUserChecks();
        Routes();
    }

    bool Tls() const { return !settings.tlsCert.empty(); }

    static void Html(httplib::Response& response, int status, const std::string& html) {
        response.status = status;
        response.set_content(html, kHtml);
    }

    // 303 makes the browser fetch the target with GET even after a POST, so reloading the page
    // after a login does not send the password again.
    void Redirect(httplib::Response& response, const std::string& to) {
        response.status = 303;
        response.set_header("Location", to);
    }

    // The user of the request's session; nothing (and the answer a redirect to the login)
    // when it has none.
    std::optional<std::string> LoggedIn(const httplib::Request& request,
                                        httplib::Response& response) {
        // An unknown token is treated like a missing one. Without a user the response is already
        // filled with the redirect, so the caller must return at once. The target is encoded so
        // that its own '?' and '&' stay inside the next parameter.
        const std::string token = SessionToken(request);
        if (!token.empty())
            if (auto user = sessions.User(token)) return user;
        // The whole target, so that a link with a query (a heat map's day) survives the login.
        Redirect(response, "/login?next=" +
                               UrlEncode(request.target.empty() ? request.path : request.target));
        return std::nullopt;
    }

    // A page from the store: its faults answered with their own pages.
    template <typename Build>
    void FromStore(httplib::Response& response, const std::string& user, Build build) {
        // The inner try exists because only there is the lease in reach: it is marked as failed
        // before it is given up, then the fault goes on to the outer handlers. A failure of Take
        // has no lease and goes there directly. BadQuery and NotFound concern the request, not the
        // connection, so they leave the lease unmarked.
        try {
            auto lease = pool.Take();
            try {
                build(*lease);
            } catch (const StoreUnavailable&) {
                lease.Failed();
                throw;
            }
        } catch (const StoreUnavailable& error) {
            // Counts failures to get a connection as well as failed reads; /metrics reports the
            // total through pool.Errors().
            pool.CountError();
            std::cerr << "trv4-poll web: " << error.what() << "\n";
            Html(response, 503, MessagePageHtml("Хранилище недоступно", error.what(), user));
        } catch (const BadQuery& error) {
            Html(response, 400, MessagePageHtml("Неверный запрос", error.what(), user));
        } catch (const NotFound& error) {
            Html(response, 404, MessagePageHtml(error.what(), error.what(), user));
        }
    }

    // A page of the console: logged in, from the store.
    template <typename Build>
    httplib::Server::Handler Page(Build build) {
        // The handler outlives this call, so it holds its own copy of build; this stays valid
        // because Impl owns the server that keeps the handler.
        return [this, build](const httplib::Request& request, httplib::Response& response) {
            const auto user = LoggedIn(request, response);
            if (!user) return;
            FromStore(response, *user, [&](SqlSource& db) {
                const QueryValues query = Values(request);
                // The time is taken once per request, so one page works from a single "now".
                const PageContext context{db, query, *user, settings.links, std::time(nullptr)};
                // The builder runs before Html is entered, so when it throws nothing of a 200
                // answer has been set and FromStore writes the error page instead.
                Html(response, 200, build(context, request));
            });
        };
    }

    // Checks the form's name and password. A right pair is reported to the throttle, gets a
    // session and is redirected; a wrong one is counted by the client's address, logged, held back
    // for the throttle's wait and answered with the form again, which keeps next for another try.
    void Login(const httplib::Request& request, httplib::Response& response) {
        const std::string name = request.get_param_value("user");
        const std::string password = request.get_param_value("password");
        // The value comes from the form and ends up in a Location header, so it is filtered again
        // here, even though GET /login filtered it when drawing the form.
        const std::string next = LocalNext(request.get_param_value("next"));
        if (CheckUser(settings.users, name, password)) {
            throttle.Succeeded(request.remote_addr);
            const std::string token = sessions.Open(name);
            // HttpOnly keeps the token from page scripts, and SameSite=Strict keeps browsers from
            // sending it with requests started by other sites. Without Max-Age the cookie lasts
            // for the browser session. Secure is set only under TLS, since a browser would not
            // send such a cookie over plain HTTP.
            response.set_header("Set-Cookie", std::string(kCookie) + "=" + token +
                                                  "; HttpOnly; SameSite=Strict; Path=/" +
                                                  (Tls() ? "; Secure" : ""));
            Redirect(response, next);
            return;
        }
        const LoginThrottle::Wrong wrong = throttle.Failed(request.remote_addr);
        // The name is whatever the client typed, hence Loggable. The line is written before the
        // wait, so it appears in the log at once.
        std::cerr << "trv4-poll web: wrong login for '" << Loggable(name) << "' from "
                  << request.remote_addr << " (" << wrong.inRow << " in a row), answered after "
                  << wrong.wait.count() << " ms\n";
        std::this_thread::sleep_for(wrong.wait);
        Html(response, 401, LoginPageHtml(next, true));
    }

    // HTTP Basic credentials of a user of the users file.
    bool BasicUser(const httplib::Request& request) {
        const std::string header = request.get_header_value("Authorization");
        const std::string prefix = "Basic ";
        if (header.compare(0, prefix.size(), prefix) != 0) return false;
        const std::string encoded = header.substr(prefix.size());
        // Base64 turns 4 characters into at most 3 bytes, so a buffer as long as the encoded text
        // is large enough; resize then cuts it to the real length.
        std::string decoded(encoded.size(), '\0');
        std::size_t length = 0;
        // With no end pointer given, libsodium fails on characters left over after the Base64
        // text, so a partly valid header is refused whole.
        if (sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(),
                              encoded.c_str(), encoded.size(), nullptr, &length, nullptr,
                              sodium_base64_VARIANT_ORIGINAL) != 0)
            return false;
        decoded.resize(length);
        // The first colon splits, so a password may hold colons itself: "YTpiOmM=" decodes to
        // "a:b:c", which is name "a" and password "b:c".
        const std::size_t colon = decoded.find(':');
        if (colon == std::string::npos) return false;
        const std::string name = decoded.substr(0, colon);
        return CheckUser(settings.users, name, decoded.substr(colon + 1));
    }

    // Registers the hooks and handlers. httplib tries the patterns of one method in the order they
    // were added, so the catch-all ".*" must stay last; a GET route added after it would never be
    // reached.
    void Routes() {
        httplib::Server& s = *server;
        // Unhandled lets the normal routing go on. The start time can be thread-local because
        // httplib runs a request's hooks and handler on one thread.
        s.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
            requestStart = std::chrono::steady_clock::now();
            return httplib::Server::HandlerResponse::Unhandled;
        });
        s.set_post_routing_handler([](const httplib::Request&, httplib::Response& response) {
            // Zero for an answer given before routing (a request that could not be read).
            const auto now = std::chrono::steady_clock::now();
            const std::chrono::duration<double, std::milli> took =
                requestStart == std::chrono::steady_clock::time_point{} ? now - now
                                                                        : now - requestStart;
            // Cleared for the next request on this thread; if that one fails before routing, it
            // would otherwise be timed from this one's start.
            requestStart = {};
            char timing[64];
            std::snprintf(timing, sizeof timing, "app;dur=%.3f", took.count());
            response.set_header("Server-Timing", timing);
            // With this policy browsers ignore inline scripts and styles and those of other hosts,
            // which is why the pages' script and style sheet are served under /static.
            response.set_header("Content-Security-Policy", "default-src 'self'");
            response.set_header("X-Content-Type-Options", "nosniff");
            response.set_header("Referrer-Policy", "same-origin");
            // A handler that set its own lifetime, as the static files do, keeps it; other answers
            // are not stored by the browser.
            if (!response.has_header("Cache-Control"))
                response.set_header("Cache-Control", "no-store");
        });
        s.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&,
                                                                    httplib::Response& response) {
            // httplib also calls this for error answers the handlers made themselves, such as the
            // 401 login form or a 503 page. Those have a body and are left as they are; only bare
            // errors get a page here.
            if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
            const std::string text =
                response.status == 404 ? "Страница не найдена" : "Запрос не выполнен";
            Html(response, response.status,
                 MessagePageHtml(text, text + " (" + std::to_string(response.status) + ")", ""));
            return httplib::Server::HandlerResponse::Handled;
        }));
        // Takes what FromStore does not catch and what handlers outside it throw. A null pointer
        // or something not derived from std::exception keeps the text "unknown fault".
        s.set_exception_handler(
            [](const httplib::Request&, httplib::Response& response, std::exception_ptr thrown) {
                std::string why = "unknown fault";
                try {
                    if (thrown) std::rethrow_exception(thrown);
                } catch (const std::exception& error) {
                    why = error.what();
                } catch (...) {
                }
                std::cerr << "trv4-poll web: " << why << "\n";
                Html(response, 500, MessagePageHtml("Внутренняя ошибка", why, ""));
            });

        s.Get("/login", [this](const httplib::Request& request, httplib::Response& response) {
            Html(response, 200, LoginPageHtml(LocalNext(request.get_param_value("next")), false));
        });
        s.Post("/login", [this](const httplib::Request& request, httplib::Response& response) {
            Login(request, response);
        });
        // The session is closed on the server first, so the token is dead even if the browser
        // keeps the cookie. Max-Age=0 with the same name and path then makes the browser drop it.
        // A request without a token gets the same answer.
        s.Post("/logout", [this](const httplib::Request& request, httplib::Response& response) {
            const std::string token = SessionToken(request);
            if (!token.empty()) sessions.Close(token);
            response.set_header("Set-Cookie", std::string(kCookie) +
                                                  "=; Max-Age=0; HttpOnly; SameSite=Strict; "
                                                  "Path=/" +
                                                  (Tls() ? "; Secure" : ""));
            Redirect(response, "/login");
        });
        s.Get("/static/chart.js", [this](const httplib::Request&, httplib::Response& response) {
            if (!chartScript) {
                Html(response, 404,
                     MessagePageHtml("Нет Chart.js", "Chart.js не найден (пакет libjs-chart.js)",
                                     ""));
                return;
            }
            // Set only once the script is known to exist, so the 404 page above falls under the
            // no-store default and is not kept for a day.
            response.set_header("Cache-Control", "max-age=86400");
            response.set_content(*chartScript, "text/javascript; charset=utf-8");
        });
        s.Get("/static/meter.js", [](const httplib::Request&, httplib::Response& response) {
            response.set_header("Cache-Control", "max-age=3600");
            response.set_content(kMeterScript, "text/javascript; charset=utf-8");
        });
        s.Get("/static/style.css", [](const httplib::Request&, httplib::Response& response) {
            response.set_header("Cache-Control", "max-age=3600");
            response.set_content(kStyleSheet, "text/css; charset=utf-8");
        });
        s.Get("/metrics", [this](const httplib::Request& request, httplib::Response& response) {
            if (!BasicUser(request)) {
                // Names the scheme, so that a client knows to repeat the request with credentials.
                // No session cookie is read here, which suits a collector that cannot fill in the
                // login form.
                response.set_header("WWW-Authenticate", "Basic realm=\"trv4\", charset=\"UTF-8\"");
                Html(response, 401, MessagePageHtml("Нужен вход", "Нужны имя и пароль", ""));
                return;
            }
            // There is no session user, so the fault pages get an empty name. The status is left
            // unset, which httplib sends as 200.
            FromStore(response, "", [&](SqlSource& db) {
                response.set_content(MetricsText(db, pool.Errors(), std::time(nullptr)),
                                     "text/plain; version=0.0.4; charset=utf-8");
            });
        });

        s.Get("/",
              Page([](const PageContext& c, const httplib::Request&) { return FleetPageHtml(c); }));
        s.Get("/completeness", Page([](const PageContext& c, const httplib::Request&) {
                  return CompletenessPageHtml(c);
              }));
        s.Get("/calls",
              Page([](const PageContext& c, const httplib::Request&) { return CallsPageHtml(c); }));
        s.Get("/strangers", Page([](const PageContext& c, const httplib::Request&) {
                  return StrangersPageHtml(c);
              }));
        // At most nine digits, so the largest value, 999999999, fits a 32-bit int and std::stoi
        // cannot overflow. Ten digits do not match and fall through to the catch-all.
        s.Get(R"(/meter/(\d{1,9}))", Page([](const PageContext& c, const httplib::Request& r) {
                  return MeterPageHtml(c, std::stoi(r.matches[1].str()));
              }));
        // Only the five listed archive names match, so the text passed to MeterCsv and put in the
        // file name is one of them.
        s.Get(R"(/meter/(\d{1,9})/(hourly|daily|monthly|changes|current)\.csv)",
              [this](const httplib::Request& request, httplib::Response& response) {
                  const auto user = LoggedIn(request, response);
                  if (!user) return;
                  const int serial = std::stoi(request.matches[1].str());
                  const std::string archive = request.matches[2].str();
                  FromStore(response, *user, [&](SqlSource& db) {
                      response.set_content(MeterCsv(db, serial, archive),
                                           "text/csv; charset=utf-8");
                      // Set after MeterCsv has returned, so an error page is shown rather than
                      // offered as a download. Serial 123 with "daily" gives "123-daily.csv".
                      response.set_header("Content-Disposition", "attachment; filename=\"" +
                                                                     std::to_string(serial) + "-" +
                                                                     archive + ".csv\"");
                  });
              });
        // Anything else: the login first, so that no one learns what is there without one.
        s.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            const auto user = LoggedIn(request, response);
            if (!user) return;
            Html(response, 404,
                 MessagePageHtml("Страница не найдена", "Страница не найдена", *user));
        });
    }
};

WebServer::WebServer(ConsoleSettings settings)
    : impl_(std::make_unique<Impl>(std::move(settings))) {}

// Defined here because unique_ptr needs the complete Impl to destroy it, and the header only
// declares it.
WebServer::~WebServer() = default;

int WebServer::Bind(const std::string& host, int port) {
    // A negative result alone is a failure: libsodium returns 1 when it has been initialised
    // before, so a repeated call does no harm.
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
    int bound = port;
    if (port == 0) {
        // httplib gives a negative number on failure. Both branches turn failure into 0, which is
        // never a port really bound, so one check below serves them.
        bound = impl_->server->bind_to_any_port(host);
        if (bound < 0) bound = 0;
    } else if (!impl_->server->bind_to_port(host, port)) {
        bound = 0;
    }
    if (bound == 0)
        throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port));
    impl_->host = host;
    impl_->port = bound;
    return bound;
}

void WebServer::Run() {
    // Blocks until the server stops; Bind must have succeeded before.
    impl_->server->listen_after_bind();
}

void WebServer::Stop() {
    impl_->server->stop();
}

}  // namespace trv4::web
