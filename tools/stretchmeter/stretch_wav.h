// Whole WAV files in and out for the time-stretch tools: 16-bit stereo at 44100 Hz in memory.
#pragma once

#include "orvsys/orvint.h"

#include <string>
#include <vector>

namespace stretchwav {

// Decodes a whole file (any rate or channel count the decoder takes, converted to 44100 Hz
// stereo) into interleaved frames. Returns: false with a reason in *why when it cannot.
bool read(const std::string &path, std::vector<audio16> &out, std::string *why);
// Writes interleaved stereo frames as a 16-bit 44100 Hz WAV. Returns: false on any failure.
bool write(const std::string &path, const std::vector<audio16> &frames);

} // namespace stretchwav
