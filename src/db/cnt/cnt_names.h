// Names taken from file paths as playlists and imported songs show them.
#pragma once

#include <cstddef>

// Returns: a new string (std::free) holding the file name of path without folders and
// extension: the part after the last "/", else after the last "\", else after the last ":",
// else the whole path, cut before its last "."; null for a null path or when memory is out.
char *cnt_alloc_file_name(const char *path);

// Replaces every "/" and "\" of path in place with divider. Returns: the path's length (0 for
// null).
std::size_t cnt_set_path_divide_char(char *path, char divider);
