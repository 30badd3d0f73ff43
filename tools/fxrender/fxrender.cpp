// fxrender: runs one deck's effect slot over a generated input or a WAV file, period by period,
// as the engine would, and reports what came out.
//
//   fxrender [-v] [-i impulse|sine|noise|hot|FILE.wav] [-s SECONDS] [--at FRAME] [--freq HZ]
//            [--seed N] [--grid BPM[,FIRST_MS]] [-e PERIOD:ACTION[=VALUE][,...]]... [-o OUT.wav]
//            [-r REPORT] [--peaks N]
//
// Inputs: a single impulse of 2^22 at --at (default frame 44100), a sine of 2^22 at --freq, white
// noise within +-2^22, "hot" noise of +-2^25 samples (a deck chain's largest before the mixer),
// or a WAV file (16-bit samples enter as value x 256, as the gain stage gives them).
// Events apply at the start of their period, in order, as the engine's message handler applies
// them: select=NAME|0..9 (filter delay flange slice hpf lpf bpf phaser tapedelay rbslice), on,
// off, mix=V, param1=V, param2=V (V 0..127 as the effect sees it: the slot gets the controller
// value 2V), tempo=BPM (0: none known), speed=RATIO, pos=FRAME (the deck's play position). Then
// the tempo check, then the period. The deck plays at the speed ratio (0: stopped), its
// position advancing by it each period; with --grid it has a beat grid of that tempo (and
// that tempo until a tempo event) whose first beat lies at FIRST_MS, which the slice effects
// align their start to.
// -v prints the effects' verbose lines. -o writes the output as a 16-bit WAV (value / 256,
// saturated); -r writes a line per period: its number, the output's RMS per channel and 1 when
// the output equals the input bit for bit. The summary goes to standard output: the periods
// equal to the input, the peak magnitude and, for an impulse, the largest peaks after it with
// the ratio of each to the one before.
//
// Exit status: 0; 1 when a file cannot be read or written; 2 for a usage error.
#include "fxrender_options.h"

#include "codecs/decoder/decoder.h"
#include "codecs/encoder/encoder.h"
#include "effects/fx_control.h"
#include "effects/fx_fixed_grid.h"
#include "effects/fx_log.h"
#include "orvsys/orvfixed.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace fxrender;

constexpr u32 kFrames = 256;
constexpr u32 kValues = 2 * kFrames;
constexpr u32 kRate = 44100;
constexpr s32 kLevel = 1 << 22;
constexpr s32 kHot = 1 << 25;
// Peaks closer than this to a larger one belong to it.
constexpr u64 kPeakSpacing = 32;

using Period = std::vector<audio24>;

struct DecoderDeleter {
    void operator()(decoder_struct *d) const { decoder_destroy(d); }
};
struct EncoderDeleter {
    void operator()(encoder_struct *e) const { encoder_destroy(e); }
};
struct SlotDeleter {
    void operator()(fx_control *fx) const { fx_control_destroy(fx); }
};
struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};

int usage(const std::string &why) {
    std::fprintf(stderr,
                 "fxrender: %s\n"
                 "usage: fxrender [-v] [-i impulse|sine|noise|hot|FILE.wav] [-s SECONDS] [--at FRAME]\n"
                 "                [--freq HZ] [--seed N] [--grid BPM[,FIRST_MS]] [-e PERIOD:ACTION[=VALUE][,...]]...\n"
                 "                [-o OUT.wav] [-r REPORT] [--peaks N]\n"
                 "  actions: select=NAME|0-9 on off mix=0-127 param1=0-127 param2=0-127 tempo=BPM speed=RATIO\n"
                 "           pos=FRAME\n",
                 why.c_str());
    return 2;
}

// The input, one period at a time.
class Input {
public:
    explicit Input(const Options &o) : o_(o), rng_(o.seed) {
        total_ = static_cast<u64>(std::llround(o.seconds * kRate));
    }

