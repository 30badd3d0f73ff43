// Walking a whole ADTS or ADIF stream held in memory frame by frame, the way a file reader
// drives the decoder: decode, and after an error pass one byte and search on. For the tools
// and checks that decode whole files through the decoder's public calls; the stream reader
// refills from a file and keeps its own loop.
#pragma once

#include "codecs/aacdec/aacdec.h"

namespace orv {

// Needs: dec a fresh decoder, data[0..size) an ADTS or ADIF stream, out room for one frame
// (AAC_MAX_NCHANS × AAC_MAX_NSAMPS samples). Decodes frame after frame; after an error the walk
// passes one byte and searches on, and it ends when the data runs short with no sync word left.
// visit(err) sees each result but that last one: on 0 out holds the frame (see
// AACGetLastFrameInfo). A visit returning false ends the walk.
template <typename Visit>
void walkAacFrames(HAACDecoder dec, unsigned char *data, int size, short *out, int forceMono, Visit visit) {
    unsigned char *p = data;
    int left = size;
    while (left > 0) {
        const int err = AACDecode(dec, &p, &left, out, 0, forceMono);
        if (err == ERR_AAC_INDATA_UNDERFLOW && AACFindSyncWord(p, left) < 0) break;
        if (!visit(err)) break;
        if (err != ERR_AAC_NONE) {
            p++;
            left--;
        }
    }
}

} // namespace orv
