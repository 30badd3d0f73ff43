// The recorder before its thread lands: the shared ring and flags, and an idle start and stop.
#include "snd_rec.h"

snd_record_control rec_struct;
audio16 record_encoder_frame[2 * SND_REC_RING_FRAMES];

int rec_init() {
    return 0;
}

void rec_destroy() {}
