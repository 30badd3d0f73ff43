// A reference filter section for the filter effects' tests: a copy of an effect's section (its
// parameters, coefficients and state) or a new one, run over whole periods in 128-frame blocks
// as the effects run theirs.
#pragma once

#include "biquad/biquad.h"

#include "dftest.h"

#include <memory>

namespace fxtest {

struct SectionDeleter {
    void operator()(biquad *b) const { biquad_destroy(b); }
};
using Section = std::unique_ptr<biquad, SectionDeleter>;

inline Section newSection(biquad_type type) {
    return Section(biquad_new(128, BIQUAD_TOPO_DF1, type, dftest::kRate));
}

// A section in the same state as `of`, to run beside it.
inline Section copySection(const biquad &of) {
    Section s = newSection(of.type);
    *s = of;
    return s;
}

inline dftest::Period filterPeriod(biquad *b, const dftest::Period &in) {
    dftest::Period out{};
    for (u32 block = 0; block < dftest::kFrames / 128; ++block) {
        biquad_process(b, in.data() + 256 * block, out.data() + 256 * block);
    }
    return out;
}

} // namespace fxtest
