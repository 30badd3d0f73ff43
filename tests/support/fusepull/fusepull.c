/* fusepull: mounts a folder's pass-through at a mount point and, from the first SIGUSR1 on,
 * fails every operation with EIO, as a drive pulled out of its socket. Stays in the foreground
 * until unmounted (SIGTERM, SIGINT or fusermount3 -u).
 *
 *   fusepull BACKING MOUNTPOINT
 */
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE

#include <fuse.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

/* Filled by realpath in main; each path FUSE passes starts with '/', so appending it to this gives
   the backing file's path. */
static char backing[PATH_MAX];
/* Written only by the signal handler and never cleared, so once pulled every later operation
   fails; volatile sig_atomic_t keeps the handler's write visible to the request loop. */
static volatile sig_atomic_t pulled = 0;

static void onPull(int sig) {
    (void)sig;
    pulled = 1;
}

/* The backing path of a path below the mount point. */
static int real(const char *path, char *out) {
    /* snprintf returns the length it needed, so a result of PATH_MAX or more means the path was
       cut short, reported as ENAMETOOLONG. */
    return snprintf(out, PATH_MAX, "%s%s", backing, path) < PATH_MAX ? 0 : -ENAMETOOLONG;
}

/* Declares the buffer p in the caller's scope, so each operation can use it only once, at its top;
   after the pull it returns EIO before any path is built. */
#define PULLED_OR_REAL(path, p)                                                                    \
    char p[PATH_MAX];                                                                              \
    if (pulled) return -EIO;                                                                       \
    if (real(path, p) != 0) return -ENAMETOOLONG

static int fp_getattr(const char *path, struct stat *st, struct fuse_file_info *fi) {
    /* With an open handle the file is examined through its descriptor, so a file unlinked while
       open still answers; after the pull it falls to the macro's EIO. */
    if (fi != NULL && !pulled) return fstat((int)fi->fh, st) == 0 ? 0 : -errno;
    PULLED_OR_REAL(path, p);
    return lstat(p, st) == 0 ? 0 : -errno;
}

static int fp_readdir(const char *path, void *buf, fuse_fill_dir_t fill, off_t off, struct fuse_file_info *fi,
                      enum fuse_readdir_flags flags) {
    (void)off, (void)fi, (void)flags;
    PULLED_OR_REAL(path, p);
    DIR *d = opendir(p);
    if (d == NULL) return -errno;
    struct dirent *e;
    while ((e = readdir(d)) != NULL) fill(buf, e->d_name, NULL, 0, 0);
    closedir(d);
    return 0;
}

static int fp_mkdir(const char *path, mode_t mode) {
    PULLED_OR_REAL(path, p);
    return mkdir(p, mode) == 0 ? 0 : -errno;
}

static int fp_unlink(const char *path) {
    PULLED_OR_REAL(path, p);
    return unlink(p) == 0 ? 0 : -errno;
}

static int fp_create(const char *path, mode_t mode, struct fuse_file_info *fi) {
    PULLED_OR_REAL(path, p);
    /* fi->flags carries the caller's open flags; the descriptor kept in fi->fh serves the later
       read, write, truncate, fsync and release. */
    const int fd = open(p, fi->flags, mode);
    if (fd < 0) return -errno;
    fi->fh = (uint64_t)fd;
    fi->direct_io = 1; /* every write reaches the backing file at once: nothing waits in a cache */
    return 0;
}

static int fp_open(const char *path, struct fuse_file_info *fi) {
    PULLED_OR_REAL(path, p);
    const int fd = open(p, fi->flags);
    if (fd < 0) return -errno;
    fi->fh = (uint64_t)fd;
    fi->direct_io = 1;
    return 0;
}

static int fp_read(const char *path, char *buf, size_t size, off_t off, struct fuse_file_info *fi) {
    (void)path;
    if (pulled) return -EIO;
    /* pread and pwrite take the offset FUSE gives, so no shared file position is involved. */
    const ssize_t n = pread((int)fi->fh, buf, size, off);
    return n >= 0 ? (int)n : -errno;
}

static int fp_write(const char *path, const char *buf, size_t size, off_t off, struct fuse_file_info *fi) {
    (void)path;
    if (pulled) return -EIO;
    const ssize_t n = pwrite((int)fi->fh, buf, size, off);
    return n >= 0 ? (int)n : -errno;
}

static int fp_truncate(const char *path, off_t size, struct fuse_file_info *fi) {
    if (pulled) return -EIO;
    /* An open file is truncated through its descriptor, otherwise by path. */
    if (fi != NULL) return ftruncate((int)fi->fh, size) == 0 ? 0 : -errno;
    PULLED_OR_REAL(path, p);
    return truncate(p, size) == 0 ? 0 : -errno;
}

static int fp_fsync(const char *path, int datasync, struct fuse_file_info *fi) {
    (void)path, (void)datasync;
    if (pulled) return -EIO;
    return fsync((int)fi->fh) == 0 ? 0 : -errno;
}

/* Called on each close of an open file; after the pull it makes the caller's close report EIO. */
static int fp_flush(const char *path, struct fuse_file_info *fi) {
    (void)path, (void)fi;
    return pulled ? -EIO : 0;
}

/* The descriptor is let go even after the pull; the kernel ignores the answer. */
static int fp_release(const char *path, struct fuse_file_info *fi) {
    (void)path;
    close((int)fi->fh);
    return 0;
}

static int fp_utimens(const char *path, const struct timespec tv[2], struct fuse_file_info *fi) {
    (void)fi;
    PULLED_OR_REAL(path, p);
    /* AT_SYMLINK_NOFOLLOW sets the times of a link itself, matching the lstat in fp_getattr. */
    return utimensat(AT_FDCWD, p, tv, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

static int fp_statfs(const char *path, struct statvfs *st) {
    (void)path;
    if (pulled) return -EIO;
    /* Reports the backing folder's file system, so the free space seen under the mount point is
       the backing's. */
    return statvfs(backing, st) == 0 ? 0 : -errno;
}

/* Operations not set here, such as rename or chmod, are answered by libfuse with ENOSYS. */
static const struct fuse_operations ops = {
    .getattr = fp_getattr,
    .mkdir = fp_mkdir,
    .unlink = fp_unlink,
    .truncate = fp_truncate,
    .open = fp_open,
    .read = fp_read,
    .write = fp_write,
    .statfs = fp_statfs,
    .flush = fp_flush,
    .release = fp_release,
    .fsync = fp_fsync,
    .readdir = fp_readdir,
    .create = fp_create,
    .utimens = fp_utimens,
};

int main(int argc, char **argv) {
    /* realpath also rejects a backing folder that does not exist and makes the stored path
       absolute, so the joined paths do not depend on the working directory. */
    if (argc != 3 || realpath(argv[1], backing) == NULL) {
        fprintf(stderr, "usage: fusepull BACKING MOUNTPOINT\n");
        return 1;
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = onPull;
    /* Installed before mounting, so a SIGUSR1 sent as soon as the mount appears already sets the
       flag. */
    sigaction(SIGUSR1, &sa, NULL);
    /* Foreground and one thread. */
    char *args[] = {argv[0], "-f", "-s", argv[2], NULL};
    /* The count 4 leaves out the NULL terminator; -s serves one request at a time, so the
       operations never run at once. */
    return fuse_main(4, args, &ops, NULL);
}
