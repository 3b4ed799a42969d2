// Starting a child process in the ThreadSanitizer build of the test programs.
//
// QProcess starts its child with clone(CLONE_VM | CLONE_VFORK): until exec the child runs on the
// parent's memory, including the sanitizer's state of the thread that started it. The child's
// calls between clone and exec (dup2, close, signal) go through the sanitizer's interceptors,
// which leave that thread's state changed for good when exec cuts them short: from then on the
// thread's mutex operations are no longer seen, and every later test in the program reports
// races on data that its locks order. The sanitizer turns vfork into fork for this reason, but it
// does not see a direct clone.
//
// Here the child gets its own copy of the memory instead (the same clone without CLONE_VM). The
// parent still waits for the exec (CLONE_VFORK), the child still reports a failed start through
// QProcess's pipe, and the parent's state stays its own. Outside the ThreadSanitizer build this
// file is empty and clone is the C library's.
#if defined(__SANITIZE_THREAD__)

#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

#include <cstdarg>

extern "C" int clone(int (*fn)(void *), void *stack, int flags, void *arg, ...)
{
    va_list rest;
    va_start(rest, arg);
    auto *parentTid = va_arg(rest, pid_t *);
    auto *tls = va_arg(rest, void *);
    auto *childTid = va_arg(rest, pid_t *);
    va_end(rest);
    using Clone = int (*)(int (*)(void *), void *, int, void *, ...);
    static const auto libcClone = reinterpret_cast<Clone>(dlsym(RTLD_NEXT, "clone"));
    if ((flags & CLONE_VM) && (flags & CLONE_VFORK) && !(flags & CLONE_THREAD))
        flags &= ~CLONE_VM;
    return libcClone(fn, stack, flags, arg, parentTid, tls, childTid);
}

#endif
