// Child processes of deckhost: the launcher whose children's ends come back as broadcast
// messages, the child-side set-up that every started program goes through, and a runner that
// reads a program's output.
#pragma once

#include "sys/msg/msg.h"

#include <cstddef>
#include <string>
#include <sys/types.h>
#include <vector>

// Needs: path (searched on the PATH as execvp does) and argv, null-terminated, argv[0] the
// program name.
// Returns: the child's pid. The child starts with an empty signal mask and every signal at its
// default action. Its end is reported once by the signal handling (sighand.h) as
// mChildProcessExited or mChildProcessKilled; whoever receives that message collects the
// status with waitpid. A failed exec ends the child with SIGABRT after "execvp: <reason>" on
// standard error, so it is reported as killed by signal 6.
// When no child can be made: "Failed to create child process: <path>" on standard error and
// SIGABRT in the caller.
pid_t sys_do_safe_vfork_exec(const char *path, const char *const argv[]);

// As sys_do_safe_vfork_exec, for a child that nobody waits for (the X server, the portable
// player's file-system tool): its end is reported the same way and the signal handling reaps it.
pid_t sys_do_safe_vfork_exec_unwaited(const char *path, const char *const argv[]);

// The number that sys_spawn_options::pass_fd has in the child; the child names the file as
// orv_path_of_fd(SYS_SPAWN_PASSED_FD).
inline constexpr int SYS_SPAWN_PASSED_FD = 3;

// How sys_spawn starts a child: descriptors that become its standard input and output (-1
// keeps the parent's), a file handed to it open (pass_fd, -1 for none) as descriptor
// SYS_SPAWN_PASSED_FD, so that it reads or writes the file this process opened and never opens a
// path again; a delay that the child waits out before it runs the program, whether nobody waits
// for it (the signal handling then reaps it), and how much its nice value is raised.
struct sys_spawn_options {
    int stdin_fd = -1;
    int stdout_fd = -1;
    int pass_fd = -1;
    unsigned delay_ms = 0;
    bool unwaited = false;
    int nice_inc = 0;
};

// As sys_do_safe_vfork_exec, with the options above. The delay runs in the child, so the
// caller never waits and the program may still start after this process has ended. The child
// keeps standard input, output and error and the passed descriptor; every other descriptor of
// this process is closed at its exec, whether or not it was opened close-on-exec.
// Returns: the child's pid, or -1 (errno set, "Failed to create child process: <path>" on
// standard error) when no child can be made; this caller decides what that failure means.
pid_t sys_spawn(const char *path, const char *const argv[], const sys_spawn_options &options);

// Needs: pid a child of this process started to be waited for (not unwaited) and not collected.
// Ends it: SIGTERM, then SIGKILL once it has not ended within grace_ms, collecting it at its end
// (the signal handling then reports nothing for it). Waits at most twice grace_ms.
// Returns: true when the child was collected (or was no child of this process any more); false
// when it still stood after the SIGKILL's grace, to be collected when its end is reported.
bool sys_end_child(pid_t pid, int grace_ms);

// Needs: to be called only in a child just made by fork. Never returns.
// Guarantees: resets every signal to its default action, empties the signal mask, lets every
// descriptor from first_closed up be closed at the exec (a library may have opened one without
// close-on-exec, and a program of the unit is handed no file it was not meant to have) and runs
// path like execvp; when that fails, writes "execvp: <reason>" and a line end to standard
// error and raises SIGABRT. Uses only calls that are safe after fork in a threaded process.
[[noreturn]] void sys_exec_child(const char *path, const char *const argv[], int first_closed = 3);

// For the signal handling: appends to ended one mChildProcessExited or mChildProcessKilled
// message for each child of the launcher that has ended and was not reported yet, reaps the
// unwaited ones, and forgets them all. The others stay waitable for their owners. A child that
// its owner reaped before it was seen here is forgotten without a message.
void sys_collect_ended_children(std::vector<msg> &ended);

// Needs: path and argv as for sys_do_safe_vfork_exec; out not null.
// Returns: true after running the program with its standard output into a pipe, keeping at
// most cap bytes of that output in *out, closing the pipe (a program that writes more then
// gets SIGPIPE) and waiting for it to end. False, with errno set, when the pipe or the child
// cannot be made. A program that cannot be run gives true with empty output, as a shell would.
// The child is not reported by the signal handling: this call collects it.
// With in_fd not -1, the program reads its standard input from in_fd.
bool sys_run_read_output(const char *path, const char *const argv[], std::size_t cap, std::string *out,
                         int in_fd = -1);
