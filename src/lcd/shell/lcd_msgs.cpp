/*
 * Holds the fixed list of message ids the interface takes and hands it out as a read-only view,
 * with no copying and no allocation.
 */
#include "lcd/shell/lcd_msgs.h"

#include "sys/msg/msgnames.h"

#include <array>

namespace {
// The size 61 must match the number of initializers: one more id fails to compile, and one fewer
// leaves a zero entry at the end that callers get as if it were an id.
constexpr std::array<u16, 61> kLcdMsgs = {
    mModuleInit, mShutdownCmd, mKeypressCmd, mLoadConfirm, mSettingConfirmLanguage, mRefreshOnAnalyzed,
    mLEDChange, mLockFirstDisplay, mLockChangeDisplay, mConfirmSongAnalysis, mEndAnalysis,
    mRefreshScreenData, mSettingConfirmAutoCue, mRefreshData, mRefreshWave,
    mSettingConfirmScreenBrightness, mSettingConfirmAutoLoopLen, mSettingConfirmHeadPhoneSplit,
    mSettingConfirmMicBoost, mSettingConfirmAnalyze, mSettingConfirmPitchSlider, mSettingConfirmKeylockA,
    mSettingConfirmKeylockB, mSettingConfirmTimeDesc, mDeviceStartedScanning, mAllDevicesLoaded,
    mDisplayPopupCmd, mPopupResponse, mPopupClear, mSettingConfirmTrackEndWarning, mUnloadConfirm,
    mTriggerConfirm, mClearTriggerCmd, mLoopConfirm, mLoopEngageCmd, mConfirmDJName, mBrowseBuffFull,
    mBeatAlign, mSettingConfirmJumpTo, mSettingConfirmPlatterStrtSpd, mSettingConfirmPlatterBrkSpd,
    mSettingConfirmPlatterRlsSpd, mSettingConfirmXFadeCurve, mSettingConfirmHamsterSwitch,
    mSettingChangeLoadWarning, mSettingChangeTimeDesc, mSettingChangeTrackEndWarning,
    mSettingChangeShutoffTime, mSettingChangeHideDemos, mSettingChangeScreenBrightness,
    mSettingConfirmXFadeTime, mSettingConfirmSoftTakeover, mSettingConfirmLoadWarning,
    mSettingConfirmShutoffTime, mSettingConfirmMIDIChannel, mSettingConfirmFirstRun, mChildProcessKilled,
    mChildProcessExited, mSettingConfirmHideDemos, mBPMEdited, mFxRotateNotify};
} // namespace

// The span views the namespace-scope array, which lives for the whole program, so callers may keep
// it; its length of 61 comes from the array type.
std::span<const u16> lcd_msgs() {
    return kLcdMsgs;
}
