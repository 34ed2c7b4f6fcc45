// Serial device on a Windows COM port: overlapped I/O, one OVERLAPPED and event per direction.

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <string>

#include "link/ReceiveLoop.h"
#include "link/SerialDevice.h"
#include "link/serial/DevicePath.h"
#include "platform/WindowsText.h"

namespace trv4 {

namespace {

using Clock = std::chrono::steady_clock;

constexpr DWORD kWaitForever = INFINITE;

// A read that ends because its time-out ran out, reported by some drivers as an error.
bool IsTimeout(DWORD code) {
    return code == ERROR_TIMEOUT || code == ERROR_SEM_TIMEOUT || code == WAIT_TIMEOUT ||
           code == ERROR_COUNTER_TIMEOUT;
}

bool SameTimeouts(const COMMTIMEOUTS& a, const COMMTIMEOUTS& b) {
    return a.ReadIntervalTimeout == b.ReadIntervalTimeout &&
           a.ReadTotalTimeoutMultiplier == b.ReadTotalTimeoutMultiplier &&
           a.ReadTotalTimeoutConstant == b.ReadTotalTimeoutConstant &&
           a.WriteTotalTimeoutMultiplier == b.WriteTotalTimeoutMultiplier &&
           a.WriteTotalTimeoutConstant == b.WriteTotalTimeoutConstant;
}

// The settings over what the device reported: binary mode, DTR on, RTS on or driven by the
// RTS/CTS flow control; no DSR flow or sensitivity, no error or null characters, no abort on an
// error. Parity, when there is one, is also checked on input.
bool FillDcb(const LineSettings& settings, DCB& dcb, std::string& error) {
    if (settings.Parity > LineParity::Space) {
        error = "unsupported parity " + std::to_string(static_cast<int>(settings.Parity));
        return false;
    }
    if (settings.StopBits > LineStopBits::Two) {
        error = "unsupported stop bits " + std::to_string(static_cast<int>(settings.StopBits));
        return false;
    }
    if (settings.Flow > FlowControl::XonXoff) {
        error = "unsupported flow control " + std::to_string(static_cast<int>(settings.Flow));
        return false;
    }
    constexpr BYTE kParities[] = {NOPARITY, ODDPARITY, EVENPARITY, MARKPARITY, SPACEPARITY};
    constexpr BYTE kStopBits[] = {ONESTOPBIT, ONE5STOPBITS, TWOSTOPBITS};
    const bool rtsCts = settings.Flow == FlowControl::RtsCts;
    const bool xonXoff = settings.Flow == FlowControl::XonXoff;
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = settings.BaudRate;
    dcb.ByteSize = settings.DataBits;
    dcb.Parity = kParities[static_cast<int>(settings.Parity)];
    dcb.StopBits = kStopBits[static_cast<int>(settings.StopBits)];
    dcb.fBinary = TRUE;
    dcb.fParity = settings.Parity != LineParity::None;
    dcb.fOutxCtsFlow = rtsCts;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = FALSE;
    dcb.fOutX = xonXoff;
    dcb.fInX = xonXoff;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = rtsCts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    dcb.fAbortOnError = FALSE;
    return true;
}

class Win32SerialDevice final : public SerialDevice {
public:
    Win32SerialDevice(HANDLE handle, HANDLE readEvent, HANDLE writeEvent, HANDLE cancelEvent)
        : handle_(handle),
          readEvent_(readEvent),
          writeEvent_(writeEvent),
          cancelEvent_(cancelEvent) {}

    ~Win32SerialDevice() override {
        // The owner has joined the receive thread, so no read is pending on this handle.
        CloseHandle(handle_);
        CloseHandle(readEvent_);
        CloseHandle(writeEvent_);
        CloseHandle(cancelEvent_);
    }

