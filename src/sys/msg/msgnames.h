// The message ids shared by all modules of deckhost, and their printable names.
#pragma once

// One list gives both the enumeration and the name table. MSG_AT names an id at a given
// value, MSG the id after the previous one, MSG_SETTING the change, get and confirm ids of
// one settings key, in that order.
#define ORV_MSG_NAME_LIST(MSG_AT, MSG, MSG_SETTING)                                                          \
    MSG_AT(mNone, 0)                                                                                         \
    MSG_AT(mNoteOff, 8)                                                                                      \
    MSG_AT(mNoteOn, 9)                                                                                       \
    MSG_AT(mCC, 11)                                                                                          \
    MSG_AT(mSYSEX_BEGIN, 16)                                                                                 \
    MSG(mEXTENDED_PAYLOAD_BEGIN)                                                                             \
    MSG(mBlockDevAdded)                                                                                      \
    MSG(mBlockDevRemoved)                                                                                    \
    MSG(mControllerAdded)                                                                                    \
    MSG(mExportPlaylistCmd)                                                                                  \
    MSG(mDisplayPopupCmd)                                                                                    \
    MSG(mFlagSongAsBad)                                                                                      \
    MSG(mEXTENDED_PAYLOAD_END)                                                                               \
    MSG(mChildProcessExited)                                                                                 \
    MSG(mChildProcessKilled)                                                                                 \
    MSG(mLock)                                                                                               \
    MSG(mLockFirstDisplay)                                                                                   \
    MSG(mLockChangeDisplay)                                                                                  \
    MSG(mLoadReq)                                                                                            \
    MSG(mLoadNext)                                                                                           \
    MSG(mLoadSongOK)                                                                                         \
    MSG(mLoadConfirm)                                                                                        \
    MSG(mLoadError)                                                                                          \
    MSG(mSongLengthChanged)                                                                                  \
    MSG(mSongAudioEndSet)                                                                                    \
    MSG(mSongAnalysisSet)                                                                                    \
    MSG(mLoadCmd)                                                                                            \
    MSG(mUnloadReq)                                                                                          \
    MSG(mUnloadCmd)                                                                                          \
    MSG(mUnloadConfirm)                                                                                      \
    MSG(mUnloadSongOK)                                                                                       \
    MSG(mNearSongEnd)                                                                                        \
    MSG(mEndOfSong)                                                                                          \
    MSG(mStopPreview)                                                                                        \
    MSG(mPlayMovieReq)                                                                                       \
    MSG(mPlayMovieConfirm)                                                                                   \
    MSG(mVideoSoundReq)                                                                                      \
    MSG(mVideoSoundConfirm)                                                                                  \
    MSG(mVideoSoundRelease)                                                                                  \
    MSG(mVideoFinished)                                                                                      \
    MSG(mVideoCommand)                                                                                       \
    MSG(mDecodeCmd)                                                                                          \
    MSG(mDecodeError)                                                                                        \
    MSG(mSimulateDecodeError)                                                                                \
    MSG(mPlyBtnDwn)                                                                                          \
    MSG(mPlyBtnUp)                                                                                           \
    MSG(mCueBtnDwn)                                                                                          \
    MSG(mCueBtnUp)                                                                                           \
    MSG(mPlayCmd)                                                                                            \
    MSG(mPlayConfirm)                                                                                        \
    MSG(mPauseCmd)                                                                                           \
    MSG(mPauseConfirm)                                                                                       \
    MSG(mPlayError)                                                                                          \
    MSG(mPlayModeChange)                                                                                     \
    MSG(mSpeedAbsReq)                                                                                        \
    MSG(mSlipReq)                                                                                            \
    MSG(mXfadeCurveReq)                                                                                      \
    MSG(mAutoXfadeDropCmd)                                                                                   \
    MSG(mAutoXfadeContinuousCmd)                                                                             \
    MSG(mXfadeSyncReq)                                                                                       \
    MSG(mSpeedResetReq)                                                                                      \
    MSG(mSyncConfirm)                                                                                        \
    MSG(mBPMChange)                                                                                          \
    MSG(mBPMEdited)                                                                                          \
    MSG(mLEDChange)                                                                                          \
    MSG(mLoadLoopCmd)                                                                                        \
    MSG(mLoopConfirm)                                                                                        \
    MSG(mLoopEngageCmd)                                                                                      \
    MSG(mLoopError)                                                                                          \
    MSG(mLoadTriggerCmd)                                                                                     \
    MSG(mClearTriggerCmd)                                                                                    \
    MSG(mCreateTriggerCmd)                                                                                   \
    MSG(mTriggerConfirm)                                                                                     \
    MSG(mTriggerError)                                                                                       \
    MSG(mJumpTriggerReq)                                                                                     \
    MSG(mBeatAlign)                                                                                          \
    MSG(mBeatAlignCue)                                                                                       \
    MSG(mFxSelectConfirm)                                                                                    \
    MSG(mFxEnableConfirm)                                                                                    \
    MSG(mFxRotateNotify)                                                                                     \
    MSG(mGainAbsReq)                                                                                         \
    MSG(mUnloadStorageDev)                                                                                   \
    MSG(mRemovalNotification)                                                                                \
    MSG(mFinishDevSetup)                                                                                     \
    MSG(mRestoreFactoryDefaults)                                                                             \
    MSG(mAddRBoxEntry)                                                                                       \
    MSG(mPrependRBoxEntry)                                                                                   \
    MSG(mAddListToRbox)                                                                                      \
    MSG(mMoveRBoxEntry)                                                                                      \
    MSG(mShuffleRbox)                                                                                        \
    MSG(mDeleteRBoxEntry)                                                                                    \
    MSG(mRequestDeleteRBoxEntry)                                                                             \
    MSG(mConfirmDeleteRBoxEntry)                                                                             \
    MSG(mClearRBox)                                                                                          \
    MSG(mSaveRBox)                                                                                           \
    MSG(mDeleteAnalysis)                                                                                     \
    MSG(mDeleteDeviceDatabase)                                                                               \
    MSG(mDeleteAnalysisFiles)                                                                                \
    MSG(mUnflagBadSong)                                                                                      \
    MSG(mRequestDevRemovalREC)                                                                               \
    MSG(mConfirmDevRemovalREC)                                                                               \
    MSG(mRequestDevRemovalPLY)                                                                               \
    MSG(mConfirmDevRemovalPLY)                                                                               \
    MSG(mRequestDevRemovalBAK)                                                                               \
    MSG(mConfirmDevRemovalBAK)                                                                               \
    MSG(mRequestClearRBox)                                                                                   \
    MSG(mConfirmClearRBox)                                                                                   \
    MSG(mAllDevicesLoaded)                                                                                   \
    MSG(mDeviceStartedScanning)                                                                              \
    MSG(mChangeDJName)                                                                                       \
    MSG(mConfirmDJName)                                                                                      \
    MSG(mGetDJName)                                                                                          \
    MSG(mReplaceRBox)                                                                                        \
    MSG(mUpdateDeviceSpace)                                                                                  \
    MSG(mDemoDeviceAdded)                                                                                    \
    MSG(mBrowseGetList)                                                                                      \
    MSG(mBrowseBuffFull)                                                                                     \
    MSG_SETTING(Theme)                                                                                       \
    MSG_SETTING(AutoCue)                                                                                     \
    MSG_SETTING(AutoLoopLen)                                                                                 \
    MSG_SETTING(HeadPhoneSplit)                                                                              \
    MSG_SETTING(MicBoost)                                                                                    \
    MSG_SETTING(HPBoost)                                                                                     \
    MSG_SETTING(PitchSlider)                                                                                 \
    MSG_SETTING(KeylockA)                                                                                    \
    MSG_SETTING(KeylockB)                                                                                    \
    MSG_SETTING(XFadeTime)                                                                                   \
    MSG_SETTING(XFadeCurve)                                                                                  \
    MSG_SETTING(HamsterSwitch)                                                                               \
    MSG_SETTING(PlatterStrtSpd)                                                                              \
    MSG_SETTING(PlatterBrkSpd)                                                                               \
    MSG_SETTING(PlatterRlsSpd)                                                                               \
    MSG_SETTING(Language)                                                                                    \
    MSG_SETTING(LoadWarning)                                                                                 \
    MSG_SETTING(TimeDesc)                                                                                    \
    MSG_SETTING(JumpTo)                                                                                      \
    MSG_SETTING(TrackEndWarning)                                                                             \
    MSG_SETTING(ShutoffTime)                                                                                 \
    MSG_SETTING(HideDemos)                                                                                   \
    MSG_SETTING(ScreenBrightness)                                                                            \
    MSG_SETTING(VU)                                                                                          \
    MSG_SETTING(SoftTakeover)                                                                                \
    MSG_SETTING(MIDIChannel)                                                                                 \
    MSG_SETTING(DemoScreen)                                                                                  \
    MSG_SETTING(FirstRun)                                                                                    \
    MSG_SETTING(Analyze)                                                                                     \
    MSG_SETTING(SYNC)                                                                                        \
    MSG_SETTING(Skew)                                                                                        \
    MSG(mSettingConfirmUserSnap)                                                                             \
    MSG(mStartSongAnalysis)                                                                                  \
    MSG(mEndAnalysis)                                                                                        \
    MSG(mConfirmSongAnalysis)                                                                                \
    MSG(mRefreshWave)                                                                                        \
    MSG(mPopupResponse)                                                                                      \
    MSG(mPopupClear)                                                                                         \
    MSG(mRefreshScreenData)                                                                                  \
    MSG(mRefreshOnAnalyzed)                                                                                  \
    MSG(mRefreshData)                                                                                        \
    MSG(mReadyForPopups)                                                                                     \
    MSG(mModuleInit)                                                                                         \
    MSG(mModuleWake)                                                                                         \
    MSG(mShutdownCmd)                                                                                        \
    MSG(mShutdownReq)                                                                                        \
    MSG(mForceShutdownCmd)                                                                                   \
    MSG(mModuleDeath)                                                                                        \
    MSG(mComponentDeath)                                                                                     \
    MSG(mKeypressCmd)                                                                                        \
    MSG(mDeckUnloadTime)                                                                                     \
    MSG(mDeckPlay)                                                                                           \
    MSG(mResumeAnalysis)                                                                                     \
    MSG(mTapReset)                                                                                           \
    MSG(mNoTap)                                                                                              \
    MSG(mVinylHold)                                                                                          \
    MSG(mJogMotion)                                                                                          \
    MSG(mVUpdate)                                                                                            \
    MSG(mRecordStartSnd)                                                                                     \
    MSG(mRecordStopSnd)                                                                                      \
    MSG(mRecordBufferReady)                                                                                  \
    MSG(mRecordStartReq)                                                                                     \
    MSG(mRecordStopReq)                                                                                      \
    MSG(mRecordStopConfirm)                                                                                  \
    MSG(mRecordSpaceWarning)                                                                                 \
    MSG(mCheckRemainingTime)                                                                                 \
    MSG(mAddSessionRecord)

