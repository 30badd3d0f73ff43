// The posted record's fields at their offsets in the wire layout.
#include "bak/bak_record.h"

#include <cstring>

namespace {

// Byte offsets of each field within the 112-byte record.
constexpr std::size_t kQuality = 4;
constexpr std::size_t kMaxLength = 40;
constexpr std::size_t kBpm = 56;
constexpr std::size_t kAudioStart = 68;
constexpr std::size_t kAudioEnd = 72;
constexpr std::size_t kRefGain = 80;
constexpr std::size_t kPeak = 84;
constexpr std::size_t kRadioGain = 88;
constexpr std::size_t kAudiophileGain = 92;
constexpr std::size_t kBitRate = 96;
constexpr std::size_t kDuration = 100;

// Assembles little-endian bytes regardless of the host's order. For example, bytes 01 02 03 04
// give 0x04030201.
u32 le32(std::span<const unsigned char> bytes, std::size_t at) {
    return static_cast<u32>(bytes[at]) | static_cast<u32>(bytes[at + 1]) << 8 |
           static_cast<u32>(bytes[at + 2]) << 16 | static_cast<u32>(bytes[at + 3]) << 24;
}

s32 les32(std::span<const unsigned char> bytes, std::size_t at) {
    // The unsigned bits are converted to s32, so FF FF FF FF gives -1.
    return static_cast<s32>(le32(bytes, at));
}

} // namespace

bool bak_parse_record(std::span<const unsigned char> bytes, songanalysis_struct *record) {
    if (record == nullptr || bytes.size() != BAK_RECORD_SIZE) return false;
    *record = songanalysis_struct{};
    record->quality = static_cast<songanalysis_quality>(les32(bytes, kQuality));
    record->maxLengthInMs = le32(bytes, kMaxLength);
    const u32 bpmBits = le32(bytes, kBpm);
    // The bpm travels as the float's raw bits, copied back unchanged rather than converted as a
    // number.
    std::memcpy(&record->beatsPerMinute, &bpmBits, sizeof bpmBits);
    record->audioStart = les32(bytes, kAudioStart);
    record->audioEnd = les32(bytes, kAudioEnd);
    record->gainStruct.refGain = le32(bytes, kRefGain);
    record->gainStruct.peakValue = le32(bytes, kPeak);
    record->gainStruct.radioGain = le32(bytes, kRadioGain);
    record->gainStruct.audiophileGain = le32(bytes, kAudiophileGain);
    record->bitRate = les32(bytes, kBitRate);
    record->durationInMs = les32(bytes, kDuration);
    return true;
}