    // Opens a file input; false when it cannot be read.
    bool open() {
        if (o_.source != Source::File) return true;
        decoder_.reset(decoder_new(kRate, 1, kFrames));
        if (!decoder_) return false;
        return decoder_open(decoder_.get(), o_.inputFile.c_str(), DECODER_MODE_DECODE, nullptr, 0, SRC_QUALITY_HIGH) ==
               DECODER_ERROR_NOERROR;
    }

    const char *name() const {
        static constexpr const char *kNames[] = {"impulse", "sine", "noise", "hot", "file"};
        return kNames[static_cast<int>(o_.source)];
    }

    // The next period (the last one padded with silence); false at the end.
    bool next(Period &p) {
        std::fill(p.begin(), p.end(), 0);
        if (o_.source == Source::File) return readFile(p);
        if (frame_ >= total_) return false;
        for (u32 f = 0; f < kFrames; ++f, ++frame_) {
            if (frame_ >= total_) break;
            const audio24 s = generate();
            p[2 * f] = s;
            p[2 * f + 1] = o_.source == Source::Noise || o_.source == Source::Hot ? generate() : s;
        }
        return true;
    }

private:
    audio24 generate() {
        switch (o_.source) {
        case Source::Impulse:
            return frame_ == o_.impulseFrame ? kLevel : 0;
        case Source::Sine:
            return static_cast<audio24>(kLevel * std::sin(2.0 * std::numbers::pi * o_.sineHz *
                                                          static_cast<double>(frame_) / kRate));
        case Source::Noise:
            return std::uniform_int_distribution<s32>(-kLevel, kLevel)(rng_);
        case Source::Hot:
            return (rng_() & 1u) != 0 ? kHot : -kHot;
        default:
            return 0;
        }
    }

    bool readFile(Period &p) {
        if (done_) return false;
        audio16 pcm[kValues] = {};
        s32 n = kFrames;
        const decoder_error e = decoder_getSample(decoder_.get(), pcm, &n);
        if (e != DECODER_ERROR_NOERROR) done_ = true;
        n = std::clamp<s32>(n, 0, kFrames);
        if (n == 0) return false;
        for (s32 i = 0; i < 2 * n; ++i) p[i] = static_cast<audio24>(pcm[i]) * 256;
        return true;
    }

    const Options &o_;
    std::mt19937 rng_;
    u64 total_ = 0;
    u64 frame_ = 0;
    bool done_ = false;
    std::unique_ptr<decoder_struct, DecoderDeleter> decoder_;
};

// The deck's side of the slot: the tempo and speed the tempo check hands it, and the grid,
// position and speeds the slice effects read through the deck view.
struct Deck {
    fx_control *fx;
    fx_fixed_grid &grid;
    float tempo = 0.0f;
    float speed = 1.0f;
    double position = 0.0;

    // After a period: the deck moved on at its speed.
    void advance() {
        position += kFrames * static_cast<double>(speed);
        grid.position = static_cast<u32>(static_cast<u64>(static_cast<s64>(position))); // wraps below 0
    }
    void setSpeed(float ratio) {
        speed = ratio;
        const frac_t f = orv::truncSat32(ratio * static_cast<float>(FRAC_ONE));
        grid.pitch_speed = f;
        grid.target_speed = f;
    }

    void apply(const Event &e) {
        // Controls travel as the controller value the slot halves.
        const u8 controller = static_cast<u8>(std::clamp(e.value, 0.0, 127.0) * 2);
        switch (e.action) {
        case Action::Select:
            fx_control_select_active(fx, static_cast<snd_fx_type>(e.value));
            break;
        case Action::On:
            fx_control_enable_active(fx, true);
            break;
        case Action::Off:
            fx_control_enable_active(fx, false);
            break;
        case Action::Mix:
            fx_control_set_midi(fx, SFX_MIDI_MIX, controller);
            break;
        case Action::Param1:
            fx_control_set_midi(fx, SFX_MIDI_PARAM1, controller);
            break;
        case Action::Param2:
            fx_control_set_midi(fx, SFX_MIDI_PARAM2, controller);
            break;
        case Action::Tempo:
            tempo = static_cast<float>(e.value);
            break;
        case Action::Speed:
            setSpeed(static_cast<float>(e.value));
            break;
        case Action::Pos:
            position = e.value;
            grid.position = static_cast<u32>(e.value);
            break;
        }
    }
};

