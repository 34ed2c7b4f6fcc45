// Serial device on a POSIX tty (termios), all waiting in poll on a steady clock.

#include "link/serial/SerialDevicePosix.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "link/ReadClock.h"
#include "link/ReceiveLoop.h"

namespace trv4 {

namespace {

using Clock = std::chrono::steady_clock;

#ifdef CRTSCTS
constexpr tcflag_t kHardwareFlow = CRTSCTS;
#else
// Zero marks a platform without this flag: MakeTermios then refuses hardware flow control, and
// using it in a mask changes nothing.
constexpr tcflag_t kHardwareFlow = 0;
#endif
#ifdef CMSPAR
constexpr tcflag_t kStickParity = CMSPAR;
#else
constexpr tcflag_t kStickParity = 0;
#endif

// Pairs a line speed with its termios constant, which need not have the same numeric value.
struct SpeedCode {
    std::uint32_t BitsPerSecond;
    speed_t Code;
};

// Speeds above 38400 are extensions to POSIX, so each is listed only where the platform defines
// it. B0 is left out because it means "hang up", not a speed.
constexpr SpeedCode kSpeeds[] = {
    {50, B50},           {75, B75},     {110, B110},   {134, B134},     {150, B150},
    {200, B200},         {300, B300},   {600, B600},   {1200, B1200},   {1800, B1800},
    {2400, B2400},       {4800, B4800}, {9600, B9600}, {19200, B19200}, {38400, B38400},
#ifdef B57600
    {57600, B57600},
#endif
#ifdef B115200
    {115200, B115200},
#endif
#ifdef B230400
    {230400, B230400},
#endif
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B500000
    {500000, B500000},
#endif
#ifdef B576000
    {576000, B576000},
#endif
#ifdef B921600
    {921600, B921600},
#endif
#ifdef B1000000
    {1000000, B1000000},
#endif
#ifdef B1152000
    {1152000, B1152000},
#endif
#ifdef B1500000
    {1500000, B1500000},
#endif
#ifdef B2000000
    {2000000, B2000000},
#endif
};

// Matches exactly and never rounds: 14400 is not in the table, so it gives nullopt and MakeTermios
// refuses it.
std::optional<speed_t> SpeedFor(std::uint32_t bitsPerSecond) {
    for (const auto& s : kSpeeds) {
        if (s.BitsPerSecond == bitsPerSecond) return s.Code;
    }
    return std::nullopt;
}

std::string Reason(int err) {
    return std::generic_category().message(err);
}

// Reads both flag words first and adds one bit to each, so flags already set on the descriptor
// survive.
bool SetNonBlockingCloexec(int fd) {
    const int fl = fcntl(fd, F_GETFL);
    const int fd_fl = fcntl(fd, F_GETFD);
    return fl >= 0 && fd_fl >= 0 && fcntl(fd, F_SETFL, fl | O_NONBLOCK) == 0 &&
           fcntl(fd, F_SETFD, fd_fl | FD_CLOEXEC) == 0;
}

}  // namespace

bool MakeTermios(const LineSettings& settings, termios& tio, std::string& error) {
    const auto speed = SpeedFor(settings.BaudRate);
    if (!speed) {
        error = "unsupported line speed " + std::to_string(settings.BaudRate) + " bit/s";
        return false;
    }
    if (settings.DataBits < 5 || settings.DataBits > 8) {
        error = "unsupported number of data bits " + std::to_string(settings.DataBits);
        return false;
    }
    constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    const tcflag_t size = kSizes[settings.DataBits - 5];

    const bool stick = settings.Parity == LineParity::Mark || settings.Parity == LineParity::Space;
    if (settings.Parity > LineParity::Space || (stick && kStickParity == 0)) {
        error = "unsupported parity " + std::to_string(static_cast<int>(settings.Parity));
        return false;
    }
    // Mark and space are odd and even with "stick" parity, where the platform has it.
    tcflag_t parity = 0;
    switch (settings.Parity) {
        case LineParity::None:
            break;
        case LineParity::Odd:
            parity = PARENB | PARODD;
            break;
        case LineParity::Even:
            parity = PARENB;
            break;
        case LineParity::Mark:
            parity = PARENB | PARODD | kStickParity;
            break;
        case LineParity::Space:
            parity = PARENB | kStickParity;
            break;
    }
    if (settings.StopBits != LineStopBits::One && settings.StopBits != LineStopBits::Two) {
        error =
            settings.StopBits == LineStopBits::OneAndAHalf
                ? std::string("one and a half stop bits are not supported")
                : "unsupported stop bits " + std::to_string(static_cast<int>(settings.StopBits));
        return false;
    }

    if (settings.Flow > FlowControl::XonXoff) {
        error = "unsupported flow control " + std::to_string(static_cast<int>(settings.Flow));
        return false;
    }
    const bool hardwareFlow = settings.Flow == FlowControl::RtsCts;
    if (hardwareFlow && kHardwareFlow == 0) {
        error = "hardware flow control is not supported";
        return false;
    }

    cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | kHardwareFlow | kStickParity);
    tio.c_cflag |= CLOCAL | CREAD | size | parity;
    if (settings.StopBits == LineStopBits::Two) tio.c_cflag |= CSTOPB;
    if (hardwareFlow) tio.c_cflag |= kHardwareFlow;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
    if (settings.Flow == FlowControl::XonXoff) tio.c_iflag |= IXON | IXOFF;
    if (parity != 0) tio.c_iflag |= INPCK;
    // Reads never block in the driver; the read loop does all waiting in poll.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, *speed);
    cfsetospeed(&tio, *speed);
    return true;
}

