#include "poll/status/CallInStatusCommand.h"

#include <filesystem>
#include <iostream>
#include <map>

#include "platform/LocalTime.h"
#include "platform/Utf8Path.h"
#include "poll/command/PollExitStatus.h"
#include "poll/command/StartFailure.h"
#include "poll/list/PollBackends.h"
#include "poll/status/CallInServiceName.h"
#include "poll/status/CallInStatusText.h"

namespace trv4::poll {
namespace {

// The list's meters with a call_in_id, each with its service's row where there is one.
CallInStatusView ViewOfList(const MeterList& list, const std::string& service,
                            CallInStatusReport report, CallInStatusStore& store) {
    CallInStatusView view;
    view.services = std::move(report.services);
    view.strangers = std::move(report.strangers);
    if (view.services.empty()) view.missingService = service;
    std::map<int, CallInMeterRow> rows;
    for (CallInMeterRow& row : report.meters) rows.emplace(row.serialNumber, std::move(row));
    for (const MeterEntry& meter : list.meters) {
        if (!meter.callInId) continue;
        const auto found = rows.find(meter.serialNumber);
        if (found != rows.end()) {
            view.meters.push_back(found->second);
            view.known.push_back(true);
            continue;
        }
        CallInMeterRow row;
        row.service = service;
        row.serialNumber = meter.serialNumber;
        row.callInId = *meter.callInId;
        view.meters.push_back(row);
        view.known.push_back(false);
    }
    // Their newest readings all the same: trv4-poll may read them over a port too.
    std::vector<CallInMeterRow> missing;
    for (std::size_t i = 0; i < view.meters.size(); ++i)
        if (!view.known[i]) missing.push_back(view.meters[i]);
    store.AddLastReadings(missing);
    for (std::size_t i = 0, m = 0; i < view.meters.size(); ++i)
        if (!view.known[i]) view.meters[i] = missing[m++];
    return view;
}

}  // namespace

int ShowCallInStatus(const PollOptions& options) {
    std::optional<MeterList> list;
    std::string storeAddress;
    std::unique_ptr<CallInStatusStore> store;
    const auto notOpened = ExitIfFails([&] {
        if (options.store) {
            CheckStoreAddress(*options.store);
            storeAddress = *options.store;
        } else {
            list = LoadMeterList(options.list, CurrentYear());
            storeAddress = list->store;
        }
        // A status is only read: a file that is not there is not made.
        if (!NamesServerStore(storeAddress) && !std::filesystem::exists(PathFromUtf8(storeAddress)))
            throw StoreError("The store " + storeAddress + " does not exist");
        store = OpenCallInStatus(storeAddress);
    });
    if (notOpened) return *notOpened;

    const WallTime now = std::chrono::system_clock::now();
    CallInStatusView view;
    try {
        if (list) {
            const std::string service = CallInServiceName(*list);
            view = ViewOfList(*list, service, store->Read(service), *store);
        } else {
            CallInStatusReport report = store->Read(std::nullopt);
            view.services = std::move(report.services);
            view.meters = std::move(report.meters);
            view.known.assign(view.meters.size(), true);
            view.strangers = std::move(report.strangers);
            view.everyService = true;
        }
    } catch (const std::exception& error) {
        std::cerr << "trv4-poll: " << error.what() << "\n";
        return kExitStoreUnavailable;
    }
    if (options.csv) {
        std::cout << CsvText(CallInStatusCsv(view)) << std::flush;
    } else {
        std::cout << CallInStatusText(view, now) << std::flush;
    }
    bool allRunning = !view.services.empty() && view.missingService.empty();
    for (const CallInServiceRow& service : view.services)
        allRunning = allRunning && HealthOf(service, now) == ServiceHealth::Running;
    return allRunning ? kExitAllCompleted : kExitSomeFailed;
}

}  // namespace trv4::poll
