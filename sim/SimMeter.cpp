#include "sim/SimMeter.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <random>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "protocol/Settings.h"
#include "sim/CallInDial.h"
#include "sim/MeterLogic.h"
#include "sim/ReplySchedule.h"

namespace trv4::sim {

namespace {

using std::chrono::milliseconds;

std::string LocalClockText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d,%H:%M:%S", &local);
    return text;
}

std::string LocalHourText() {
    std::string text = LocalClockText();
    return text.replace(14, 5, "00:00");
}

[[noreturn]] void ThrowErrno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

void SetNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) ThrowErrno("fcntl");
}

// Fixed values of the R1 addresses; the volumes agree with the newest hourly record.
void DefaultValues(MeterLogic& logic, std::uint32_t seed) {
    std::mt19937 engine(seed ^ 0x5EED5EEDu);
    auto pick = [&engine](int low, int high) {
        return low + static_cast<int>(engine() % static_cast<std::uint32_t>(high - low + 1));
    };
    auto fixed2 = [](int hundredths) {
        const char* sign = hundredths < 0 ? "-" : "";
        const int magnitude = hundredths < 0 ? -hundredths : hundredths;
        std::string fraction = std::to_string(magnitude % 100);
        if (fraction.size() < 2) fraction.insert(0, "0");
        return sign + std::to_string(magnitude / 100) + "." + fraction;
    };
    std::string work = "0012345.678";
    std::string standard = "0013579.024";
    if (const auto& hourly = logic.Archive(0).records;
        !hourly.empty() && hourly.back().size() > 2) {
        // Zero-padded to 11 characters, as the meter's counters read.
        work = std::string(hourly.back()[1].size() < 11 ? 11 - hourly.back()[1].size() : 0, '0') +
               hourly.back()[1];
        standard =
            std::string(hourly.back()[2].size() < 11 ? 11 - hourly.back()[2].size() : 0, '0') +
            hourly.back()[2];
    }
    logic.SetValue("2:190.0", {"1.27"});
    logic.SetValue("2:177.0", {fixed2(pick(10150, 35000))});
    logic.SetValue("2:178.0", {fixed2(pick(-2500, 3500))});
    logic.SetValue("2:179.0", {fixed2(pick(20, 1200))});
    logic.SetValue("2:173.0", {"1", "m3", work});
    logic.SetValue("2:17A.0", {standard});
    logic.SetValue("2:171.0", {fixed2(pick(0, 500))});
    logic.SetValue("2:172.0", {fixed2(pick(0, 500))});
    logic.SetValue("2:171.1", {"0.00"});
    logic.SetValue("2:172.1", {"0.00"});
    logic.SetValue("1:180.0", {std::to_string(pick(10000000, 99999999))});
}

std::array<ArchiveData, 4> Generated(const MeterConfig& config) {
    const std::string newest = config.archiveEnd.empty() ? LocalHourText() : config.archiveEnd;
    std::array<ArchiveData, 4> archives;
    for (int n = 0; n < 4; ++n) {
        archives[static_cast<std::size_t>(n)] =
            GenerateArchive(n, config.recordCounts[static_cast<std::size_t>(n)], config.seed,
                            config.abnormalShare, newest);
    }
    return archives;
}

}  // namespace

struct SimMeter::Impl {
    explicit Impl(MeterConfig cfg)
        : config(std::move(cfg)),
          logic(config.p0Operand.empty() ? ExpectedP0Operand() : config.p0Operand,
                config.acceptedCodes.empty() ? std::vector<std::string>{DefaultAccessCode()}
                                             : config.acceptedCodes,
                Generated(config)),
          line(LinePace{config.lineSpeed, config.replyDelayMs,
                        config.transport == Transport::Rfc2217, config.seed, config.segmentBytes}) {
        logic.clockText = LocalClockText;
        logic.addRecord = [this](int archive) { Add(archive, 1); };
        DefaultValues(logic, config.seed);
        if (!config.lostHourlyRecord.empty()) logic.LoseRecord(0, config.lostHourlyRecord);
    }