namespace {

class PosixSerialDevice final : public SerialDevice {
public:
    PosixSerialDevice(int fd, int wakeRead, int wakeWrite)
        : fd_(fd), wakeRead_(wakeRead), wakeWrite_(wakeWrite) {}

    ~PosixSerialDevice() override {
        // Exclusivity stays with the tty, not the descriptor: clear it so the next open
        // succeeds even while another process holds the tty.
        ioctl(fd_, TIOCNXCL);
        close(fd_);  // not retried on EINTR: the descriptor is gone either way
        close(wakeRead_);
        close(wakeWrite_);
    }

    bool Configure(const LineSettings& settings, std::string& error) override;
    void Purge() override { tcflush(fd_, TCIOFLUSH); }
    ReadResult Read(std::uint8_t* buffer, std::size_t size, const ReadTimeouts& timeouts) override;
    void CancelRead() override {
        const char one = 1;
        // The byte is never drained, so every later poll sees the cancel as well.
        while (write(wakeWrite_, &one, 1) < 0 && errno == EINTR) {
        }
    }
    bool Write(const std::uint8_t* data, std::size_t count, int timeoutMs) override;
    bool SetDtr(bool on) override;

private:
    bool RaiseModemLines(const LineSettings& settings, std::string& error);

    int fd_;
    int wakeRead_;
    int wakeWrite_;
    std::optional<termios> beforeDrop_;  // the line settings while DTR is dropped
};

bool PosixSerialDevice::Configure(const LineSettings& settings, std::string& error) {
    termios tio{};
    if (tcgetattr(fd_, &tio) != 0) {
        error = "cannot read the line settings: " + Reason(errno);
        return false;
    }
    if (!MakeTermios(settings, tio, error)) return false;

    int rc;
    while ((rc = tcsetattr(fd_, TCSANOW, &tio)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        error = "line settings rejected: " + Reason(errno);
        return false;
    }
    // tcsetattr succeeds when any part was applied; check that all of it was.
    termios applied{};
    const tcflag_t checked = CSIZE | PARENB | PARODD | CSTOPB | kStickParity;
    if (tcgetattr(fd_, &applied) != 0 || cfgetospeed(&applied) != cfgetospeed(&tio) ||
        (applied.c_cflag & checked) != (tio.c_cflag & checked)) {
        error = "the device did not take the line settings";
        return false;
    }
    return RaiseModemLines(settings, error);
}

bool PosixSerialDevice::RaiseModemLines(const LineSettings& settings, std::string& error) {
    // With RTS/CTS flow the driver drives RTS.
    int on = TIOCM_DTR;
    if (settings.Flow != FlowControl::RtsCts) on |= TIOCM_RTS;
    // A pseudo-terminal has no modem lines; that is not an error.
    if (ioctl(fd_, TIOCMBIS, &on) != 0 && errno != ENOTTY && errno != EINVAL) {
        error = "cannot set the DTR and RTS lines: " + Reason(errno);
        return false;
    }
    return true;
}

bool PosixSerialDevice::SetDtr(bool on) {
    const auto apply = [this](const termios& tio) {
        int rc;
        while ((rc = tcsetattr(fd_, TCSANOW, &tio)) != 0 && errno == EINTR) {
        }
        return rc == 0;
    };
    // Speed B0 drops DTR on a real port (and is what the other side of a pseudo-terminal can
    // see); TIOCMBIC says it outright where the driver has modem lines.
    int dtr = TIOCM_DTR;
    if (!on) {
        termios tio{};
        if (beforeDrop_ || tcgetattr(fd_, &tio) != 0) return false;
        termios dropped = tio;
        cfsetispeed(&dropped, B0);
        cfsetospeed(&dropped, B0);
        if (!apply(dropped)) return false;
        beforeDrop_ = tio;
        ioctl(fd_, TIOCMBIC, &dtr);
        return true;
    }
    if (!beforeDrop_) return true;
    const bool restored = apply(*beforeDrop_);
    beforeDrop_.reset();
    ioctl(fd_, TIOCMBIS, &dtr);
    return restored;
}

ReadResult PosixSerialDevice::Read(std::uint8_t* buffer, std::size_t size,
                                   const ReadTimeouts& timeouts) {
    // Makes one wait and at most one read, and reports the outcome; RunReceiveLoop calls it for
    // the whole reply. A negative waitMs makes poll wait without limit. An empty Arrival means
    // nothing was learned from this try.
    auto take = [this](std::uint8_t* at, std::size_t room, int waitMs) -> Arrival {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        const int ready = poll(fds, 2, waitMs);
        if (ready < 0) {
            if (errno == EINTR) return {};  // the wait is recomputed from the clock
            return {Arrival::Kind::Gone};   // a wait that fails once would fail on every try
        }
        if (ready == 0) return {Arrival::Kind::Silence};  // or the total limit ran out
        // Tested before the tty, so a cancel wins even when bytes are waiting; those bytes stay in
        // the driver.
        if (fds[1].revents != 0) return {Arrival::Kind::Cancelled};
        const short events = fds[0].revents;
        if ((events & POLLNVAL) != 0) return {Arrival::Kind::Gone};
        // Tested before hang-up, since poll can report both at once and the bytes that came before
        // the hang-up can still be read.
        if ((events & POLLIN) != 0) {
            const ssize_t n = read(fd_, at, room);
            if (n > 0) return {Arrival::Kind::Bytes, static_cast<std::size_t>(n)};
            // Readiness may be out of date by the time of the read; this is no failure of the
            // device.
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) return {};
            return {Arrival::Kind::Gone};  // end of file after "readable", EIO: unplugged
        }
        if ((events & (POLLHUP | POLLERR)) != 0) return {Arrival::Kind::Gone};
        return {};
    };
    return RunReceiveLoop(buffer, size, timeouts, take).Result;
}

// Returns true once the driver has accepted all bytes, which may be before they are on the wire.
// The time-out covers the whole request, not each part, and a negative one counts as zero. Even
// then the first write is tried, and a count of zero succeeds at once.
bool PosixSerialDevice::Write(const std::uint8_t* data, std::size_t count, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    std::size_t written = 0;
    while (written < count) {
        const ssize_t n = write(fd_, data + written, count - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return false;

        // The driver's buffer is full: wait until it has room, but only for what is left until the
        // shared deadline.
        pollfd fd{fd_, POLLOUT, 0};
        const int ready = poll(&fd, 1, ReadClock::MsUntil(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return false;
        if (ready == 0) {
            tcflush(fd_, TCOFLUSH);  // a late rest of the request would only confuse the meter
            return false;
        }
        // poll reports these states without being asked, and they end the write even if room is
        // reported too.
        if ((fd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return false;
    }
    return true;
}

}  // namespace

namespace {

// Name of the group that owns path; empty when it cannot be found out.
std::string OwningGroup(const std::string& path) {
    struct stat st {};
    // stat needs no right to the device itself, only to the folders above it, so it can work after
    // an open was refused.
    if (stat(path.c_str(), &st) != 0) return {};
    std::vector<char> buffer(4096);
    group entry{};
    group* found = nullptr;
    // ERANGE means the buffer is too small. It doubles from 4096 bytes up to 1 MiB, so there are
    // at most eight doublings and nine tries.
    while (getgrgid_r(st.st_gid, &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    // A group number without an entry leaves found null, without an error. The name lies in
    // buffer, so it must be copied before returning.
    return found != nullptr ? std::string(found->gr_name) : std::string();
}

}  // namespace

// Takes the code as an argument, not from errno, so the calls made here cannot disturb it and
// callers can pass a code of their own: OpenSerialDevice gives ENOENT for an empty path and ENOTTY
// for a file that is no terminal.
PortOpenError ClassifyOpenError(int err, const std::string& path) {
    PortOpenError error;
    error.Reason = Reason(err);
    switch (err) {
        case ENOENT:
        case ENOTDIR:
        case ENODEV:
        case ENXIO:
        case EIO:  // a ttyS name with no UART behind it
            error.Kind = PortOpenErrorKind::NoDevice;
            break;
        case EACCES:
        case EPERM:
            error.Kind = PortOpenErrorKind::NoPermission;
            error.Group = OwningGroup(path);
            break;
        case EBUSY:  // another open holds it exclusively (TIOCEXCL)
            error.Kind = PortOpenErrorKind::Busy;
            break;
        case ENOTTY:
        case EISDIR:
            error.Kind = PortOpenErrorKind::NotSerialDevice;
            break;
        default:
            error.Kind = PortOpenErrorKind::Other;
            break;
    }
    return error;
}

// Claims resources in the order tty, exclusive use, wake pipe; each failure gives back what was
// claimed so far and returns null with error filled in.
std::unique_ptr<SerialDevice> OpenSerialDevice(const std::string& path, PortOpenError& error) {
    if (path.empty()) {
        error = ClassifyOpenError(ENOENT, path);
        return nullptr;
    }
    int fd;
    // O_NONBLOCK keeps open from waiting for a carrier signal, and O_NOCTTY keeps the port from
    // becoming the process's controlling terminal.
    while ((fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK)) < 0 &&
           errno == EINTR) {
    }
    if (fd < 0) {
        error = ClassifyOpenError(errno, path);
        return nullptr;
    }
    // Anything else (a plain file, a pipe) would take the requests as data.
    if (!isatty(fd)) {
        close(fd);
        error = ClassifyOpenError(ENOTTY, path);
        return nullptr;
    }
    if (ioctl(fd, TIOCEXCL) != 0) {
        // Must come before close, which may overwrite errno.
        error = ClassifyOpenError(errno, path);
        close(fd);
        return nullptr;
    }
    int wake[2];
    if (pipe(wake) != 0) {
        error = ClassifyOpenError(errno, path);
        ioctl(fd, TIOCNXCL);
        close(fd);
        return nullptr;
    }
    // CancelRead relies on the non-blocking write end; close-on-exec keeps the pipe out of
    // programs started later.
    if (!SetNonBlockingCloexec(wake[0]) || !SetNonBlockingCloexec(wake[1])) {
        error = ClassifyOpenError(errno, path);
        close(wake[0]);
        close(wake[1]);
        ioctl(fd, TIOCNXCL);
        close(fd);
        return nullptr;
    }
    // From here on the device object owns all three descriptors.
    return std::make_unique<PosixSerialDevice>(fd, wake[0], wake[1]);
}

void NameCurrentThread(const char* name) {
#ifdef __APPLE__
    pthread_setname_np(name);
#else
    // Linux takes at most 15 characters; a longer name is refused and the thread keeps its old
    // one, as the result is not checked.
    pthread_setname_np(pthread_self(), name);
#endif
}

}  // namespace trv4