    bool Configure(const LineSettings& settings, std::string& error) override;
    // Only advice to the driver; one that keeps its own sizes is no error.
    void SetQueueSizes(std::uint32_t bytes) override { SetupComm(handle_, bytes, bytes); }
    void Purge() override { PurgeComm(handle_, PURGE_RXCLEAR | PURGE_TXCLEAR); }
    ReadResult Read(std::uint8_t* buffer, std::size_t size, const ReadTimeouts& timeouts) override;
    void CancelRead() override {
        // The event stays set, so every later read sees the cancel as well.
        SetEvent(cancelEvent_);
    }
    bool Write(const std::uint8_t* data, std::size_t count, int timeoutMs) override;
    bool SetDtr(bool on) override { return EscapeCommFunction(handle_, on ? SETDTR : CLRDTR) != 0; }

private:
    enum class Chunk { Data, Cancelled, Gone };
    // One overlapped ReadFile under the given time-outs; count gets the bytes read.
    Chunk ReadChunk(std::uint8_t* buffer, DWORD size, const COMMTIMEOUTS& timeouts, DWORD& count);
    bool ApplyTimeouts(const COMMTIMEOUTS& timeouts);
    bool StillThere();

    HANDLE handle_;
    HANDLE readEvent_;
    HANDLE writeEvent_;
    HANDLE cancelEvent_;
    COMMTIMEOUTS applied_{};
    bool timeoutsKnown_ = false;
};

bool Win32SerialDevice::Configure(const LineSettings& settings, std::string& error) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(handle_, &dcb)) {
        error = "cannot read the line settings: " + WindowsErrorReason(GetLastError());
        return false;
    }
    if (!FillDcb(settings, dcb, error)) return false;
    if (!SetCommState(handle_, &dcb)) {
        error = "line settings rejected: " + WindowsErrorReason(GetLastError());
        return false;
    }
    // Each read sets the read time-outs it needs; writes are timed by Write itself.
    if (!ApplyTimeouts(COMMTIMEOUTS{0, 0, 0, 0, 0})) {
        error = "read time-outs rejected: " + WindowsErrorReason(GetLastError());
        return false;
    }
    PurgeComm(handle_, PURGE_RXCLEAR | PURGE_TXCLEAR);
    return true;
}

bool Win32SerialDevice::ApplyTimeouts(const COMMTIMEOUTS& timeouts) {
    if (timeoutsKnown_ && SameTimeouts(applied_, timeouts)) return true;
    COMMTIMEOUTS copy = timeouts;
    if (!SetCommTimeouts(handle_, &copy)) return false;
    applied_ = timeouts;
    timeoutsKnown_ = true;
    return true;
}

Win32SerialDevice::Chunk Win32SerialDevice::ReadChunk(std::uint8_t* buffer, DWORD size,
                                                      const COMMTIMEOUTS& timeouts, DWORD& count) {
    count = 0;
    if (WaitForSingleObject(cancelEvent_, 0) == WAIT_OBJECT_0) return Chunk::Cancelled;
    if (!ApplyTimeouts(timeouts)) return Chunk::Gone;

    OVERLAPPED overlapped{};
    overlapped.hEvent = readEvent_;
    ResetEvent(readEvent_);
    if (!ReadFile(handle_, buffer, size, nullptr, &overlapped)) {
        const DWORD code = GetLastError();
        if (code != ERROR_IO_PENDING) return IsTimeout(code) ? Chunk::Data : Chunk::Gone;
        const HANDLE events[2] = {readEvent_, cancelEvent_};
        const DWORD woken = WaitForMultipleObjects(2, events, FALSE, kWaitForever);
        if (woken != WAIT_OBJECT_0) {
            // Cancelled (or the wait itself failed): the read must be over before its
            // OVERLAPPED and buffer go away, so end it and wait for that.
            CancelIoEx(handle_, &overlapped);
            GetOverlappedResult(handle_, &overlapped, &count, TRUE);
            count = 0;
            return woken == WAIT_OBJECT_0 + 1 ? Chunk::Cancelled : Chunk::Gone;
        }
    }
    if (!GetOverlappedResult(handle_, &overlapped, &count, FALSE)) {
        const DWORD code = GetLastError();
        if (IsTimeout(code)) return Chunk::Data;
        count = 0;
        if (WaitForSingleObject(cancelEvent_, 0) == WAIT_OBJECT_0) return Chunk::Cancelled;
        // A USB adapter pulled out shows as ERROR_OPERATION_ABORTED, ERROR_ACCESS_DENIED or
        // ERROR_BAD_COMMAND on the next read, never as zero bytes; any other failure would
        // only come back on the next try as well. Reading on would spin.
        return Chunk::Gone;
    }
    return Chunk::Data;
}