    void Open();
    void OpenPty();
    void Listen();
    void Accept();
    void Dial(SteadyClock::time_point now);
    void KeepAlive(SteadyClock::time_point now);
    void EndConnection();
    void Run();
    void Handle(const MeterRequest& request, SteadyClock::time_point now);
    void Flush(SteadyClock::time_point now);
    void ReadMaster(SteadyClock::time_point now);
    void DoVanish();
    void DropPendingOutput();
    bool WriteSome(std::string& bytes);
    void EndBurst();
    bool Networked() const { return config.transport != Transport::Pty; }
    bool CallsIn() const { return config.transport == Transport::CallIn; }
    int PollTimeoutMs(SteadyClock::time_point now) const;
    void Wake() const {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write(wakeWrite, &byte, 1);
    }

    // One hourly record, and the daily or monthly record its hour starts.
    void Grow();
    std::size_t Add(int archive, std::size_t count);

    MeterConfig config;
    SteadyClock::time_point nextGrowth{};
    mutable std::mutex mutex;
    std::condition_variable vanishedCv;
    MeterLogic logic;
    ReplySchedule line;
    bool writeBlocked = false;
    bool frontPartial = false;         // the first chunk is partly written
    std::string controlOut;            // Telnet answers, sent between whole chunks
    std::string saying;                // of the reply going out, the chunks that went
    std::vector<std::string> said;     // every reply (or part) that went out, in order
    std::condition_variable advanced;  // after each turn of the meter's loop

    std::string path;
    int master = -1;  // the pty's master side, or the accepted connection
    int slave = -1;   // held open so the master never sees the last close of the program
    int listener = -1;
    int connections = 0;
    int connectionsEnded = 0;
    SteadyClock::time_point nextDial{};     // CallIn: when to call while not connected
    SteadyClock::time_point lastTraffic{};  // CallIn: last byte either way
    Rfc2217Server telnetServer;
    int wakeRead = -1;
    int wakeWrite = -1;
    bool stopping = false;
    bool vanishRequested = false;
    bool hangUpRequested = false;
    bool vanished = false;
    std::thread thread;
};

void SimMeter::Impl::Open() {
    if (CallsIn()) {
        path = "call-in to " + config.callInTarget + " as " + config.callInId;
    } else if (Networked()) {
        Listen();
    } else {
        OpenPty();
    }

    int fds[2];
    if (::pipe(fds) != 0) ThrowErrno("pipe");
    wakeRead = fds[0];
    wakeWrite = fds[1];
    for (int fd : fds) {
        SetNonBlocking(fd);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
}

void SimMeter::Impl::OpenPty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) ThrowErrno("posix_openpt");
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0) ThrowErrno("grantpt/unlockpt");
    char name[128];
    if (::ptsname_r(master, name, sizeof name) != 0) ThrowErrno("ptsname_r");
    path = name;
    slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) ThrowErrno("open pty slave");
    // Raw line: no echo, no CR/LF translation, control bytes such as ETX pass as data.
    termios tio{};
    if (::tcgetattr(slave, &tio) != 0) ThrowErrno("tcgetattr");
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B19200);
    ::cfsetospeed(&tio, B19200);
    if (::tcsetattr(slave, TCSANOW, &tio) != 0) ThrowErrno("tcsetattr");
    SetNonBlocking(master);
}