// Unscoped, so each id is a global name that converts to an integer without a cast, which lets
// msgnames.cpp use the ids directly as indexes into its name table. The list alone sets the
// values: an MSG_AT entry fixes its own value, and every other entry counts up by one from the
// entry before it. Inserting or removing an entry therefore shifts each later id up to the next
// MSG_AT, and after mSYSEX_BEGIN there is none. The values 1 to 7, 10 and 12 to 15 lie between
// fixed entries and get no enumerator, so mMSG_NAME_COUNT ends up as 258 while only 246 ids carry
// a name.
enum msg_name {
// Gives the enumerator an explicit value. mSYSEX_BEGIN = 16 is why the MSG entry after it,
// mEXTENDED_PAYLOAD_BEGIN, becomes 17, and why mEXTENDED_PAYLOAD_END lands on 24 seven entries
// later. Each helper ends in a comma because the expansions sit back to back inside the enum. The
// last list entry also gets one, which an enumerator list allows, and mMSG_NAME_COUNT follows it.
#define ORV_MSG_ENUM_AT(name, value) name = value,
// Declares the next enumerator without a value, so it takes the previous value plus one.
// mBlockDevAdded follows mEXTENDED_PAYLOAD_BEGIN (17) and is 18, and the run continues one by one
// up to mBrowseBuffFull at 128.
#define ORV_MSG_ENUM_NEXT(name) name,
// Turns one settings key into three consecutive ids by pasting the key onto fixed prefixes, always
// in the order change, get, confirm. Theme comes right after mBrowseBuffFull (128), so it yields
// mSettingChangeTheme 129, mSettingGetTheme 130 and mSettingConfirmTheme 131. With 31 keys the
// block takes 93 ids and ends at mSettingConfirmSkew 221, which is why mSettingConfirmUserSnap is
// 222. The key must paste into a valid identifier. The name-table helper in msgnames.cpp pastes
// the same prefixes in the same order, so each slot there holds the text of the enumerator with
// that value.
#define ORV_MSG_ENUM_SETTING(key)                                                                            \
    ORV_MSG_ENUM_NEXT(mSettingChange##key)                                                                   \
    ORV_MSG_ENUM_NEXT(mSettingGet##key) ORV_MSG_ENUM_NEXT(mSettingConfirm##key)
    // Expands the whole list once with the three helpers above, so the enumerators appear in list
    // order. The helpers are undefined right after, so their names do not reach files that include
    // this header; msgnames.cpp defines its own helpers over the same list. Any edit to the list
    // changes this enum and the name table together. If an edit moves an anchor such as
    // mModuleInit 233 or mAddSessionRecord 257, the static assertions in msgnames.cpp stop the
    // build.
    ORV_MSG_NAME_LIST(ORV_MSG_ENUM_AT, ORV_MSG_ENUM_NEXT, ORV_MSG_ENUM_SETTING)
#undef ORV_MSG_ENUM_AT
#undef ORV_MSG_ENUM_NEXT
#undef ORV_MSG_ENUM_SETTING
    // Sizes the routing table; every id is below it.
    mMSG_NAME_COUNT
};

// Needs: any value. Returns: the identifier of a named id ("mLoadCmd"), or null for a value
// that names nothing (1 to 7, 10, 12 to 15, and everything from mMSG_NAME_COUNT on).
const char *msg_name_text(unsigned id);
