/* The guard's hooks of blocking calls: locks and waits, sleeps, file calls, POSIX queues and
 * process starts. Each records itself on a marked thread and forwards to the next definition. */
#define _GNU_SOURCE
#include "rtguard_internal.h"

#include <fcntl.h>
#include <mqueue.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

/* Defines a hook under the C library's own name and signature, so it takes that call's place. The
   next definition is looked up through RTG_NEXT before rtg_enter. The real call then runs between
   rtg_enter and rtg_leave, and its result is returned as it came. The hook never looks at the
   arguments, so a poll with a zero timeout or a read that returns at once is passed to rtg_enter
   like any other call. #name gives both the symbol looked up and the name recorded. */
#define RTG_FORWARD(kind, ret, name, params, args)                                                           \
    ret name params {                                                                                        \
        typedef ret(*rtg_fn_) params;                                                                        \
        const rtg_fn_ real = RTG_NEXT(rtg_fn_, #name);                                                       \
        rtg_enter(kind, #name);                                                                              \
        ret result = real args;                                                                              \
        rtg_leave();                                                                                         \
        return result;                                                                                       \
    }

/* Locks and waits. Try-locks and sem_post stay allowed: they never block. */
RTG_FORWARD(RTGUARD_LOCK, int, pthread_mutex_lock, (pthread_mutex_t * m), (m))
RTG_FORWARD(RTGUARD_LOCK, int, pthread_mutex_timedlock, (pthread_mutex_t * m, const struct timespec *t),
            (m, t))
RTG_FORWARD(RTGUARD_LOCK, int, pthread_mutex_clocklock,
            (pthread_mutex_t * m, clockid_t c, const struct timespec *t), (m, c, t))
RTG_FORWARD(RTGUARD_LOCK, int, pthread_rwlock_rdlock, (pthread_rwlock_t * l), (l))
RTG_FORWARD(RTGUARD_LOCK, int, pthread_rwlock_wrlock, (pthread_rwlock_t * l), (l))
RTG_FORWARD(RTGUARD_LOCK, int, pthread_rwlock_timedrdlock, (pthread_rwlock_t * l, const struct timespec *t),
            (l, t))
RTG_FORWARD(RTGUARD_LOCK, int, pthread_rwlock_timedwrlock, (pthread_rwlock_t * l, const struct timespec *t),
            (l, t))
RTG_FORWARD(RTGUARD_LOCK, int, pthread_spin_lock, (pthread_spinlock_t * l), (l))
RTG_FORWARD(RTGUARD_LOCK, int, pthread_cond_wait, (pthread_cond_t * c, pthread_mutex_t *m), (c, m))
RTG_FORWARD(RTGUARD_LOCK, int, pthread_cond_timedwait,
            (pthread_cond_t * c, pthread_mutex_t *m, const struct timespec *t), (c, m, t))
RTG_FORWARD(RTGUARD_LOCK, int, pthread_cond_clockwait,
            (pthread_cond_t * c, pthread_mutex_t *m, clockid_t k, const struct timespec *t), (c, m, k, t))
RTG_FORWARD(RTGUARD_LOCK, int, pthread_barrier_wait, (pthread_barrier_t * b), (b))
RTG_FORWARD(RTGUARD_LOCK, int, pthread_join, (pthread_t t, void **r), (t, r))
RTG_FORWARD(RTGUARD_LOCK, int, sem_wait, (sem_t * s), (s))
RTG_FORWARD(RTGUARD_LOCK, int, sem_timedwait, (sem_t * s, const struct timespec *t), (s, t))
RTG_FORWARD(RTGUARD_LOCK, int, sem_clockwait, (sem_t * s, clockid_t c, const struct timespec *t), (s, c, t))

/* Sleeps and timed polls. */
RTG_FORWARD(RTGUARD_SLEEP, unsigned int, sleep, (unsigned int s), (s))
RTG_FORWARD(RTGUARD_SLEEP, int, usleep, (useconds_t us), (us))
RTG_FORWARD(RTGUARD_SLEEP, int, nanosleep, (const struct timespec *t, struct timespec *rest), (t, rest))
RTG_FORWARD(RTGUARD_SLEEP, int, clock_nanosleep,
            (clockid_t c, int flags, const struct timespec *t, struct timespec *rest), (c, flags, t, rest))
RTG_FORWARD(RTGUARD_SLEEP, int, poll, (struct pollfd * fds, nfds_t n, int timeout), (fds, n, timeout))
RTG_FORWARD(RTGUARD_SLEEP, int, ppoll,
            (struct pollfd * fds, nfds_t n, const struct timespec *t, const sigset_t *mask),
            (fds, n, t, mask))
RTG_FORWARD(RTGUARD_SLEEP, int, select, (int n, fd_set *r, fd_set *w, fd_set *e, struct timeval *t),
            (n, r, w, e, t))
RTG_FORWARD(RTGUARD_SLEEP, int, pselect,
            (int n, fd_set *r, fd_set *w, fd_set *e, const struct timespec *t, const sigset_t *mask),
            (n, r, w, e, t, mask))
RTG_FORWARD(RTGUARD_SLEEP, int, epoll_wait, (int fd, struct epoll_event *ev, int n, int timeout),
            (fd, ev, n, timeout))
RTG_FORWARD(RTGUARD_SLEEP, int, epoll_pwait,
            (int fd, struct epoll_event *ev, int n, int timeout, const sigset_t *mask),
            (fd, ev, n, timeout, mask))

/* File calls. */
static bool takesMode(int flags) {
    /* O_TMPFILE shares its bits with O_DIRECTORY, so the whole mask must be present. For example
       O_RDONLY|O_DIRECTORY gives false, since a plain directory open carries no mode, while
       O_WRONLY|O_CREAT gives true. */
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

/* Builds the open family's hooks. The caller passes the mode only when takesMode holds, so it is
   read only then. It is read as unsigned int because a mode_t is promoted in a variadic call;
   otherwise 0 is forwarded in its place. The real function's type has unspecified parameters, so
   one typedef fits both the three-argument open and the four-argument openat. */
#define RTG_OPEN(name, params, args)                                                                         \
    int name params {                                                                                        \
        mode_t mode = 0;                                                                                     \
        if (takesMode(flags)) {                                                                              \
            va_list ap;                                                                                      \
            va_start(ap, flags);                                                                             \
            mode = (mode_t)va_arg(ap, unsigned int);                                                         \
            va_end(ap);                                                                                      \
        }                                                                                                    \
        typedef int (*rtg_fn_)();                                                                            \
        const rtg_fn_ real = RTG_NEXT(rtg_fn_, #name);                                                       \
        rtg_enter(RTGUARD_FILE, #name);                                                                      \
        const int fd = real args;                                                                            \
        rtg_leave();                                                                                         \
        return fd;                                                                                           \
    }

/* With 64-bit file offsets glibc's headers send open to open64, so each of the 64 names needs its
   own hook and its own lookup. */
RTG_OPEN(open, (const char *path, int flags, ...), (path, flags, mode))
RTG_OPEN(open64, (const char *path, int flags, ...), (path, flags, mode))
RTG_OPEN(openat, (int dir, const char *path, int flags, ...), (dir, path, flags, mode))
RTG_OPEN(openat64, (int dir, const char *path, int flags, ...), (dir, path, flags, mode))
RTG_FORWARD(RTGUARD_FILE, int, creat, (const char *path, mode_t mode), (path, mode))
RTG_FORWARD(RTGUARD_FILE, int, close, (int fd), (fd))
RTG_FORWARD(RTGUARD_FILE, ssize_t, read, (int fd, void *buf, size_t n), (fd, buf, n))
RTG_FORWARD(RTGUARD_FILE, ssize_t, write, (int fd, const void *buf, size_t n), (fd, buf, n))
RTG_FORWARD(RTGUARD_FILE, ssize_t, pread, (int fd, void *buf, size_t n, off_t at), (fd, buf, n, at))
RTG_FORWARD(RTGUARD_FILE, ssize_t, pwrite, (int fd, const void *buf, size_t n, off_t at), (fd, buf, n, at))
RTG_FORWARD(RTGUARD_FILE, ssize_t, pread64, (int fd, void *buf, size_t n, off64_t at), (fd, buf, n, at))
RTG_FORWARD(RTGUARD_FILE, ssize_t, pwrite64, (int fd, const void *buf, size_t n, off64_t at),
            (fd, buf, n, at))
RTG_FORWARD(RTGUARD_FILE, ssize_t, readv, (int fd, const struct iovec *v, int n), (fd, v, n))
RTG_FORWARD(RTGUARD_FILE, ssize_t, writev, (int fd, const struct iovec *v, int n), (fd, v, n))
RTG_FORWARD(RTGUARD_FILE, int, fsync, (int fd), (fd))
RTG_FORWARD(RTGUARD_FILE, int, fdatasync, (int fd), (fd))
RTG_FORWARD(RTGUARD_FILE, int, ftruncate, (int fd, off_t n), (fd, n))
RTG_FORWARD(RTGUARD_FILE, int, unlink, (const char *path), (path))
RTG_FORWARD(RTGUARD_FILE, int, rename, (const char *from, const char *to), (from, to))
RTG_FORWARD(RTGUARD_FILE, int, mkdir, (const char *path, mode_t mode), (path, mode))

int ioctl(int fd, unsigned long request, ...) {
    /* The third argument is read as one pointer whatever the request and forwarded through a fixed
       three-parameter type. */
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    typedef int (*rtg_fn_)(int, unsigned long, void *);
    const rtg_fn_ real = RTG_NEXT(rtg_fn_, "ioctl");
    rtg_enter(RTGUARD_FILE, "ioctl");
    const int rc = real(fd, request, arg);
    rtg_leave();
    return rc;
}

/* POSIX message queues. */
mqd_t mq_open(const char *name, int flags, ...) {
    /* A mode and an attribute pointer follow the flags only with O_CREAT. Without it they are
       forwarded as 0 and NULL, so the four-parameter call always has its arguments. */
    mode_t mode = 0;
    struct mq_attr *attr = NULL;
    if ((flags & O_CREAT) != 0) {
        va_list ap;
        va_start(ap, flags);
        mode = (mode_t)va_arg(ap, unsigned int);
        attr = va_arg(ap, struct mq_attr *);
        va_end(ap);
    }
    typedef mqd_t (*rtg_fn_)(const char *, int, mode_t, struct mq_attr *);
    const rtg_fn_ real = RTG_NEXT(rtg_fn_, "mq_open");
    rtg_enter(RTGUARD_MQUEUE, "mq_open");
    const mqd_t q = real(name, flags, mode, attr);
    rtg_leave();
    return q;
}
/* Every queue call is recorded, non-blocking ones included: no hook looks at whether the queue was
   opened with O_NONBLOCK. */
RTG_FORWARD(RTGUARD_MQUEUE, int, mq_close, (mqd_t q), (q))
RTG_FORWARD(RTGUARD_MQUEUE, int, mq_unlink, (const char *name), (name))
RTG_FORWARD(RTGUARD_MQUEUE, int, mq_send, (mqd_t q, const char *m, size_t n, unsigned int prio),
            (q, m, n, prio))
RTG_FORWARD(RTGUARD_MQUEUE, int, mq_timedsend,
            (mqd_t q, const char *m, size_t n, unsigned int prio, const struct timespec *t),
            (q, m, n, prio, t))
RTG_FORWARD(RTGUARD_MQUEUE, ssize_t, mq_receive, (mqd_t q, char *m, size_t n, unsigned int *prio),
            (q, m, n, prio))
RTG_FORWARD(RTGUARD_MQUEUE, ssize_t, mq_timedreceive,
            (mqd_t q, char *m, size_t n, unsigned int *prio, const struct timespec *t), (q, m, n, prio, t))
RTG_FORWARD(RTGUARD_MQUEUE, int, mq_notify, (mqd_t q, const struct sigevent *e), (q, e))

/* Process starts. vfork is left alone: a hook cannot return twice from one frame; the exec
 * that follows it is recorded. */
RTG_FORWARD(RTGUARD_PROCESS, pid_t, fork, (void), ())
RTG_FORWARD(RTGUARD_PROCESS, int, execve, (const char *path, char *const argv[], char *const envp[]),
            (path, argv, envp))
RTG_FORWARD(RTGUARD_PROCESS, int, execv, (const char *path, char *const argv[]), (path, argv))
RTG_FORWARD(RTGUARD_PROCESS, int, execvp, (const char *file, char *const argv[]), (file, argv))
RTG_FORWARD(RTGUARD_PROCESS, int, execvpe, (const char *file, char *const argv[], char *const envp[]),
            (file, argv, envp))
RTG_FORWARD(RTGUARD_PROCESS, int, posix_spawn,
            (pid_t * pid, const char *path, const posix_spawn_file_actions_t *actions,
             const posix_spawnattr_t *attr, char *const argv[], char *const envp[]),
            (pid, path, actions, attr, argv, envp))
RTG_FORWARD(RTGUARD_PROCESS, int, posix_spawnp,
            (pid_t * pid, const char *file, const posix_spawn_file_actions_t *actions,
             const posix_spawnattr_t *attr, char *const argv[], char *const envp[]),
            (pid, file, actions, attr, argv, envp))
RTG_FORWARD(RTGUARD_PROCESS, int, system, (const char *command), (command))

/* The list forms of exec gather their arguments (at most kMaxArgs) and go to the vector forms. */
enum { kMaxArgs = 1024 };

/* Fills argv with the list, first argument included, up to and including the terminating NULL, and
   returns how many entries that is. For execl(p, "ls", "-l", NULL) argv becomes {"ls", "-l", NULL}
   and 3 is returned; a NULL first argument gives 1. When 1024 entries are filled without a NULL it
   returns -1, so at most 1023 arguments get through. */
static int gatherArgs(const char *first, va_list ap, char **argv) {
    int n = 0;
    argv[n++] = (char *)first;
    while (argv[n - 1] != NULL) {
        if (n == kMaxArgs) return -1;
        argv[n++] = va_arg(ap, char *);
    }
    return n;
}

/* The body of the list-form hooks, expanded in a function whose last named parameter is arg. The
   extra statement in __VA_ARGS__ runs after the list is gathered and before va_end, so it reads
   whatever follows the terminating NULL. A list that is too long returns -1 without recording or
   starting anything. Otherwise the call is recorded under the list form's name and handed to the
   vector form, which is called by its plain name rather than looked up. */
#define RTG_EXECL(name, vector, ...)                                                                         \
    char *argv[kMaxArgs];                                                                                    \
    va_list ap;                                                                                              \
    va_start(ap, arg);                                                                                       \
    const int n = gatherArgs(arg, ap, argv);                                                                 \
    __VA_ARGS__;                                                                                             \
    va_end(ap);                                                                                              \
    if (n < 0) return -1;                                                                                    \
    rtg_enter(RTGUARD_PROCESS, #name);                                                                       \
    const int rc = vector;                                                                                   \
    rtg_leave();                                                                                             \
    return rc;

/* The gathered list and the path as given go to execv. */
int execl(const char *path, const char *arg, ...) {
    RTG_EXECL(execl, execv(path, argv))
}

/* The file goes to execvp, which searches PATH as execlp does. */
int execlp(const char *file, const char *arg, ...) {
    RTG_EXECL(execlp, execvp(file, argv))
}

int execle(const char *path, const char *arg, ...) {
    /* The environment pointer comes after the NULL that ends the arguments, so it is read inside
       the macro only once gatherArgs has walked past that NULL; execve then receives it. */
    char **envp = NULL;
    RTG_EXECL(execle, execve(path, argv, envp), envp = va_arg(ap, char **))
}
