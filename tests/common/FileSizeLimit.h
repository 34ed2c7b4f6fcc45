#pragma once

#include <signal.h>
#include <sys/resource.h>

namespace trv4::test {

// Limits the size of files this process writes while it lives: a disk that fills up, which
// root is not stopped by permissions from writing. Writes past the limit fail with EFBIG
// instead of ENOSPC, and only the part of a write below the limit lands.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        oldHandler_ = signal(SIGXFSZ, SIG_IGN);  // get EFBIG instead of being killed
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, oldHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    sighandler_t oldHandler_{};
};

}  // namespace trv4::test
