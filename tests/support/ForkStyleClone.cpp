// Built into the tests only under ThreadSanitizer.
//
// Qt 6.4 starts child programs (QProcess) with a vfork-style clone: the child shares the parent's memory until it
// execs. ThreadSanitizer does its after-fork bookkeeping in the child, which then lands on the parent's own state:
// the parent stops recording its locks and dies when it next starts a thread ("starting new threads after
// multi-threaded fork"). Here such a clone is made fork-style (the child gets a copy of the memory, as QProcess does
// itself where the kernel has no process descriptors); ThreadSanitizer follows that like any fork.

#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

#include <cstdarg>

extern "C" int clone(int (*function)(void*), void* stack, int flags, void* argument, ...) noexcept
{
    va_list more;
    va_start(more, argument);
    auto* parentTid = va_arg(more, pid_t*);
    void* tls = va_arg(more, void*);
    auto* childTid = va_arg(more, pid_t*);
    va_end(more);

    using Clone = int (*)(int (*)(void*), void*, int, void*, ...);
    static const auto next = reinterpret_cast<Clone>(::dlsym(RTLD_NEXT, "clone"));
    constexpr int vforkStyle = CLONE_VM | CLONE_VFORK;
    if ((flags & vforkStyle) == vforkStyle && (flags & CLONE_THREAD) == 0) {
        flags &= ~vforkStyle;
    }
    return next(function, stack, flags, argument, parentTid, tls, childTid);
}
