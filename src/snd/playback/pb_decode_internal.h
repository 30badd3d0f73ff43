// The decode set-up steps shared by the decision (pb_decode.cpp) and page selection
// (pb_select.cpp).
#pragma once

#include "playback/pb_internal.h"

// A page joining the active stretch in direction dir (its sign). Returns DECODE_REQUIRED
// with the page DECODING, or DECODE_OFF when nothing is to be decoded now.
pb_decode_state setup_normal_decode(pb_controller *pb, int dir);
// The next missing page of the armed jump's trigger, else of the first trigger missing one.
pb_decode_state setup_cache_decode(pb_controller *pb);
// The page to decode into next to frame ptjoin in direction dir, or null; *out_vactive_page
// = the page it joins (or null). May shorten *active when it takes one of its pages.
pb_page *select_page_for_decode(pb_controller *pb, s64 ptjoin, int dir, pb_page **out_vactive_page, range *active);