// Two ways to read, both ended by CancelRead through CancelIoEx:
//
// The described rule alone (an interval of silence, no totals, no frame rule) is the
// driver's own: one ReadFile
// under COMMTIMEOUTS {interval, 0, 0} waits without limit for the first byte and ends after
// that much silence, or when size bytes have come. Real drivers and Wine agree on it.
//
// Anything else is enforced here on a steady clock, as the POSIX read loop does: take what
// the driver already holds (ClearCommError says how much), otherwise wait for one byte under
// a total time-out of what the rule leaves, and decide after every arrival; the frame rule
// (CompleteReply) ends the read at the last byte of a complete reply. Only the
// time-out forms that real drivers and Wine both honour are used for that: {0, 0, n} for
// "one byte within n ms" and {0, 0, 0} for "one byte, however long".
ReadResult Win32SerialDevice::Read(std::uint8_t* buffer, std::size_t size,
                                   const ReadTimeouts& timeouts) {
    ReadResult result;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, MAXDWORD));
    const bool totalLimit = timeouts.TotalMultiplierMs != 0 || timeouts.TotalConstantMs != 0;
    auto finish = [&result](Chunk chunk) {
        result.Status = chunk == Chunk::Cancelled ? ReadStatus::Cancelled : ReadStatus::Gone;
        result.Count = 0;  // an unfinished read delivers nothing
        return result;
    };
    // Empty reads that come back at once, again and again, mean a device that no longer
    // delivers (a hung-up line): asking again would only spin.
    int earlyEmpty = 0;
    auto tooManyEarlyEmpty = [&earlyEmpty](Clock::duration waited, DWORD waitMs, bool forever) {
        const bool early = forever ? waited < std::chrono::milliseconds(100)
                                   : waitMs >= 20 && waited < std::chrono::milliseconds(waitMs / 2);
        earlyEmpty = early ? earlyEmpty + 1 : 0;
        return earlyEmpty >= 3;
    };

    if (timeouts.IntervalMs > 0 && !totalLimit && timeouts.CompleteReply == nullptr) {
        const COMMTIMEOUTS driver{static_cast<DWORD>(timeouts.IntervalMs), 0, 0, 0, 0};
        for (;;) {
            DWORD got = 0;
            const auto asked = Clock::now();
            const Chunk chunk = ReadChunk(buffer, want, driver, got);
            if (chunk != Chunk::Data) return finish(chunk);
            if (got > 0) {
                result.Count = got;
                return StillThere() ? result : finish(Chunk::Gone);
            }
            if (tooManyEarlyEmpty(Clock::now() - asked, 0, true)) return finish(Chunk::Gone);
        }
    }

    auto take = [&](std::uint8_t* at, std::size_t room, int clockWaitMs) -> Arrival {
        const bool forever = clockWaitMs < 0;
        const DWORD waitMs = forever ? 0 : static_cast<DWORD>(clockWaitMs);
        COMSTAT status{};
        DWORD errors = 0;
        if (!ClearCommError(handle_, &errors, &status)) return {Arrival::Kind::Gone};
        DWORD ask = std::min<DWORD>(status.cbInQue, static_cast<DWORD>(room));
        COMMTIMEOUTS driver{0, 0, 0, 0, 0};  // the bytes are there: no waiting
        if (ask == 0) {
            // Nothing more is there, and no time is left.
            if (!forever && waitMs == 0) return {Arrival::Kind::Silence};
            ask = 1;
            if (!forever) driver.ReadTotalTimeoutConstant = waitMs;
        }

        DWORD got = 0;
        const auto asked = Clock::now();
        const Chunk chunk = ReadChunk(at, ask, driver, got);
        if (chunk == Chunk::Cancelled) return {Arrival::Kind::Cancelled};
        if (chunk == Chunk::Gone) return {Arrival::Kind::Gone};
        if (got > 0) {
            earlyEmpty = 0;
            return {Arrival::Kind::Bytes, got};
        }
        if (tooManyEarlyEmpty(Clock::now() - asked, waitMs, forever)) {
            return {Arrival::Kind::Gone};
        }
        return {};
    };
    const LoopResult loop = RunReceiveLoop(buffer, want, timeouts, take);
    if (loop.End != ReadEnd::SilenceOrFull) return loop.Result;
    return StillThere() ? loop.Result : finish(Chunk::Gone);
}

