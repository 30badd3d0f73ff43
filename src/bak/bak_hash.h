// A song file's MD5 hash by the MD5 tool: the file goes to its standard input, so that no file
// name (one holding "\" or a line end makes the tool change its output) reaches it.
#pragma once

#include "orvsys/orvint.h"

#include <cstddef>
#include <sys/types.h>

inline constexpr std::size_t BAK_HASH_LENGTH = 32;

// Returns: true when text is exactly 32 lower-case hexadecimal digits (as the tool prints them).
bool bak_hash_is_valid(const char *text);

// Starts the tool at nice 15 on the open file file_fd (the caller keeps and closes it), its
// output into a pipe. Returns: its pid with *read_fd the pipe's read end (the caller closes it);
// -1 when the pipe or the child cannot be had (the system error printed with "pipe" or "fork").
pid_t bak_start_md5(int file_fd, int *read_fd);

// Reads the tool's output from fd until 32 bytes or the end. Returns: true with the hash and its
// terminating zero in hash (at least 33 bytes) when they are 32 lower-case hex digits; false
// with hash empty otherwise.
bool bak_read_hash(int fd, char *hash);
