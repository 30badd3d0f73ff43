/* The guard's hooks of stdio. The C library's header is left out on purpose: with
 * optimisation it defines some of these calls inline, which would clash with the hooks. */
#define _GNU_SOURCE
#include "rtguard_internal.h"

#include <stdarg.h>
#include <sys/types.h>

/* The struct is declared only by its tag because the stdio header is left out. The hooks only pass
   FILE pointers along, so no member is ever needed. */
typedef struct _IO_FILE FILE;

/* Defines a function under the C library's name and parameter list. The function looks up the next
   definition of that name once, into the static slot of its own RTG_NEXT expansion. It then enters
   the guard as stdio, forwards the arguments and leaves. rtg_enter's result is ignored, because
   stdio hooks make no heap change of their own. Anything the real call does inside, allocation
   included, runs at depth 1 or more and is not recorded, which is why one printf counts as one
   stdio call in the tests. */
#define RTG_STDIO(ret, name, params, args)                                                                   \
    ret name params {                                                                                        \
        typedef ret(*rtg_fn_) params;                                                                        \
        const rtg_fn_ real = RTG_NEXT(rtg_fn_, #name);                                                       \
        rtg_enter(RTGUARD_STDIO, #name);                                                                     \
        ret result = real args;                                                                              \
        rtg_leave();                                                                                         \
        return result;                                                                                       \
    }

/* A variadic printf goes to the next definition of its va_list form. */
#define RTG_PRINTF(name, vname, fixed, params, args)                                                         \
    int name params {                                                                                        \
        typedef int (*rtg_fn_)();                                                                            \
        const rtg_fn_ real = RTG_NEXT(rtg_fn_, vname);                                                       \
        va_list ap;                                                                                          \
        va_start(ap, fixed);                                                                                 \
        rtg_enter(RTGUARD_STDIO, #name);                                                                     \
        const int n = real args;                                                                             \
        rtg_leave();                                                                                         \
        va_end(ap);                                                                                          \
        return n;                                                                                            \
    }

/* The variadic printf forms that follow cannot forward `...`. Each one starts a va_list on its
   last fixed parameter and calls the next definition of the va_list form through an unprototyped
   pointer. Since that pointer is the next definition rather than this file's vprintf hook, a
   printf is recorded once, under "printf". The _chk names are the entry points that fortified
   builds call instead of printf and fprintf. They carry the extra flag through unchanged. */
RTG_STDIO(FILE *, fopen, (const char *path, const char *mode), (path, mode))
RTG_STDIO(FILE *, fopen64, (const char *path, const char *mode), (path, mode))
RTG_STDIO(FILE *, fdopen, (int fd, const char *mode), (fd, mode))
RTG_STDIO(FILE *, freopen, (const char *path, const char *mode, FILE *f), (path, mode, f))
RTG_STDIO(int, fclose, (FILE * f), (f))
RTG_STDIO(int, pclose, (FILE * f), (f))
RTG_STDIO(int, fflush, (FILE * f), (f))
RTG_STDIO(size_t, fread, (void *p, size_t size, size_t n, FILE *f), (p, size, n, f))
RTG_STDIO(size_t, fwrite, (const void *p, size_t size, size_t n, FILE *f), (p, size, n, f))
RTG_STDIO(char *, fgets, (char *s, int n, FILE *f), (s, n, f))
RTG_STDIO(int, fgetc, (FILE * f), (f))
RTG_STDIO(int, getc, (FILE * f), (f))
RTG_STDIO(ssize_t, getline, (char **line, size_t *n, FILE *f), (line, n, f))
RTG_STDIO(ssize_t, getdelim, (char **line, size_t *n, int delim, FILE *f), (line, n, delim, f))
RTG_STDIO(ssize_t, __getdelim, (char **line, size_t *n, int delim, FILE *f), (line, n, delim, f))
RTG_STDIO(int, fputs, (const char *s, FILE *f), (s, f))
RTG_STDIO(int, puts, (const char *s), (s))
RTG_STDIO(int, fputc, (int c, FILE *f), (c, f))
RTG_STDIO(int, putc, (int c, FILE *f), (c, f))
RTG_STDIO(int, putchar, (int c), (c))
RTG_STDIO(int, vprintf, (const char *fmt, va_list ap), (fmt, ap))
RTG_STDIO(int, vfprintf, (FILE * f, const char *fmt, va_list ap), (f, fmt, ap))
RTG_STDIO(int, vdprintf, (int fd, const char *fmt, va_list ap), (fd, fmt, ap))
RTG_STDIO(int, __vprintf_chk, (int flag, const char *fmt, va_list ap), (flag, fmt, ap))
RTG_STDIO(int, __vfprintf_chk, (FILE * f, int flag, const char *fmt, va_list ap), (f, flag, fmt, ap))
RTG_PRINTF(printf, "vprintf", fmt, (const char *fmt, ...), (fmt, ap))
RTG_PRINTF(fprintf, "vfprintf", fmt, (FILE * f, const char *fmt, ...), (f, fmt, ap))
RTG_PRINTF(dprintf, "vdprintf", fmt, (int fd, const char *fmt, ...), (fd, fmt, ap))
RTG_PRINTF(__printf_chk, "__vprintf_chk", fmt, (int flag, const char *fmt, ...), (flag, fmt, ap))
RTG_PRINTF(__fprintf_chk, "__vfprintf_chk", fmt, (FILE * f, int flag, const char *fmt, ...),
           (f, flag, fmt, ap))

void perror(const char *s) {
    /* perror returns void, so RTG_STDIO cannot be used: its `ret result = real args;` has no void
       form. The same steps are written out by hand instead. */
    typedef void (*rtg_fn_)(const char *);
    const rtg_fn_ real = RTG_NEXT(rtg_fn_, "perror");
    rtg_enter(RTGUARD_STDIO, "perror");
    real(s);
    rtg_leave();
}

/* A process start, though it hands back a stream. */
FILE *popen(const char *command, const char *mode) {
    typedef FILE *(*rtg_fn_)(const char *, const char *);
    const rtg_fn_ real = RTG_NEXT(rtg_fn_, "popen");
    /* Recorded as a process start rather than stdio, although it returns a stream. The matching
       pclose above is still recorded as stdio. */
    rtg_enter(RTGUARD_PROCESS, "popen");
    FILE *f = real(command, mode);
    rtg_leave();
    return f;
}
