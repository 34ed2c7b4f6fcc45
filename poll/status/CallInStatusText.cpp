#include "poll/status/CallInStatusText.h"

#include <algorithm>

#include "store/StoredText.h"

namespace trv4::poll {
namespace {

std::string TimeText(const std::optional<WallTime>& when) {
    return when ? UtcText(*when) : std::string();
}

// Characters, not bytes: names and identifiers may be UTF-8.
std::size_t Width(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// Columns padded to their widest cell, two spaces apart, no trailing blanks.
std::string Table(const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()));
        for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], Width(row[i]));
    }
    std::string out;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) line += std::string(widths[i] - Width(row[i]) + 2, ' ');
        }
        line.erase(line.find_last_not_of(' ') + 1);
        out += line + "\n";
    }
    return out;
}

std::string Plural(int count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string ServiceLine(const CallInServiceRow& service, WallTime now) {
    const std::string head = service.service + ": ";
    switch (HealthOf(service, now)) {
        case ServiceHealth::Running:
            return head + "listening on " + service.listening + " since " +
                   UtcText(service.started) + "; " +
                   Plural(service.connections, "connection", "connections") + " (" +
                   std::to_string(service.identifying) + " identifying); updated " +
                   UtcText(service.updated);
        case ServiceHealth::Stopped:
            return head + "stopped at " + TimeText(service.stopped) + " (listened on " +
                   service.listening + " since " + UtcText(service.started) + ")";
        case ServiceHealth::Gone:
            break;
    }
    return head + "not refreshed since " + UtcText(service.updated) +
           ": the service is gone (killed, or its computer down); its rows are as it left "
           "them";
}

}  // namespace

ServiceHealth HealthOf(const CallInServiceRow& service, WallTime now) {
    if (service.stopped) return ServiceHealth::Stopped;
    return now - service.updated > kCallInStaleAfter ? ServiceHealth::Gone : ServiceHealth::Running;
}

std::string CallInStatusText(const CallInStatusView& view, WallTime now) {
    std::string out = "Call-in services (times UTC):\n";
    for (const CallInServiceRow& service : view.services) out += ServiceLine(service, now) + "\n";
    if (!view.missingService.empty())
        out += view.missingService +
               ": nothing written to this store: trv4-poll listen has not run with this list\n";
    if (view.services.empty() && view.missingService.empty())
        out += "none: no trv4-poll listen has written to this store\n";

    const bool serviceColumn = view.everyService;
    if (!view.meters.empty()) {
        std::vector<std::vector<std::string>> rows;
        std::vector<std::string> header = {"SERIAL", "ID",        "STATE", "FROM",
                                           "SINCE",  "LAST READ", "RESULT"};
        if (serviceColumn) header.insert(header.begin(), "SERVICE");
        rows.push_back(header);
        for (std::size_t i = 0; i < view.meters.size(); ++i) {
            const CallInMeterRow& meter = view.meters[i];
            const bool known = i < view.known.size() ? view.known[i] : true;
            std::vector<std::string> row = {
                std::to_string(meter.serialNumber),
                meter.callInId,
                known ? std::string(StoredTextOf(kCallInStates, meter.state)) : "-",
                meter.address,
                TimeText(meter.connectedSince),
                meter.lastReadEnded ? UtcText(*meter.lastReadEnded) : "never",
                meter.lastResult};
            if (serviceColumn) row.insert(row.begin(), meter.service);
            rows.push_back(std::move(row));
        }
        out += "\n" + Table(rows);
    }
    if (!view.strangers.empty()) {
        std::vector<std::vector<std::string>> rows;
        std::vector<std::string> header = {"KIND",       "IDENTIFIER", "FROM",
                                           "FIRST SEEN", "LAST SEEN",  "ATTEMPTS"};
        if (serviceColumn) header.insert(header.begin(), "SERVICE");
        rows.push_back(header);
        for (const StrangerRow& stranger : view.strangers) {
            std::vector<std::string> row = {
                std::string(StoredTextOf(kStrangerKinds, stranger.kind)),
                stranger.identifier,
                stranger.address,
                UtcText(stranger.firstSeen),
                UtcText(stranger.lastSeen),
                std::to_string(stranger.attempts)};
            if (serviceColumn) row.insert(row.begin(), stranger.service);
            rows.push_back(std::move(row));
        }
        out += "\nClosed without a reading in the last 24 hours:\n" + Table(rows);
    }
    return out;
}

std::vector<CsvRow> CallInStatusCsv(const CallInStatusView& view) {
    std::vector<CsvRow> rows = {{"service", "serial", "call_in_id", "state", "address",
                                 "connected_since", "last_read", "last_result", "updated"}};
    for (std::size_t i = 0; i < view.meters.size(); ++i) {
        const CallInMeterRow& meter = view.meters[i];
        const bool known = i < view.known.size() ? view.known[i] : true;
        rows.push_back({meter.service, std::to_string(meter.serialNumber), meter.callInId,
                        known ? std::string(StoredTextOf(kCallInStates, meter.state)) : "",
                        meter.address, TimeText(meter.connectedSince),
                        TimeText(meter.lastReadEnded), meter.lastResult,
                        known ? UtcText(meter.updated) : ""});
    }
    return rows;
}

}  // namespace trv4::poll
