/*
 * Turns a timed script into messages stamped with the period they are due in. Each line gives
 * seconds, a deck word and a command; the seconds become a count of 256-frame periods at 44.1 kHz.
 * The command becomes a control change, a note-on, or a sysex message found by alias or by message
 * name, carrying up to three 32-bit argument words. harness_script_read runs every line through
 * harness_script_line, reports each bad line instead of stopping at the first, and sorts the
 * entries by period, so lines may come in any order.
 */
#include "harness_script.h"

#include "sys/msg/msgnames.h"
#include "sys/msg/msgvocab.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string_view>

namespace {

// About 5.8 ms, one engine period.
constexpr double kPeriodSeconds = 256.0 / 44100.0;
// One day, the latest time a line may name.
constexpr double kMaxSeconds = 86400.0;

struct Alias {
    std::string_view word;
    u16 name;
};

// The engine commands by their everyday words; any other command is a message's own name.
constexpr std::array<Alias, 14> kAliases{{
    {"load", mLoadCmd},
    {"unload", mUnloadCmd},
    {"play", mPlayCmd},
    {"pause", mPauseCmd},
    {"cue", mCueBtnDwn},
    {"cueup", mCueBtnUp},
    {"pitch", mSpeedAbsReq},
    {"pitchreset", mSpeedResetReq},
    {"loop", mLoadLoopCmd},
    {"loopengage", mLoopEngageCmd},
    {"jog", mJogMotion},
    {"rec", mRecordStartSnd},
    {"recstop", mRecordStopSnd},
    {"video", mVideoSoundReq},
}};

// The index in kNames is the deck number, so "S2" and "3" both give 3.
bool parseDeck(const std::string &word, u16 *deck) {
    static constexpr std::array<std::string_view, 7> kNames{"A", "B", "S1", "S2", "S3", "S4", "P"};
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (word == kNames[i] || word == std::to_string(i)) {
            *deck = static_cast<u16>(i);
            return true;
        }
    }
    // The mixer's controllers (crossfader, headphone mix and volume) come on channel 7.
    if (word == "M" || word == "7") {
        *deck = DECK_INVALID;
        return true;
    }
    return false;
}

// Base 0 takes "0x10" and "-5"; *out is written only when the value is in range.
bool parseNumber(const std::string &word, long long lo, long long hi, long long *out) {
    errno = 0;
    char *end = nullptr;
    const long long v = std::strtoll(word.c_str(), &end, 0);
    if (errno != 0 || end == word.c_str() || *end != '\0' || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// Aliases are tried first, so an alias shadows a message whose name has the same text; after that,
// every named message id past mSYSEX_BEGIN is scanned.
bool nameOf(const std::string &word, u16 *name) {
    for (const Alias &a : kAliases) {
        if (word == a.word) {
            *name = a.name;
            return true;
        }
    }
    for (unsigned id = mSYSEX_BEGIN + 1; id < mMSG_NAME_COUNT; ++id) {
        const char *text = msg_name_text(id);
        if (text != nullptr && word == text) {
            *name = static_cast<u16>(id);
            return true;
        }
    }
    return false;
}

} // namespace

bool harness_script_line(const std::string &line, harness_entry *e, bool *blank, std::string *why) {
    // Everything from the first '#' is cut, so a line of spaces or only a comment sets *blank and
    // is skipped silently.
    std::istringstream in(line.substr(0, line.find('#')));
    std::string when, deckWord, command;
    *blank = false;
    if (!(in >> when)) {
        *blank = true;
        return false;
    }
    char *end = nullptr;
    const double seconds = std::strtod(when.c_str(), &end);
    // Refuses trailing text such as "1.5s", as well as inf, NaN and negative times.
    if (end == when.c_str() || *end != '\0' || !std::isfinite(seconds) || seconds < 0 || seconds > kMaxSeconds) {
        *why = "bad time";
        return false;
    }
    u16 deck = 0;
    if (!(in >> deckWord) || !parseDeck(deckWord, &deck)) {
        *why = "bad deck";
        return false;
    }
    if (!(in >> command)) {
        *why = "no command";
        return false;
    }
    std::vector<long long> args;
    for (std::string word; in >> word;) {
        long long v = 0;
        // At most three arguments. Each must lie between INT32_MIN and UINT32_MAX, so both -1 and
        // 0xFFFFFFFF fit a 32-bit word.
        if (args.size() == 3 || !parseNumber(word, INT32_MIN, UINT32_MAX, &v)) {
            *why = "bad argument " + word;
            return false;
        }
        args.push_back(v);
    }
    // Rounded to the nearest period: 1.0 s / (256/44100 s) = 172.27 gives period 172.
    e->period = std::llround(seconds / kPeriodSeconds);
    // Cleared so that body words no argument fills are zero.
    e->message = msg{};
    if (command == "cc") {
        // A control change on the deck's channel: faders, knobs and the crossfader.
        if (args.size() != 2 || args[0] < 0 || args[0] > 127 || args[1] < 0 || args[1] > 127) {
            *why = "cc takes a controller and a value (0 to 127)";
            return false;
        }
        msg_stuff_cc(&e->message, static_cast<u8>(args[0]), static_cast<u8>(deck), static_cast<u8>(args[1]));
        return true;
    }
    if (command == "note") {
        // A key pressed on the deck's channel with a velocity: sync, seek and the other keys.
        if (args.size() != 2 || args[0] < 0 || args[0] > 127 || args[1] < 0 || args[1] > 127) {
            *why = "note takes a key and a velocity (0 to 127)";
            return false;
        }
        msg_stuff_noteon(&e->message, static_cast<u8>(args[0]), static_cast<u8>(deck), static_cast<u8>(args[1]));
        return true;
    }
    if (deck == DECK_INVALID) {
        // No deck answers on the mixer's channel: a named command there would reach nothing.
        *why = "the mixer (M) takes only cc and note";
        return false;
    }
    u16 name = 0;
    if (!nameOf(command, &name)) {
        *why = "unknown command " + command;
        return false;
    }
    // Arguments go into consecutive 4-byte body words in host order, so -1 becomes 0xFFFFFFFF.
    msg_stuff_sysex(&e->message, name, deck);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const u32 word = static_cast<u32>(args[i]);
        std::memcpy(e->message.sysex.body.data + 4 * i, &word, sizeof word);
    }
    return true;
}

bool harness_script_read(FILE *in, FILE *err, std::vector<harness_entry> *out) {
    // A line longer than the buffer ends the whole read with false at once, unlike a line that
    // does not parse; a last line without a newline is accepted at end of file.
    char buf[512];
    int number = 0;
    bool ok = true;
    while (std::fgets(buf, sizeof buf, in) != nullptr) {
        ++number;
        std::string line(buf);
        if (!line.empty() && line.back() != '\n' && !std::feof(in)) {
            std::fprintf(err, "sndharness: script line %d is too long\n", number);
            return false;
        }
        harness_entry e{};
        bool blank = false;
        std::string why;
        if (harness_script_line(line, &e, &blank, &why)) {
            out->push_back(e);
        } else if (!blank) {
            std::fprintf(err, "sndharness: script line %d: %s\n", number, why.c_str());
            ok = false;
        }
    }
    // Stable, so entries due in the same period keep the order in which the file gives them.
    std::stable_sort(out->begin(), out->end(),
                     [](const harness_entry &a, const harness_entry &b) { return a.period < b.period; });
    return ok;
}

// Gives the tap specs the same deck words as the script.
bool harness_parse_deck(const std::string &word, u16 *deck) {
    return parseDeck(word, deck);
}
