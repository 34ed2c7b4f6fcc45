/*
 * Turns the broker address and topic prefix, with the login and CA file from the environment, into
 * checked settings, or throws at the first fault. The address is cut down step by step: scheme,
 * one trailing slash, login test, path test, then host and port. The login test comes before the
 * path test so that a password holding '/' is reported as a login. Variables are read through the
 * function passed in, for which ProcessEnvironment is the real one.
 */
#include "publish/MqttSettings.h"

#include <charconv>
#include <cstdlib>

#include "store/HiddenPasswords.h"

namespace trv4 {

std::string ProcessEnvironment(const char* name) {
    const char* value = std::getenv(name);
    // Unset and empty variables look the same to the caller, and both count as not given.
    return value != nullptr ? value : "";
}

MqttSettings ParseMqttSettings(const std::string& url, const std::string& caFile,
                               const std::string& topicPrefix,
                               const std::function<std::string(const char*)>& environment) {
    MqttSettings settings;
    settings.url = url;
    // Returns the exception instead of throwing it, so that each throw stands visibly where
    // parsing stops. The scheme error comes before the login test, so the address in the text may
    // still hold a login, hence HidePasswords.
    const auto bad = [&](const std::string& why) {
        return MqttSettingsError(HidePasswords(
            "mqtt = \"" + url + "\": " + why + " (expected mqtt://host:port or mqtts://host:port)",
            url));
    };
    std::string rest;
    if (url.rfind("mqtt://", 0) == 0) {
        rest = url.substr(7);
    } else if (url.rfind("mqtts://", 0) == 0) {
        rest = url.substr(8);
        settings.tls = true;
        // Only the default for TLS; a port in the address replaces it.
        settings.port = 8883;
    } else {
        throw bad("unknown scheme");
    }
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    if (const std::size_t at = rest.find('@'); at != std::string::npos) {
        // The address is shown without what came before '@': it may be a password.
        const std::string shown = url.substr(0, url.find("://") + 3) + "..." + rest.substr(at);
        throw MqttSettingsError("mqtt = \"" + shown + "\": no login in the address; set " +
                                kMqttUserVariable + " and " + kMqttPasswordVariable +
                                " in the environment instead");
    }
    if (rest.find('/') != std::string::npos) throw bad("no path allowed");
    std::string portText;
    // Brackets keep an IPv6 address's colons apart from the port's: "[::1]:1884" gives host "::1"
    // and port 1884.
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string::npos) throw bad("unclosed '['");
        settings.host = rest.substr(1, close - 1);
        const std::string after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') throw bad("text after the address");
            portText = after.substr(1);
        }
    } else {
        const std::size_t colon = rest.find(':');
        // Without a colon the count is npos, and the whole rest is the host.
        settings.host = rest.substr(0, colon);
        if (colon != std::string::npos) portText = rest.substr(colon + 1);
    }
    if (settings.host.empty()) throw bad("no host");
    if (!portText.empty() || rest.find(':') != std::string::npos) {
        int port = 0;
        const auto [end, error] =
            std::from_chars(portText.data(), portText.data() + portText.size(), port);
        // from_chars stops quietly at the first non-digit, so "1884x" is caught only by the end
        // test; 70000 parses but is out of range.
        if (portText.empty() || error != std::errc() || end != portText.data() + portText.size() ||
            port < 1 || port > 65535) {
            throw bad("bad port \"" + portText + "\"");
        }
        settings.port = port;
    }
    settings.caFile = !caFile.empty() ? caFile : environment(kMqttCaFileVariable);
    if (!settings.caFile.empty() && !settings.tls) {
        throw MqttSettingsError(
            HidePasswords("mqtt = \"" + url + "\": a CA file needs mqtts://", url));
    }
    settings.user = environment(kMqttUserVariable);
    settings.password = environment(kMqttPasswordVariable);
    // The client sends a login only when there is a user name, so a password alone would be
    // silently ignored. A user without a password is allowed.
    if (!settings.password.empty() && settings.user.empty()) {
        throw MqttSettingsError(std::string(kMqttPasswordVariable) + " is set but " +
                                kMqttUserVariable + " is not");
    }
    settings.topicPrefix = topicPrefix;
    // "site/a//" becomes "site/a"; a prefix of slashes alone ends up empty and is refused below.
    while (!settings.topicPrefix.empty() && settings.topicPrefix.back() == '/') {
        settings.topicPrefix.pop_back();
    }
    // '#' and '+' are MQTT's subscription wildcards and may not occur in a topic that is published
    // to.
    if (settings.topicPrefix.empty() ||
        settings.topicPrefix.find_first_of("#+") != std::string::npos) {
        throw MqttSettingsError("mqtt topic prefix \"" + topicPrefix +
                                "\": must not be empty nor hold '#' or '+'");
    }
    return settings;
}

}  // namespace trv4