// A read that ends by silence may hold the first part of a reply whose device went away
// meanwhile (a line that hangs up mid-reply goes silent first). The port's status can no
// longer be had then, and such a read delivers nothing, as an interrupted read never does.
bool Win32SerialDevice::StillThere() {
    COMSTAT status{};
    DWORD errors = 0;
    return ClearCommError(handle_, &errors, &status) != 0;
}

bool Win32SerialDevice::Write(const std::uint8_t* data, std::size_t count, int timeoutMs) {
    if (count == 0) return true;
    if (count > MAXDWORD) return false;
    OVERLAPPED overlapped{};
    overlapped.hEvent = writeEvent_;
    ResetEvent(writeEvent_);
    DWORD written = 0;
    if (!WriteFile(handle_, data, static_cast<DWORD>(count), nullptr, &overlapped)) {
        if (GetLastError() != ERROR_IO_PENDING) return false;
        if (WaitForSingleObject(writeEvent_, static_cast<DWORD>(std::max(timeoutMs, 0))) !=
            WAIT_OBJECT_0) {
            // Too late: a late rest of the request would only confuse the meter. The write
            // must be over before its OVERLAPPED goes away.
            CancelIoEx(handle_, &overlapped);
            GetOverlappedResult(handle_, &overlapped, &written, TRUE);
            PurgeComm(handle_, PURGE_TXABORT | PURGE_TXCLEAR);
            return false;
        }
    }
    return GetOverlappedResult(handle_, &overlapped, &written, FALSE) && written == count;
}

HANDLE NewEvent() {
    return CreateEventW(nullptr, TRUE, FALSE, nullptr);  // manual reset, as overlapped I/O needs
}

}  // namespace

namespace {

// The kind of an open failure as the program acts on it; the reason stays the system's text,
// which the port's own sentence takes in (so without the system's closing period).
PortOpenError ClassifyOpenError(DWORD code) {
    PortOpenError error;
    error.Reason = WindowsErrorReason(code);
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH:
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_DEV_NOT_EXIST:
            error.Kind = PortOpenErrorKind::NoDevice;
            break;
        // Opened without sharing, a port in use by another program gives "access denied";
        // Windows keeps no other permissions on COM ports.
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_BUSY:
            error.Kind = PortOpenErrorKind::Busy;
            break;
        default:
            error.Kind = PortOpenErrorKind::Other;
            break;
    }
    return error;
}

}  // namespace

std::unique_ptr<SerialDevice> OpenSerialDevice(const std::string& path, PortOpenError& error) {
    const std::string device = WindowsDevicePath(path);
    if (device.empty()) {
        error = ClassifyOpenError(ERROR_INVALID_NAME);
        return nullptr;
    }
    const HANDLE handle = CreateFileW(WideFromUtf8(device).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = ClassifyOpenError(GetLastError());
        return nullptr;
    }
    // Anything else (a file, a pipe) would take the requests as data.
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (GetFileType(handle) != FILE_TYPE_CHAR || !GetCommState(handle, &dcb)) {
        CloseHandle(handle);
        error.Kind = PortOpenErrorKind::NotSerialDevice;
        error.Reason = "not a serial device";
        return nullptr;
    }
    const HANDLE readEvent = NewEvent();
    const HANDLE writeEvent = NewEvent();
    const HANDLE cancelEvent = NewEvent();
    if (readEvent == nullptr || writeEvent == nullptr || cancelEvent == nullptr) {
        error = ClassifyOpenError(GetLastError());
        for (HANDLE h : {readEvent, writeEvent, cancelEvent}) {
            if (h != nullptr) CloseHandle(h);
        }
        CloseHandle(handle);
        return nullptr;
    }
    return std::make_unique<Win32SerialDevice>(handle, readEvent, writeEvent, cancelEvent);
}

void NameCurrentThread(const char* name) {
    // SetThreadDescription exists from Windows 10 1607 on; older systems keep no names.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) return;
    const auto set = reinterpret_cast<SetDescription>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernel, "SetThreadDescription")));
    if (set != nullptr) set(GetCurrentThread(), WideFromUtf8(name).c_str());
}

}  // namespace trv4
