// Stand-in for the music library, kept for the display checks' test build of deckhost (deckhost
// itself runs the real library): it takes the hot-plug listener's drive reports as the library
// does, freeing each drive description, and answers the settings the interface asks for at
// start with their confirmations.
#include "db/db.h"
#include "db/records/db_settings.h"

#include "standin/standin.h"
#include "sys/hotplug/usbblock.h"
#include "sys/proc/verbose.h"

#include <cstdio>
#include <iterator>

namespace {

constexpr u16 kDriveMsgs[] = {mBlockDevAdded,         mBlockDevRemoved,    mAllDevicesLoaded,
                              mSettingGetTrackEndWarning, mSettingGetMIDIChannel, mSettingGetPitchSlider,
                              mSettingGetLoadWarning,  mSettingGetJumpTo,   mSettingGetKeylockA,
                              mSettingGetKeylockB,     mSettingGetScreenBrightness};

struct SettingGet {
    u16 get; // the confirmation is the id after it
    u32 code;
};
constexpr SettingGet kSettingGets[] = {
    {mSettingGetTrackEndWarning, SETTING_TRACK_END_WARNING}, {mSettingGetMIDIChannel, SETTING_MIDI_CHANNEL},
    {mSettingGetPitchSlider, SETTING_PITCH_SLIDER},          {mSettingGetLoadWarning, SETTING_LOAD_WARNING},
    {mSettingGetJumpTo, SETTING_JUMPTO},                     {mSettingGetKeylockA, SETTING_KEYLOCK_A},
    {mSettingGetKeylockB, SETTING_KEYLOCK_B},                {mSettingGetScreenBrightness, SETTING_SCREEN_BRIGHTNESS}};

void takeDriveReport(standin_module &, const msg &m) {
    const u16 name = msg_get_name(&m);
    if (name == mBlockDevAdded || name == mBlockDevRemoved) usb_block_info_destroy(m.sysex.body.block.info);
    for (const SettingGet &s : kSettingGets) {
        if (s.get != name) continue;
        msg confirm{};
        msg_stuff_setting(&confirm, static_cast<u16>(name + 1), db_get_setting(s.code));
        q_put(nullptr, &confirm, Q_PRIORITY, Q_WAIT_FOREVER);
    }
}

standin_module library{.name = "db",
                       .code = MODULE_DB,
                       .queue_name = "@db_in_q",
                       .more_msgs = kDriveMsgs,
                       .more_count = static_cast<int>(std::size(kDriveMsgs)),
                       .on_message = takeDriveReport};

} // namespace

int db_init() {
    if (verbose) std::printf("DB: initializing\n");
    standin_start(library, true);
    return 0;
}

void db_destroy() {
    standin_stop(library);
}

void db_demo_content_init() {
    msg m{};
    msg_stuff_sysex0(&m, mDemoDeviceAdded);
    q_put(nullptr, &m, Q_PRIORITY, Q_WAIT_FOREVER);
}
