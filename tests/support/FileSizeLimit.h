#pragma once

#include <csignal>
#include <cstdint>
#include <sys/resource.h>

namespace vbtest {

// Makes every file this process writes stop growing at `bytes` (RLIMIT_FSIZE), with SIGXFSZ ignored: a write that
// would pass the limit is cut short and the next one fails with EFBIG, as on a full disk or a quota. The limit and
// the signal's disposition are process-wide, so hold this only around the one call that must fail; both come back
// when it goes out of scope, a failed assertion included.
class FileSizeLimit final {
public:
    explicit FileSizeLimit(std::uint64_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_savedLimit{};
    struct sigaction m_savedAction { };
    bool m_limited = false;
    bool m_ignoring = false;
};

} // namespace vbtest
