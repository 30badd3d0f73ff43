/*
 * Builds, at compile time, a table holding each message id's identifier as text, pins the
 * numbering of the shared id list with static assertions, and answers lookups through
 * msg_name_text.
 */
#include "sys/msg/msgnames.h"

#include <array>

namespace {

// The array is value-initialized, so every slot starts null and the unnamed gaps stay null; each
// helper stores the stringized name at its enumerator's index, ignoring the value argument.
constexpr auto kMsgNameTexts = [] {
    std::array<const char *, mMSG_NAME_COUNT> texts{};
#define ORV_MSG_TEXT_AT(name, value) texts[name] = #name;
#define ORV_MSG_TEXT_NEXT(name) texts[name] = #name;
#define ORV_MSG_TEXT_SETTING(key)                                                                            \
    ORV_MSG_TEXT_NEXT(mSettingChange##key)                                                                   \
    ORV_MSG_TEXT_NEXT(mSettingGet##key) ORV_MSG_TEXT_NEXT(mSettingConfirm##key)
    ORV_MSG_NAME_LIST(ORV_MSG_TEXT_AT, ORV_MSG_TEXT_NEXT, ORV_MSG_TEXT_SETTING)
#undef ORV_MSG_TEXT_AT
#undef ORV_MSG_TEXT_NEXT
#undef ORV_MSG_TEXT_SETTING
    return texts;
}();

constexpr int countNamed() {
    int count = 0;
    for (const char *text : kMsgNameTexts) count += text != nullptr;
    return count;
}

// The vocabulary's anchors: a slip anywhere in the list moves one of these.
static_assert(countNamed() == 246);
static_assert(mMSG_NAME_COUNT == 258);
static_assert(mEXTENDED_PAYLOAD_BEGIN == 17 && mEXTENDED_PAYLOAD_END == 24);
static_assert(mBrowseBuffFull == 128);
static_assert(mSettingChangeTheme == 129 && mSettingConfirmSkew == 221);
static_assert(mSettingConfirmUserSnap == 222 && mModuleInit == 233 && mAddSessionRecord == 257);

} // namespace

const char *msg_name_text(unsigned id) {
    // Ids at or past 258 return null instead of reading past the array; gaps inside it return
    // their null slot.
    return id < kMsgNameTexts.size() ? kMsgNameTexts[id] : nullptr;
}
