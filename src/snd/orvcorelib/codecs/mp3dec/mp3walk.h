// Walking a whole MP3 stream held in memory frame by frame, the way a file reader drives the
// decoder: find a sync word, decode the frame behind it, and pass one byte over a sync word
// that leads to no frame. For the tools and checks that decode whole files through the
// decoder's public calls; the stream reader refills from a file and keeps its own loop.
#pragma once

#include "codecs/mp3dec/mp3dec.h"

namespace orv {

// An MP3 decode result that says no valid frame starts at the sync word (the walk passes it).
constexpr bool mp3FalseSync(int err) {
    return err <= ERR_MP3_INVALID_FRAMEHEADER && err >= ERR_MP3_INVALID_HUFFCODES;
}

// Needs: dec a fresh decoder, data[0..size) the stream after any tag, pcm room for one frame
// (2 × 1152 samples). Decodes every frame whose header reads, at factor for stereo frames and
// for mono ones too when reduceMono, else at the full rate. visit(err, header, usedFactor) sees
// every decode's result in stream order, false syncs (see mp3FalseSync) and the final
// ERR_MP3_INDATA_UNDERFLOW included; pcm holds the frame's output where err is 0 or
// ERR_MP3_MAINDATA_UNDERFLOW. A visit returning false ends the walk.
template <typename Visit>
void walkMp3Frames(HMP3Decoder dec, unsigned char *data, int size, short *pcm, int factor, bool reduceMono,
                   Visit visit) {
    unsigned char *ptr = data;
    int left = size;
    while (left > 0) {
        const int sync = MP3FindSyncWord(ptr, left);
        if (sync < 0) break;
        ptr += sync;
        left -= sync;
        MP3FrameInfo header;
        if (left < 6 || MP3GetNextFrameInfo(dec, &header, ptr) != ERR_MP3_NONE) {
            ++ptr;
            --left;
            continue;
        }
        const int f = reduceMono || header.nChans == 2 ? factor : 1;
        const int err = MP3Decode(dec, &ptr, &left, pcm, 0, 0, f);
        if (!visit(err, header, f) || err == ERR_MP3_INDATA_UNDERFLOW) break;
        if (mp3FalseSync(err)) {
            ++ptr;
            --left;
        }
    }
}

} // namespace orv
