#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <system_error>

namespace trv4::test {

// Servers that refuse to run as root (PostgreSQL) are started as "nobody" when the tests run as
// root (CI); otherwise as the tester. Folders such a server writes are handed to that user.
struct ServerUser {
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    bool switchUser = false;

    static ServerUser ForServers() {
        ServerUser user;
        if (::geteuid() != 0) return user;
        if (const passwd* nobody = ::getpwnam("nobody")) {
            user.uid = nobody->pw_uid;
            user.gid = nobody->pw_gid;
            user.switchUser = true;
        }
        return user;
    }

    void Own(const std::filesystem::path& path) const {
        if (switchUser && ::chown(path.c_str(), uid, gid) != 0) {
            throw std::system_error(errno, std::generic_category(), "chown " + path.string());
        }
    }

    // For ChildProcessOptions::beforeExec: system calls only.
    std::function<bool()> BeforeExec() const {
        if (!switchUser) return {};
        const uid_t u = uid;
        const gid_t g = gid;
        return
            [u, g] { return ::setgroups(0, nullptr) == 0 && ::setgid(g) == 0 && ::setuid(u) == 0; };
    }
};

}  // namespace trv4::test
