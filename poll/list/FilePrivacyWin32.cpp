#include <windows.h>
// After windows.h, which they need.
#include <accctrl.h>
#include <aclapi.h>

#include <array>
#include <string>

#include "platform/WindowsText.h"
#include "poll/list/FilePrivacy.h"

namespace trv4::poll {
namespace {

// Groups that stand for people other than the file's owner: anyone with a login on the
// machine or the network, or no login at all. Administrators and SYSTEM may read any file.
constexpr std::array kOthers{
    WinWorldSid,     WinAuthenticatedUserSid, WinBuiltinUsersSid, WinBuiltinGuestsSid,
    WinAnonymousSid, WinInteractiveSid,       WinNetworkSid,      WinLocalSid};

constexpr ACCESS_MASK kReading = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;

bool IsOthers(PSID sid) {
    for (const WELL_KNOWN_SID_TYPE group : kOthers)
        if (IsWellKnownSid(sid, group)) return true;
    return false;
}

std::string AccountName(PSID sid) {
    wchar_t name[256];
    wchar_t domain[256];
    DWORD nameSize = 256, domainSize = 256;
    SID_NAME_USE use{};
    if (LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use))
        return Utf8FromWide(name);
    return "a group of all users";
}

// NTFS keeps an access list instead of mode bits: the file is readable by others when the list
// lets one of the groups above read it (a file in the user's own profile folder lets only the
// user, SYSTEM and Administrators). Wine makes the list from the Unix mode, "others" as
// Everyone.
std::optional<std::string> ReadableByOthers(HANDLE file, std::optional<std::string>& checkFailed) {
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD error = GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                        nullptr, &acl, nullptr, &descriptor);
    if (error != ERROR_SUCCESS) {
        checkFailed = "its access list cannot be read (error " + std::to_string(error) + ")";
        return std::nullopt;
    }
    std::optional<std::string> reason;
    if (acl == nullptr) {
        reason = "its access list lets everyone in";
    } else {
        for (DWORD i = 0; i < acl->AceCount && !reason; ++i) {
            void* entry = nullptr;
            if (!GetAce(acl, i, &entry)) continue;
            const auto* header = static_cast<const ACE_HEADER*>(entry);
            if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE))
                continue;
            auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
            PSID sid = &allowed->SidStart;
            if ((allowed->Mask & kReading) != 0 && IsOthers(sid))
                reason = "its access list lets " + AccountName(sid) + " read it";
        }
    }
    LocalFree(descriptor);
    return reason;
}

class OpenFile {
public:
    explicit OpenFile(HANDLE handle) : handle_(handle) {}
    ~OpenFile() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    HANDLE handle() const { return handle_; }

private:
    HANDLE handle_;
};

FileReadError SystemError(const char* what) {
    return FileReadError(FileRefusal::Unreadable,
                         std::string(what) + ", error " + std::to_string(GetLastError()));
}

}  // namespace

// Only who may read the list is checked here: the access list's write entries are not.
FileWithPrivacy ReadFileWithPrivacy(const std::string& path, std::size_t maxBytes) {
    const OpenFile file(CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ | READ_CONTROL,
                                    FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                    nullptr));
    if (file.handle() == INVALID_HANDLE_VALUE) throw SystemError("cannot be opened");
    // A pipe or a console would make the reads below wait; a folder does not open without
    // FILE_FLAG_BACKUP_SEMANTICS.
    switch (GetFileType(file.handle())) {
        case FILE_TYPE_DISK:
            break;
        case FILE_TYPE_PIPE:
            throw FileReadError(FileRefusal::NotAFile, "a pipe");
        case FILE_TYPE_CHAR:
            throw FileReadError(FileRefusal::NotAFile, "a character device");
        default:
            throw FileReadError(FileRefusal::NotAFile, "a special file");
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.handle(), &size)) throw SystemError("its size cannot be read");
    if (static_cast<unsigned long long>(size.QuadPart) > maxBytes)
        throw FileReadError(FileRefusal::TooLarge, std::to_string(size.QuadPart) + " bytes");
    FileWithPrivacy result;
    result.readableByOthers = ReadableByOthers(file.handle(), result.checkFailed);
    result.text.reserve(static_cast<std::size_t>(size.QuadPart));
    char buffer[65536];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(file.handle(), buffer, sizeof buffer, &n, nullptr))
            throw SystemError("cannot be read");
        if (n == 0) break;
        // The file may grow while it is read.
        if (result.text.size() + n > maxBytes)
            throw FileReadError(FileRefusal::TooLarge,
                                "over " + std::to_string(maxBytes) + " bytes");
        result.text.append(buffer, n);
    }
    return result;
}

std::string MakePrivateAdvice(const std::string& path) {
    return "icacls \"" + path + "\" /inheritance:r /grant:r \"%USERNAME%:F\"";
}

}  // namespace trv4::poll
