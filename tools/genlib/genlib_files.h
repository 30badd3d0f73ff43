// genlib --files: a drive folder of generated files as a user's stick holds them.
#pragma once

#include "orvsys/orvint.h"

#include <string>

// Writes a deterministic drive of n song files under dir from the templates in template_dir
// (template.mp3, .m4a, .flac, .wav, .aiff), tagged from gen_song_tags, with everything a scan
// must skip or treat apart, and "genlib-manifest.txt" with the counts a scan should find.
// Returns: 0, or 1 after a message.
int gen_files(u32 n, const std::string &dir, const std::string &template_dir);
