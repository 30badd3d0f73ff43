#include "lcd/shell/lcd_pump.h"

#include "lcd/lcd.h"
#include "lcd/shell/lcd_backlight.h"
#include "lcd/browse/lcd_browse.h"
#include "lcd/browse/lcd_browse_commands.h"
#include "lcd/overlay/lcd_framebuffer.h"
#include "lcd/window/lcd_gettext.h"
#include "lcd/home/lcd_home.h"
#include "lcd/home/lcd_info_screen.h"
#include "lcd/shell/lcd_keys.h"
#include "lcd/shell/lcd_knob.h"
#include "lcd/shell/lcd_main_panel.h"
#include "lcd/shell/lcd_neighbours.h"
#include "lcd/popups/lcd_popup.h"
#include "lcd/shell/lcd_pump_internal.h"
#include "lcd/shell/lcd_send.h"
#include "lcd/settings/lcd_settings.h"
#include "lcd/shell/lcd_state.h"
#include "lcd/status/lcd_status_bar.h"
#include "lcd/status/lcd_status_refresh.h"
#include "lcd/status/lcd_status_icon.h"
#include "lcd/shell/lcd_transitions.h"
#include "lcd/wave/lcd_wave_screen.h"
#include "lcd/shell/lcd_wrapper.h"
#include "db/records/db_records.h"
#include "db/records/db_song_read.h"
#include "sys/msg/popupids.h"
#include "sys/proc/verbose.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr int kPreviewDeck = 6;

// Pop-up requests that come before the interface's own announcement wait for it; a start that
// goes wrong sends a few, never this many.
constexpr std::size_t kEarlyPopupsMax = 64;

struct Pump {
    bool blockInput = true;
    bool firstFirstRun = true;
    lcd_knob_state knob;
    std::array<DbSongRec *, 2> songBar{};
    // Pop-up requests held until the interface is up (mDisplayPopupCmd, their texts ours).
    std::vector<msg> earlyPopups;
};

Pump pump;

bool mainDeck(unsigned deck) {
    return deck == DECK_A || deck == DECK_B;
}

void replaceSongBar(unsigned deck, u32 song_id) {
    DbSongRec *fresh = song_id ? db_get_ddb_song_rec(song_id) : nullptr;
    if (pump.songBar[deck]) db_free_song_rec(pump.songBar[deck]);
    pump.songBar[deck] = fresh;
}

// A load confirmation moves to the deck screen the user used last, unless the user asked to
// stay (jump-to) or is typing: leaving a text entry would lose what was typed.
void jumpToDeckScreen() {
    if (lcd_screen_state() == LCD_MENU_HOME || lcd_get_jumpto() != 0) return;
    if (lcd_in_substate(LCD_SUB_TEXT_ENTRY)) return;
    lcd_remove_substate(LCD_SUB_PLAYLIST_MOVE);
    // Closed only when open: toggling a closed search would open it.
    if (lcd_in_substate(LCD_SUB_SEARCH)) lcd_toggle_search(0);
    if (lcd_in_substate(LCD_SUB_SETTINGS)) lcd_settings_to_home(0);
    // A search-results view is left too: the deck screen's way back leads to the song views.
    if (lcd_get_sort_factor() > DB_SORT_VIDEO_LIST) lcd_toggle_search(0);
    if (lcd_state_home_not_wave()) lcd_to_home(0);
    else lcd_to_waveform(0);
}

void loadConfirm(const msg &m) {
    const unsigned deck = m.sysex.id;
    if (deck == kPreviewDeck) {
        lcd_info_preview_loaded();
        return;
    }
    if (!mainDeck(deck)) return;
    lcd_status_bar_mark_deck(static_cast<int>(deck), true, false);
    lcd_status_bar_set_play_icon(static_cast<int>(deck),
                                 deck == DECK_A ? "/gtk-2.0/Pause_Icon_Green.png" : "/gtk-2.0/Pause_Icon_Blue.png");
    jumpToDeckScreen();
    const u32 song = m.sysex.body.song_data.track_id;
    lcd_song_changed(deck, song);
    replaceSongBar(deck, song);
}

void unloadConfirm(const msg &m) {
    const unsigned deck = m.sysex.id;
    if (!mainDeck(deck)) return;
    lcd_status_bar_mark_deck(static_cast<int>(deck), false, true);
    lcd_status_bar_set_play_icon(static_cast<int>(deck), "/gtk-2.0/Blank_Icon.png");
    lcd_song_changed(deck, 0);
    replaceSongBar(deck, 0);
    lcd_status_bar_callback(nullptr);
}

void ledChange(const msg &m) {
    const unsigned deck = m.sysex.id;
    const auto &st = m.sysex.body.status;
    if (mainDeck(deck)) {
        if (st.key == 5) lcd_status_bar_update_deviation(static_cast<int>(deck), st.value);
        else lcd_status_bar_update_play_state(static_cast<int>(deck), st.value);
    } else if (deck == kPreviewDeck) {
        lcd_info_preview_led(st.value);
    }
}

