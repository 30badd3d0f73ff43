// The raw PCM reader through the decoder front end: any bytes are 16-bit stereo at 44100 Hz,
// read front to back at that rate or converted, with one or two output channels; seeks are
// not carried out.
#include "codec_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string path = codecfuzz::scratchFile("input.raw", data, size);
    codecfuzz::exercise(path, 44100, true, 2048);
    codecfuzz::exercise(path, 11025, false, 77);
    const std::string pcm = codecfuzz::scratchFile("input.pcm", data, size);
    codecfuzz::exercise(pcm, 22050, true, 333);
    return 0;
}
