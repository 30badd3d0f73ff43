// Tag readers run as the unit runs them: on a thread with the stack of the drive set-up thread
// (the thread helper's size, larger under the sanitizers as the unit's is), so that a file that
// recurses deeper than that stack holds is found here and not on a stick.
#pragma once

#include "../support/unit_stack.h"
#include "db/cnt/cnt_walk.h"

#include <functional>

namespace tagfuzz {

inline void on_reader_stack(const std::function<void()> &read) {
    orvtest::onUnitStack(CNT_TAG_READER_STACK, read);
}

} // namespace tagfuzz