struct Peak {
    u64 frame;
    s64 value;
};

// What the summary reports, gathered period by period.
class Stats {
public:
    explicit Stats(const Options &o) : o_(o) {}

    void add(u64 period, const Period &in, const Period &out, std::FILE *report) {
        const bool equal = in == out;
        if (equal) {
            ++equalPeriods_;
            if (runStart_ < 0) runStart_ = static_cast<s64>(period);
        } else {
            closeRun(period);
        }
        double sum[2] = {0.0, 0.0};
        for (u32 f = 0; f < kFrames; ++f) {
            for (u32 ch = 0; ch < 2; ++ch) {
                const s64 s = out[2 * f + ch];
                sum[ch] += static_cast<double>(s) * static_cast<double>(s);
                if (std::llabs(s) > peak_) {
                    peak_ = std::llabs(s);
                    peakFrame_ = period * kFrames + f;
                }
            }
            const u64 frame = period * kFrames + f;
            if (o_.source == Source::Impulse && frame >= o_.impulseFrame) after_.push_back(out[2 * f]);
        }
        if (report != nullptr) {
            std::fprintf(report, "%llu %.1f %.1f %d\n", static_cast<unsigned long long>(period),
                         std::sqrt(sum[0] / kFrames), std::sqrt(sum[1] / kFrames), equal ? 1 : 0);
        }
        periods_ = period + 1;
    }

    void print(const char *inputName) {
        closeRun(periods_);
        std::printf("fxrender: %llu periods (%llu frames) of %s\n", static_cast<unsigned long long>(periods_),
                    static_cast<unsigned long long>(periods_ * kFrames), inputName);
        std::printf("bit-equal periods: %llu of %llu:", static_cast<unsigned long long>(equalPeriods_),
                    static_cast<unsigned long long>(periods_));
        constexpr std::size_t kMaxRuns = 16;
        for (std::size_t i = 0; i < runs_.size() && i < kMaxRuns; ++i) {
            std::printf(" %llu-%llu", static_cast<unsigned long long>(runs_[i].first),
                        static_cast<unsigned long long>(runs_[i].second));
        }
        std::printf("%s\n", runs_.size() > kMaxRuns ? " ..." : "");
        std::printf("peak magnitude: %lld at frame %llu\n", static_cast<long long>(peak_),
                    static_cast<unsigned long long>(peakFrame_));
        if (o_.source == Source::Impulse) printPeaks();
    }

private:
    void closeRun(u64 period) {
        if (runStart_ < 0) return;
        runs_.emplace_back(static_cast<u64>(runStart_), period - 1);
        runStart_ = -1;
    }

    // The largest local maxima of the left channel from the impulse on, each at least
    // kPeakSpacing frames from a larger one, in time order.
    void printPeaks() {
        std::vector<Peak> candidates;
        for (std::size_t i = 0; i < after_.size(); ++i) {
            const s64 m = std::llabs(after_[i]);
            if (m == 0) continue;
            if (i > 0 && std::llabs(after_[i - 1]) > m) continue;
            if (i + 1 < after_.size() && std::llabs(after_[i + 1]) > m) continue;
            candidates.push_back({i, after_[i]});
        }
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const Peak &a, const Peak &b) { return std::llabs(a.value) > std::llabs(b.value); });
        std::vector<Peak> chosen;
        for (const Peak &c : candidates) {
            if (chosen.size() >= o_.peaks) break;
            const bool near = std::any_of(chosen.begin(), chosen.end(), [&](const Peak &p) {
                return (c.frame > p.frame ? c.frame - p.frame : p.frame - c.frame) < kPeakSpacing;
            });
            if (!near) chosen.push_back(c);
        }
        std::sort(chosen.begin(), chosen.end(), [](const Peak &a, const Peak &b) { return a.frame < b.frame; });
        std::printf("impulse at frame %llu: %zu peaks\n", static_cast<unsigned long long>(o_.impulseFrame),
                    chosen.size());
        for (std::size_t i = 0; i < chosen.size(); ++i) {
            std::printf("  +%llu %lld", static_cast<unsigned long long>(chosen[i].frame),
                        static_cast<long long>(chosen[i].value));
            if (i > 0) {
                std::printf(" ratio %.4f", static_cast<double>(chosen[i].value) / static_cast<double>(chosen[i - 1].value));
            }
            std::printf("\n");
        }
    }

    const Options &o_;
    u64 periods_ = 0;
    u64 equalPeriods_ = 0;
    s64 runStart_ = -1;
    std::vector<std::pair<u64, u64>> runs_;
    s64 peak_ = 0;
    u64 peakFrame_ = 0;
    std::vector<audio24> after_; // the left output from the impulse on
};

