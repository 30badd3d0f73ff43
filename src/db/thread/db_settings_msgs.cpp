// The settings pairs of "@db_in_q": a change stores the value (range-checked by the store) and
// answers as a get does, with the value read back, so a refused value confirms the old one.
#include "db/records/db_settings.h"
#include "db/thread/db_thread_internal.h"
#include "sys/msg/msgnames.h"
#include "sys/msg/msgvocab.h"

#include <array>

namespace {

// Only the change id is held, because a get or change message is matched by adding 1 to it and the
// answer is sent under the id 2 after it, so each setting's three message ids must stay
// consecutive.
struct SettingPair {
    u16 change; // the get id follows it, then the confirm id
    u16 key;
};

// Builds an entry from the word that ends the change message's name, as PAIR(VU, SETTING_VU) gives
// {mSettingChangeVU, SETTING_VU}.
#define PAIR(word, key)                                                                                      \
    SettingPair {                                                                                            \
        mSettingChange##word, key                                                                            \
    }
// dbHandleSetting scans this from the start and stops at the first pair whose change or get id
// matches.
constexpr std::array<SettingPair, 31> kPairs = {PAIR(Theme, SETTING_CURRENT_THEME),
                                                PAIR(AutoCue, SETTING_AUTO_CUE),
                                                PAIR(AutoLoopLen, SETTING_AUTOLOOP_LEN),
                                                PAIR(HeadPhoneSplit, SETTING_HEADPHONE_SPLIT),
                                                PAIR(MicBoost, SETTING_MIC_BOOST),
                                                PAIR(HPBoost, SETTING_HEADPHONE_BOOST),
                                                PAIR(PitchSlider, SETTING_PITCH_SLIDER),
                                                PAIR(KeylockA, SETTING_KEYLOCK_A),
                                                PAIR(KeylockB, SETTING_KEYLOCK_B),
                                                PAIR(XFadeTime, SETTING_XFADE_TIME),
                                                PAIR(XFadeCurve, SETTING_XFADE_CURVE),
                                                PAIR(HamsterSwitch, SETTING_HAMSTER_SWITCH),
                                                PAIR(PlatterStrtSpd, SETTING_PLTTR_STRT_SPD),
                                                PAIR(PlatterBrkSpd, SETTING_PLTTR_BRK_SPD),
                                                PAIR(PlatterRlsSpd, SETTING_PLTTR_RLS_SPD),
                                                PAIR(Language, SETTING_LANGUAGE),
                                                PAIR(LoadWarning, SETTING_LOAD_WARNING),
                                                PAIR(TimeDesc, SETTING_TIME_DESC),
                                                PAIR(JumpTo, SETTING_JUMPTO),
                                                PAIR(TrackEndWarning, SETTING_TRACK_END_WARNING),
                                                PAIR(ShutoffTime, SETTING_SHUTOFF_TIME),
                                                PAIR(HideDemos, SETTING_HIDE_DEMOS),
                                                PAIR(ScreenBrightness, SETTING_SCREEN_BRIGHTNESS),
                                                PAIR(VU, SETTING_VU),
                                                PAIR(SoftTakeover, SETTING_SOFT_TAKEOVER),
                                                PAIR(MIDIChannel, SETTING_MIDI_CHANNEL),
                                                PAIR(DemoScreen, SETTING_DEMO_LOAD_SCREEN),
                                                PAIR(FirstRun, SETTING_FIRST_RUN),
                                                PAIR(Analyze, SETTING_ANALYZE),
                                                PAIR(SYNC, SETTING_SYNC_BEHAVIOUR),
                                                PAIR(Skew, SETTING_TOUCH_BEHAVIOUR)};
#undef PAIR

// Fixes the id range at build time: 129 to 221 is 93 ids, three for each of the 31 pairs, so
// renumbering the messages fails here rather than at run time.
static_assert(mSettingChangeTheme == 129 && mSettingConfirmSkew == 221);

} // namespace

// Returns false when name is neither the change nor the get id of any pair, and nothing is saved
// or sent then. For example, 129 saves the theme and answers 131, while 130 only answers 131.
bool dbHandleSetting(u16 name, u32 value) {
    for (const SettingPair &pair : kPairs) {
        const bool change = name == pair.change;
        if (!change && name != pair.change + 1) continue;
        // The unsigned message value is reinterpreted as s32 for the store. A get skips saving and
        // goes straight to the answer.
        if (change) db_save_setting(pair.key, static_cast<s32>(value));
        msg confirm{};
        // The answer carries the value read back after the save, not the value that was sent.
        msg_stuff_setting(&confirm, static_cast<u16>(pair.change + 2), db_get_setting(pair.key));
        dbBroadcast(confirm);
        return true;
    }
    return false;
}
