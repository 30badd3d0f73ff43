// Helpers of the content-import tests.
#pragma once

#include "codecs/encoder/encoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cnttest {

// Writes frames of stereo silence at 44100 Hz with the unit's WAV writer, as a recording is.
inline void writeSilentWav(const std::string &path, u32 frames) {
    encoder_struct *e = encoder_new(ENCODER_SAMPLE_FORMAT_INT16, 1 << 14);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(encoder_open(e, path.c_str(), 44100, ENCODER_SAMPLE_FORMAT_INT16, 2), ENCODER_ERROR_NOERROR);
    const std::vector<audio16> silence(2 * static_cast<std::size_t>(frames), 0);
    EXPECT_EQ(encoder_addSamples(e, silence.data(), frames), ENCODER_ERROR_NOERROR);
    encoder_close(e);
    encoder_destroy(e);
}

} // namespace cnttest