int render(const Options &o) {
    Input input(o);
    if (!input.open()) {
        std::fprintf(stderr, "fxrender: cannot read %s\n", o.inputFile.c_str());
        return 1;
    }
    fx_fixed_grid grid{};
    fx_fixed_grid_init(&grid, static_cast<float>(o.gridBpm), o.gridFirstMs);
    std::unique_ptr<fx_control, SlotDeleter> fx(fx_control_new(kFrames, kRate, &grid.view));
    if (!fx) {
        std::fprintf(stderr, "fxrender: no memory for the effect slot\n");
        return 1;
    }
    std::unique_ptr<encoder_struct, EncoderDeleter> wav;
    if (!o.outFile.empty()) {
        wav.reset(encoder_new(ENCODER_SAMPLE_FORMAT_INT16, 1u << 16));
        if (!wav || encoder_open(wav.get(), o.outFile.c_str(), kRate, ENCODER_SAMPLE_FORMAT_INT16, 2) !=
                        ENCODER_ERROR_NOERROR) {
            std::fprintf(stderr, "fxrender: cannot write %s\n", o.outFile.c_str());
            return 1;
        }
    }
    std::unique_ptr<std::FILE, FileCloser> report;
    if (!o.reportFile.empty()) {
        report.reset(std::fopen(o.reportFile.c_str(), "w"));
        if (!report) {
            std::fprintf(stderr, "fxrender: cannot write %s\n", o.reportFile.c_str());
            return 1;
        }
        std::fprintf(report.get(), "# period rms_left rms_right equal\n");
    }

    Deck deck{fx.get(), grid, static_cast<float>(o.gridBpm)};
    Stats stats(o);
    Period in(kValues), out(kValues);
    std::vector<s16> pcm(kValues);
    auto event = o.events.begin();
    for (u64 period = 0; input.next(in); ++period) {
        for (; event != o.events.end() && event->period == period; ++event) deck.apply(*event);
        fx_control_check_bpm(fx.get(), deck.tempo, deck.speed);
        out = in;
        fx_control_process(fx.get(), out.data(), out.data());
        deck.advance();
        stats.add(period, in, out, report.get());
        if (wav) {
            for (u32 i = 0; i < kValues; ++i) pcm[i] = orv::sat16(out[i] / 256);
            if (encoder_addSamples(wav.get(), pcm.data(), kFrames) != ENCODER_ERROR_NOERROR) {
                std::fprintf(stderr, "fxrender: cannot write %s\n", o.outFile.c_str());
                return 1;
            }
        }
    }
    if (wav) encoder_close(wav.get());
    if (report && std::fflush(report.get()) != 0) {
        std::fprintf(stderr, "fxrender: cannot write %s\n", o.reportFile.c_str());
        return 1;
    }
    stats.print(input.name());
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string why;
    const auto options = parseOptions(argc - 1, argv + 1, &why);
    if (!options) return usage(why);
    // Tools run the slot on a normal thread: its lines print at once.
    fx_log_bind(fx_log_print);
    fx_log_set_verbose(options->verbose);
    return render(*options);
}
