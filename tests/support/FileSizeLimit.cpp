/*
 * Caps the size of every file the process writes, for one scope. The constructor ignores SIGXFSZ,
 * keeping the old action, then lowers the soft RLIMIT_FSIZE. The destructor undoes whichever steps
 * succeeded, and the two flags make sure it restores only what was actually changed.
 */
#include "support/FileSizeLimit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace vbtest {

FileSizeLimit::FileSizeLimit(std::uint64_t bytes)
{
    // The signal first: with the limit in place and the default action, the short write's successor would end the
    // process.
    struct sigaction ignore { };
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    m_ignoring = ::sigaction(SIGXFSZ, &ignore, &m_savedAction) == 0;
    if (!m_ignoring) {
        ADD_FAILURE() << "cannot ignore SIGXFSZ: " << std::strerror(errno);
        return;
    }
    if (::getrlimit(RLIMIT_FSIZE, &m_savedLimit) != 0) {
        ADD_FAILURE() << "cannot read the file size limit: " << std::strerror(errno);
        return;
    }
    rlimit limit = m_savedLimit;
    // Only the soft limit moves and the hard limit read back is kept, so the destructor can raise
    // the soft one again.
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    m_limited = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    if (!m_limited) {
        ADD_FAILURE() << "cannot limit the file size: " << std::strerror(errno);
    }
}

FileSizeLimit::~FileSizeLimit()
{
    if (m_limited && ::setrlimit(RLIMIT_FSIZE, &m_savedLimit) != 0) {
        ADD_FAILURE() << "cannot restore the file size limit: " << std::strerror(errno);
    }
    if (m_ignoring) {
        ::sigaction(SIGXFSZ, &m_savedAction, nullptr);
    }
}

} // namespace vbtest