void firstRun(u32 value) {
    if (pump.firstFirstRun) {
        pump.firstFirstRun = false;
        if (value == 1) lcd_popup_request(POPUP_ID_FIRST_LANGUAGE_TEST, 0, nullptr);
        // A unit whose clock never was set starts from a date after its making.
        if (lcd_get_year() <= 2010) lcd_settings_set_clock(13, 0, 0, 2011, 5, 2);
    }
    lcd_send_sysex(mRefreshScreenData, 0);
}

void refreshSettingsList() {
    if (lcd_in_substate(LCD_SUB_SETTINGS)) lcd_emit_tree_change();
}

// Rebuilds the browse list in the view showing. The search, bad-song or playlist text the view
// was built from goes along (as a copy: the list frees its own before it takes the new one),
// so a confirm from the settings screen does not empty a filtered view.
void rebuildBrowseList() {
    const char *filter = lcd_list_get_browse_string();
    const std::string kept = filter ? filter : "";
    lcd_browse_list_smart_get(lcd_get_sort_factor(), filter ? kept.c_str() : nullptr);
}

void languageConfirm(u32 value) {
    lcd_set_language(static_cast<int>(value));
    rebuildBrowseList();
    refreshSettingsList();
    lcd_status_bar_relabel();
    for (int deck : {DECK_A, DECK_B}) lcd_status_bar_mark_deck(deck, true, false);
}

// Returns: the events the message causes.
unsigned dispatch(const msg &m) {
    const u16 name = msg_get_name(&m);
    const u32 value = m.sysex.body.setting.value;
    switch (name) {
    case mDisplayPopupCmd: {
        const auto &p = m.sysex.body.pop_up;
        lcd_handle_popup(m.sysex.id, p.param, p.data_id, p.data1, p.data2);
        std::free(p.param);
        break;
    }
    case mChildProcessExited:
    case mChildProcessKilled:
        lcd_pump_child_ended(m.sysex.body.process.pid_child);
        break;
    case mLockFirstDisplay:
        lcd_popup_show_lock(POPUP_ID_SCREEN_LOCKED_FIRST);
        break;
    case mLockChangeDisplay:
        if (dek_get_lock()) lcd_popup_show_lock(POPUP_ID_SCREEN_LOCKED);
        break;
    case mLoadConfirm: loadConfirm(m); break;
    case mUnloadConfirm: unloadConfirm(m); break;
    case mLEDChange: ledChange(m); break;
    case mAllDevicesLoaded: lcd_state_set_devices_loaded(); break;
    case mDeviceStartedScanning: lcd_state_set_devices_scanning(); break;
    case mEndAnalysis: lcd_state_set_end_analysis(); break;
    case mConfirmSongAnalysis:
        if (verbose) std::printf("LCD: mStartSongAnalysis received\n");
        lcd_state_set_start_analysis();
        break;
    case mConfirmDJName:
        std::free(m.sysex.body.db.string);
        if (lcd_in_substate(LCD_SUB_SETTINGS)) lcd_to_settings(0);
        break;
    case mSettingConfirmKeylockA: lcd_pump_keylock_confirmed(0, value); break;
    case mSettingConfirmKeylockB: lcd_pump_keylock_confirmed(1, value); break;
    case mSettingConfirmLanguage: languageConfirm(value); break;
    case mSettingConfirmTimeDesc:
        lcd_status_bar_time_desc(value != 0);
        lcd_status_bar_update_time();
        refreshSettingsList();
        break;
    case mSettingConfirmTrackEndWarning:
        lcd_home_warning_time(value);
        refreshSettingsList();
        break;
    case mSettingConfirmJumpTo:
        lcd_set_jumpto(static_cast<int>(value));
        if (lcd_in_substate(LCD_SUB_SETTINGS)) {
            rebuildBrowseList();
            refreshSettingsList();
        }
        break;
    case mSettingConfirmMIDIChannel:
        if (lcd_in_substate(LCD_SUB_SETTINGS)) {
            lcd_set_midi_channel(static_cast<int>(value));
            rebuildBrowseList();
            refreshSettingsList();
        }
        break;
    case mSettingConfirmAutoCue:
    case mSettingConfirmAutoLoopLen:
    case mSettingConfirmHeadPhoneSplit:
    case mSettingConfirmMicBoost:
    case mSettingConfirmPitchSlider:
    case mSettingConfirmXFadeTime:
    case mSettingConfirmXFadeCurve:
    case mSettingConfirmHamsterSwitch:
    case mSettingConfirmPlatterStrtSpd:
    case mSettingConfirmPlatterBrkSpd:
    case mSettingConfirmPlatterRlsSpd:
    case mSettingConfirmLoadWarning:
    case mSettingConfirmShutoffTime:
    case mSettingConfirmHideDemos:
    case mSettingConfirmSoftTakeover:
    case mSettingConfirmAnalyze: refreshSettingsList(); break;
    case mSettingConfirmScreenBrightness: lcd_backlight_set(static_cast<int>(value)); break;
    case mSettingConfirmFirstRun: firstRun(value); break;
    case mRefreshScreenData:
        if (lcd_screen_state() == LCD_MENU_BROWSE) rebuildBrowseList();
        break;
    case mRefreshOnAnalyzed:
        // A song's new tempo shows in the list on screen; the settings list has no songs.
        if (lcd_screen_state() == LCD_MENU_BROWSE && !lcd_in_substate(LCD_SUB_SETTINGS)) lcd_refresh_current_view();
        else if (lcd_screen_state() == LCD_MENU_SONG_INFO) lcd_info_song_analysed();
        break;
    case mPopupResponse: lcd_pump_popup_response(m); break;
    case mPopupClear: lcd_popup_clear(m.sysex.id); break;
    case mFxRotateNotify:
        lcd_fx_rotated(m.sysex.id, m.sysex.body.status.key, m.sysex.body.status.value != 0);
        break;
    case mBPMEdited:
        if (mainDeck(m.sysex.id)) lcd_wave_bpm_refresh(m.sysex.id, m.sysex.body.bpm.bpm, m.sysex.body.bpm.type);
        break;
    case mLoopConfirm:
    case mLoopEngageCmd: lcd_update_cursors_forced(); break;
    case mTriggerConfirm:
        if (mainDeck(m.sysex.id)) {
            const auto &t = m.sysex.body.trigger;
            lcd_update_cursors(m.sysex.id, t.tnum);
            lcd_home_update_cursors(m.sysex.id, t.tnum, t.pos);
        }
        break;
    case mBeatAlign:
        // The engine's answer carries the cue position as a trigger's.
        if (mainDeck(m.sysex.id)) lcd_home_align_beats(m.sysex.id, m.sysex.body.trigger.pos);
        break;
    case mRefreshWave:
        if (lcd_screen_state() == LCD_MENU_HOME) lcd_set_home_screen();
        else if (lcd_screen_state() == LCD_MENU_WAVEFORM) lcd_set_waveform_screen();
        break;
    case mKeypressCmd: lcd_handle_keypress_by_signals(m.sysex.body.keypress.key, m.sysex.body.keypress.flags); break;
    case mShutdownCmd:
        lcd_framebuffer_mode(0);
        return LCD_PUMP_QUIT;
    default: break;
    }
    return 0;
}