// Loopback only: the meter is never reachable from another machine.
void SimMeter::Impl::Listen() {
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0) ThrowErrno("socket");
    ::fcntl(listener, F_SETFD, FD_CLOEXEC);
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(config.tcpPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        ThrowErrno("bind");
    if (::listen(listener, 4) != 0) ThrowErrno("listen");
    socklen_t length = sizeof address;
    if (::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        ThrowErrno("getsockname");
    SetNonBlocking(listener);
    path = std::string(config.transport == Transport::Rfc2217 ? "rfc2217" : "tcp") +
           "://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

void SimMeter::Impl::Accept() {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) return;  // the client gave up meanwhile
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    SetNonBlocking(fd);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    master = fd;
    ++connections;
    telnetServer = Rfc2217Server();
}

// A modem calls until the server takes the call, then says who it is.
void SimMeter::Impl::Dial(SteadyClock::time_point now) {
    std::string ignored;
    const int fd =
        DialCallIn(config.callInTarget, config.callInSource, config.callInTls.get(), ignored);
    if (fd < 0) {
        nextDial = now + config.redialAfter;
        return;
    }
    master = fd;
    ++connections;
    controlOut = config.callInId + "\r\n";
    lastTraffic = now;
}

void SimMeter::Impl::KeepAlive(SteadyClock::time_point now) {
    if (master < 0 || config.keepAliveEvery.count() <= 0 || !line.Empty() || !controlOut.empty())
        return;
    if (now - lastTraffic < config.keepAliveEvery) return;
    controlOut = std::string(kCallInKeepAlive);
    lastTraffic = now;
}

// The client went away: whatever the meter was still saying is lost with the connection; the
// meter itself goes on, and the next client is taken (a modem calls again after a while).
void SimMeter::Impl::EndConnection() {
    if (master >= 0) ++connectionsEnded;
    EndBurst();
    if (CallsIn()) nextDial = SteadyClock::now() + config.redialAfter;
    CloseFd(master);
    line.Clear();
    controlOut.clear();
    writeBlocked = false;
    frontPartial = false;
}

int SimMeter::Impl::PollTimeoutMs(SteadyClock::time_point now) const {
    // What the meter's side says of its own (Telnet answers, a modem's identifier) goes at once.
    if (master >= 0 && !controlOut.empty() && !writeBlocked) return 0;
    std::optional<SteadyClock::time_point> due = logic.Deadline();
    // A blocked write waits for POLLOUT rather than for the clock.
    const auto next = line.NextDue();
    if (next && !writeBlocked && (!due || *next < *due)) due = next;
    if (config.growEvery.count() > 0 && (!due || nextGrowth < *due)) due = nextGrowth;
    if (CallsIn()) {
        const auto call = master < 0 ? nextDial : lastTraffic + config.keepAliveEvery;
        if ((master < 0 || config.keepAliveEvery.count() > 0) && (!due || call < *due)) due = call;
    }
    if (!due) return -1;
    if (*due <= now) return 0;
    const auto wait = std::chrono::ceil<milliseconds>(*due - now).count();
    return static_cast<int>(std::min<long long>(wait, 60'000));
}

std::size_t SimMeter::Impl::Add(int archive, std::size_t count) {
    ArchiveData& data = logic.Archive(archive);
    const std::string newest = config.archiveEnd.empty() ? LocalHourText() : config.archiveEnd;
    for (std::size_t i = 0; i < count; ++i)
        data.records.push_back(
            NextRecord(archive, data, config.seed, config.abnormalShare, newest));
    return data.records.size();
}

void SimMeter::Impl::Grow() {
    Add(0, 1);
    const auto& hourly = logic.Archive(0).records.back();
    if (hourly.size() <= 6) return;
    // "YYYY-MM-DD,00:00:00" starts a day; "YYYY-MM-01,00:00:00" a month.
    const std::string& stamp = hourly[6];
    if (stamp.size() < 19 || stamp.compare(11, 8, "00:00:00") != 0) return;
    Add(1, 1);
    if (stamp.compare(8, 2, "01") == 0) Add(2, 1);
}

void SimMeter::Impl::Run() {
    std::unique_lock lock(mutex);
    nextGrowth = SteadyClock::now() + config.growEvery;
    while (!stopping) {
        if (CallsIn() && master < 0 && !vanished && SteadyClock::now() >= nextDial)
            Dial(SteadyClock::now());
        const int timeout = PollTimeoutMs(SteadyClock::now());
        pollfd fds[2] = {{wakeRead, POLLIN, 0}, {master, POLLIN, 0}};
        if (writeBlocked) fds[1].events |= POLLOUT;
        const bool accepting = master < 0 && listener >= 0;
        if (accepting) fds[1] = {listener, POLLIN, 0};
        const int watched = fds[1].fd;
        const nfds_t count = watched >= 0 ? 2 : 1;
        lock.unlock();
        const int ready = ::poll(fds, count, timeout);
        lock.lock();
        if (ready < 0 && errno != EINTR) break;
        char drain[64];
        while (::read(wakeRead, drain, sizeof drain) > 0) {
        }
        if (stopping) break;
        if (vanishRequested && !vanished) DoVanish();
        if (hangUpRequested) {
            hangUpRequested = false;
            if (master >= 0) EndConnection();
        }
        const auto now = SteadyClock::now();
        if (accepting && count == 2 && watched == listener) {
            if (fds[1].revents & POLLIN) Accept();
        } else if (master >= 0 && count == 2 && watched == master) {
            if (fds[1].revents & (POLLERR | POLLNVAL | POLLHUP) && !(fds[1].revents & POLLIN)) {
                if (Networked()) {
                    EndConnection();
                    continue;
                }
                // Cannot happen while the meter holds its slave open; never spin on it.
                DoVanish();
                continue;
            }
            if (fds[1].revents & POLLIN) ReadMaster(now);
            if (fds[1].revents & POLLOUT) writeBlocked = false;
        }
        for (const auto& request : logic.Expire(now)) Handle(request, now);
        if (config.growEvery.count() > 0 && now >= nextGrowth) {
            Grow();
            nextGrowth += config.growEvery;
        }
        if (CallsIn()) KeepAlive(SteadyClock::now());
        Flush(SteadyClock::now());
        advanced.notify_all();
    }
    advanced.notify_all();
}

void SimMeter::Impl::ReadMaster(SteadyClock::time_point now) {
    char buffer[1024];
    for (;;) {
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // A pty reads nothing more for now; a connection that reads 0 has ended.
            if (Networked() && (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)))
                EndConnection();
            return;
        }
        std::string_view bytes(buffer, static_cast<std::size_t>(got));
        lastTraffic = now;
        std::uint8_t data[sizeof buffer];
        if (config.transport == Transport::Rfc2217) {
            const std::size_t count = telnetServer.Receive(bytes, data, controlOut);
            // Until the client sets the line, the meter hears it at the wrong speed: noise.
            bytes = telnetServer.LineFitsTheMeter()
                        ? std::string_view(reinterpret_cast<const char*>(data), count)
                        : std::string_view();
        }
        const auto requests = logic.Receive(bytes, now);
        for (const auto& request : requests) Handle(request, now);
        if (master < 0) return;
    }
}

void SimMeter::Impl::Handle(const MeterRequest& request, SteadyClock::time_point now) {
    // A new sign-on restarts the meter: whatever it was still sending is dropped.
    if (request.kind == RequestKind::SignOn) DropPendingOutput();
    line.Answer(request, now);
}

// Drops what the meter has not yet said; a chunk already partly on its way goes out whole.
void SimMeter::Impl::DropPendingOutput() {
    const bool keepFront = frontPartial && !line.Empty();
    line.DropPending(keepFront);
    if (!keepFront) writeBlocked = false;
}

// Writes from the front of bytes, erasing what went. False when the line is gone.
bool SimMeter::Impl::WriteSome(std::string& bytes) {
    while (!bytes.empty()) {
        const ssize_t put = Networked() ? ::send(master, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                                        : ::write(master, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                writeBlocked = true;
                return true;
            }
            return false;
        }
        bytes.erase(0, static_cast<std::size_t>(put));
    }
    return true;
}

void SimMeter::Impl::Flush(SteadyClock::time_point now) {
    const auto lineGone = [this] {
        if (Networked()) {
            EndConnection();
        } else {
            EndBurst();
            line.Clear();  // the line is gone; nothing more can be said
        }
    };
    if (master >= 0 && !writeBlocked && !frontPartial && !controlOut.empty()) {
        if (!WriteSome(controlOut)) return lineGone();
        if (writeBlocked) return;
        lastTraffic = now;
    }
    while (master >= 0 && !writeBlocked && controlOut.empty() && !line.Empty() &&
           line.Front().due <= now) {
        LineChunk& chunk = line.Front();
        if (!WriteSome(chunk.bytes)) return lineGone();
        if (writeBlocked) {
            frontPartial = true;
            return;
        }
        frontPartial = false;
        lastTraffic = now;
        saying += chunk.said;
        if (chunk.endsBurst) EndBurst();
        const bool vanish = chunk.vanishAfter;
        line.PopFront();
        if (vanish) DoVanish();
    }
}

// A reply cut short by the line going counts with what of it went.
void SimMeter::Impl::EndBurst() {
    if (saying.empty()) return;
    said.push_back(std::move(saying));
    saying.clear();
}

void SimMeter::Impl::DoVanish() {
    EndBurst();
    CloseFd(master);
    CloseFd(slave);
    CloseFd(listener);
    line.Clear();
    controlOut.clear();
    writeBlocked = false;
    frontPartial = false;
    vanished = true;
    vanishedCv.notify_all();
}

SimMeter::SimMeter(MeterConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {
    try {
        impl_->Open();
    } catch (...) {
        CloseFd(impl_->master);
        CloseFd(impl_->slave);
        CloseFd(impl_->listener);
        CloseFd(impl_->wakeRead);
        CloseFd(impl_->wakeWrite);
        throw;
    }
    impl_->thread = std::thread([this] { impl_->Run(); });
}

SimMeter::~SimMeter() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->Wake();
    impl_->thread.join();
    CloseFd(impl_->master);
    CloseFd(impl_->slave);
    CloseFd(impl_->listener);
    CloseFd(impl_->wakeRead);
    CloseFd(impl_->wakeWrite);
}

const std::string& SimMeter::DevicePath() const {
    return impl_->path;
}

void SimMeter::SetArchive(int archive, ArchiveData data) {
    if (archive < 0 || archive > 3) throw std::out_of_range("archive number must be 0..3");
    std::lock_guard lock(impl_->mutex);
    impl_->logic.Archive(archive) = std::move(data);
}

std::size_t SimMeter::AddRecords(int archive, std::size_t count) {
    if (archive < 0 || archive > 3) throw std::out_of_range("archive number must be 0..3");
    std::lock_guard lock(impl_->mutex);
    return impl_->Add(archive, count);
}

void SimMeter::MakeEndless(int archive) {
    if (archive < 0 || archive > 3) throw std::out_of_range("archive number must be 0..3");
    std::lock_guard lock(impl_->mutex);
    impl_->logic.MakeEndless(archive);
}

ArchiveData SimMeter::ArchiveCopy(int archive) const {
    if (archive < 0 || archive > 3) throw std::out_of_range("archive number must be 0..3");
    std::lock_guard lock(impl_->mutex);
    return impl_->logic.Archive(archive);
}

const ArchiveData& SimMeter::Archive(int archive) const {
    if (archive < 0 || archive > 3) throw std::out_of_range("archive number must be 0..3");
    std::lock_guard lock(impl_->mutex);
    return impl_->logic.Archive(archive);
}

void SimMeter::SetValue(const std::string& address, std::vector<std::string> fields) {
    std::lock_guard lock(impl_->mutex);
    impl_->logic.SetValue(address, std::move(fields));
}

void SimMeter::SetReply(const std::string& match, std::string replyBytes, int times) {
    std::lock_guard lock(impl_->mutex);
    impl_->line.SetReply(match, std::move(replyBytes), times);
}

void SimMeter::InjectFault(Fault fault) {
    std::lock_guard lock(impl_->mutex);
    impl_->line.InjectFault(std::move(fault));
}

void SimMeter::ClearFaults() {
    std::lock_guard lock(impl_->mutex);
    impl_->line.ClearFaults();
}

void SimMeter::Vanish() {
    std::unique_lock lock(impl_->mutex);
    if (impl_->vanished) return;
    impl_->vanishRequested = true;
    impl_->Wake();
    impl_->vanishedCv.wait(lock, [this] { return impl_->vanished || impl_->stopping; });
}

void SimMeter::HangUp() {
    std::lock_guard lock(impl_->mutex);
    impl_->hangUpRequested = true;
    impl_->Wake();
}

bool SimMeter::Vanished() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->vanished;
}

std::vector<std::string> SimMeter::Requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->logic.Requests();
}

int SimMeter::BreaksSeen() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->logic.BreaksSeen();
}

int SimMeter::WakeUpsSeen() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->logic.WakeUpsSeen();
}

int SimMeter::SignOnsSeen() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->logic.SignOnsSeen();
}

std::vector<std::string> SimMeter::CodesSeen() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->logic.CodesSeen();
}

void SimMeter::ClearRecord() {
    std::lock_guard lock(impl_->mutex);
    impl_->logic.ClearRecord();
    impl_->said.clear();
}

std::vector<std::string> SimMeter::Said() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->said;
}

bool SimMeter::WaitUntilAnswered(std::size_t requests, std::chrono::milliseconds limit) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->advanced.wait_for(lock, limit, [this, requests] {
        const Impl& meter = *impl_;
        return meter.stopping || (meter.logic.Requests().size() >= requests && meter.line.Empty() &&
                                  meter.saying.empty());
    });
}

int SimMeter::ConnectionsAccepted() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->connections;
}

int SimMeter::ConnectionsEnded() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->connectionsEnded;
}

Rfc2217Record SimMeter::Rfc2217Seen() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->telnetServer.Record();
}

}  // namespace trv4::sim
