#include "cli/MeterFinder.h"

#include <exception>
#include <thread>

#include "link/SerialPort.h"
#include "protocol/Frames.h"
#include "protocol/MeterExchange.h"
#include "protocol/StepCatalogue.h"

namespace trv4::cli {
namespace {

constexpr std::uint32_t kLineSpeed = 19200;
constexpr std::int32_t kIntervalTimeoutMs = 100;

int TimeoutOf(std::uint32_t step) {
    const auto info = FindStep(step);
    return info ? info->timeoutMs : 300;
}

void Send(SerialPort& port, const std::string& bytes) {
    port.Write(reinterpret_cast<const std::uint8_t*>(bytes.data()),
               static_cast<std::int32_t>(bytes.size()));
}

// An identification in the manner of IEC 62056-21 starts with '/'; our own sign-on coming
// back (a loop-back cable) is none.
std::string IdentificationIn(const std::string& reply) {
    if (reply.empty() || reply.front() != '/' || reply.starts_with("/?!")) return {};
    std::string text = reply;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return FrameToText(text);
}

PortProbe Probe(const std::string& name) {
    PortProbe probe{name, std::nullopt, {}};
    MeterExchange exchange;  // each port its own; only its break sequence and buffer are used
    SerialPort port(exchange.Received);
    port.PortName = name;
    port.Line.BaudRate = kLineSpeed;
    port.ReadIntervalTimeout = kIntervalTimeoutMs;
    port.Open();
    if (!port.Connected()) {
        probe.openError = port.OpenError().value_or(PortOpenError{});
        return probe;
    }

    port.Write(WakeUpBuffer.data(), static_cast<std::int32_t>(WakeUpBuffer.size()));
    port.ReplyEvent.WaitFor(TimeoutOf(1));
    Send(port, "/?!\r\n");
    if (port.ReplyEvent.WaitFor(TimeoutOf(2)))
        probe.identification = IdentificationIn(exchange.Received.Text());

    // The break as the program always sends it (the port has no log, so nothing is logged).
    exchange.SendBreak(port);
    return probe;
}

}  // namespace

std::vector<PortProbe> ProbePorts(const std::vector<std::string>& ports) {
    std::vector<PortProbe> probes(ports.size());
    std::vector<std::thread> threads;
    threads.reserve(ports.size());
    for (std::size_t i = 0; i < ports.size(); ++i) {
        threads.emplace_back([&probes, &ports, i] {
            try {
                probes[i] = Probe(ports[i]);
            } catch (const std::exception& error) {
                probes[i] = {
                    ports[i], PortOpenError{PortOpenErrorKind::Other, error.what(), {}}, {}};
            }
        });
    }
    for (auto& thread : threads) thread.join();
    return probes;
}

}  // namespace trv4::cli