void freeEarlyPopups() {
    for (const msg &m : pump.earlyPopups) std::free(m.sysex.body.pop_up.param);
    pump.earlyPopups.clear();
}

// While input is blocked only the module's own announcement and shutdown count. A pop-up request
// waits for the announcement: the news a module has at start (a card it cannot write, a library
// made anew) may come before the interface's own announcement is back, and is told only once.
unsigned blocked(const msg &m) {
    const u16 name = msg_get_name(&m);
    if (name == mModuleInit && msg_is_sysex(&m) && m.sysex.id == MODULE_LCD) {
        pump.blockInput = false;
        std::vector<msg> early;
        early.swap(pump.earlyPopups);
        for (const msg &popup : early) dispatch(popup);
        return LCD_PUMP_UNBLOCKED;
    }
    if (name == mShutdownCmd) return dispatch(m);
    if (name == mDisplayPopupCmd) {
        if (pump.earlyPopups.size() < kEarlyPopupsMax) {
            pump.earlyPopups.push_back(m);
        } else {
            std::printf("LCD: pop-up %u dropped: too many before the interface was up\n", m.sysex.id);
            std::free(m.sysex.body.pop_up.param);
        }
    }
    if (name == mConfirmDJName) std::free(m.sysex.body.db.string);
    return 0;
}

} // namespace

unsigned lcd_pump_tick(msgq *queue) {
    unsigned events = 0;
    lcd_pump_generators_tick();
    for (;;) {
        msg m{};
        if (q_get(queue, &m, nullptr, 0) < 0) {
            lcd_knob_poll(pump.knob);
            return events;
        }
        events |= pump.blockInput ? blocked(m) : dispatch(m);
        if (events & LCD_PUMP_QUIT) return events;
    }
}

void lcd_pump_reset() {
    lcd_pump_teardown();
    pump = Pump{};
    lcd_pump_children_reset();
    lcd_pump_popups_reset();
    lcd_status_icon_reset();
    lcd_status_bar_reset();
}

const DbSongRec *lcd_status_song(int deck) {
    return deck == 0 || deck == 1 ? pump.songBar[static_cast<std::size_t>(deck)] : nullptr;
}

void lcd_pump_teardown() {
    lcd_end_playlist_generators(-1);
    freeEarlyPopups();
    for (DbSongRec *&rec : pump.songBar) {
        if (rec) db_free_song_rec(rec);
        rec = nullptr;
    }
}
