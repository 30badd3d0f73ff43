// One short line per message the controls send, as the mapping's tests and panel_map_dump
// print it: raw channel messages as their three bytes, named ones as name, id and the body
// fields that message carries.
#pragma once

#include "sys/msg/msg.h"
#include "sys/msg/msgnames.h"

#include <cstdio>
#include <string>

inline std::string dek_format(const msg &m) {
    char text[160];
    if (!msg_is_sysex(&m)) {
        std::snprintf(text, sizeof text, "%02X %02X %02X", m.head.note.command, m.head.note.key, m.head.note.value);
        return text;
    }
    const msg_body &b = m.sysex.body;
    const char *name = msg_name_text(m.sysex.name);
    std::string line = std::string(name ? name : "?") + " " + std::to_string(m.sysex.id);
    switch (m.sysex.name) {
    case mSpeedAbsReq:
    case mSlipReq:
        std::snprintf(text, sizeof text, " %d %d %d", b.speed_data.percent, b.speed_data.jump_flag ? 1 : 0,
                      b.speed_data.engage_flag ? 1 : 0);
        break;
    case mKeypressCmd: std::snprintf(text, sizeof text, " key %X", b.keypress.key); break;
    case mLEDChange: std::snprintf(text, sizeof text, " state %d led %d", b.status.value, b.status.key); break;
    case mCreateTriggerCmd:
    case mClearTriggerCmd:
    case mCueBtnDwn:
    case mCueBtnUp:
    case mJumpTriggerReq:
        std::snprintf(text, sizeof text, " t%u a%u", b.trigger.tnum, b.trigger.action_after_jump);
        break;
    case mBPMChange:
    case mBPMEdited:
        std::snprintf(text, sizeof text, " %.1f %d", static_cast<double>(b.bpm.bpm), b.bpm.type);
        break;
    case mFxRotateNotify: std::snprintf(text, sizeof text, " %d %d", b.status.value, b.status.key); break;
    case mLoadLoopCmd:
    case mLoopEngageCmd:
        std::snprintf(text, sizeof text, " %u %u %u %u", b.loop.loop_start, b.loop.loop_end, b.loop.loop_type,
                      b.loop.loop_flag);
        break;
    default: text[0] = 0; break;
    }
    return line + text;
}
