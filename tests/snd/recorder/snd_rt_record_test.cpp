// The audio thread's period pieces that need no device: the 16-bit output conversion and the
// recorder ring step.
#include "snd/engine/snd_realtime.h"
#include "snd/recorder/snd_rec.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Each case pins the conversion: -1 and -255 must give 0, not -1, so the division truncates toward
// zero; 0x7FFFFF / 256 is 32767.99 and must give 32767; 1 << 25 / 256 is 131072 and must be held
// at 32767, and its negative at -32768.
TEST(SndRtDeviceSample, DividesBy256TowardZeroAndHoldsSixteenBits) {
    const struct {
        audio24 in;
        audio16 out;
    } cases[] = {
        {0, 0}, {-1, 0}, {255, 0}, {-255, 0}, {256, 1}, {-256, -1}, {-257, -1},
        {0x7FFFFF, 32767}, {-0x800000, -32768}, {1 << 25, 32767}, {-(1 << 25), -32768},
    };
    for (const auto &c : cases) EXPECT_EQ(snd_rt_device_sample(c.in), c.out) << c.in;
}

// rec_struct is global and shared by every test in the program, so each test starts and ends with
// the recorder off, no stop pending, the ring empty and no overrun counted.
class SndRtRecord : public testing::Test {
  protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        rec_struct.snd_recording = false;
        // True means no stop is pending; a test sets it false while recording to ask for one.
        rec_struct.snd_recording_stop = true;
        rec_struct.send_end_msg = false;
        rec_struct.snd_RecBufferRdy = SND_REC_NOT_READY;
        rec_struct.encoder_write_index = 0;
        rec_struct.encoder_read_index = 0;
        rec_struct.overrun_periods = 0;
    }
    // One period is 256 interleaved stereo frames, so 512 samples: left at even indices, right at
    // odd.
    std::vector<audio24> period(audio24 left, audio24 right) const {
        std::vector<audio24> p(512);
        for (std::size_t k = 0; k < 256; ++k) {
            p[2 * k] = left;
            p[2 * k + 1] = right;
        }
        return p;
    }
};

// Each stored sample is the input shifted right by 8, so -1 stays -1 (unlike the device
// conversion, which gives 0) and 0x12345 becomes 0x123; frame k's left sample sits at
// record_encoder_frame[2 * k].
TEST_F(SndRtRecord, CopiesShiftedTowardMinusInfinityOnlyWhileRecording) {
    const auto p = period(-1, 0x12345);
    snd_rt_record(p.data());
    EXPECT_EQ(rec_struct.encoder_write_index, 0u) << "not recording";
    rec_struct.snd_recording = true;
    snd_rt_record(p.data());
    EXPECT_EQ(rec_struct.encoder_write_index, 256u);
    EXPECT_EQ(record_encoder_frame[0], -1);
    EXPECT_EQ(record_encoder_frame[1], 0x123);
    EXPECT_EQ(record_encoder_frame[2 * 255], -1);
}

TEST_F(SndRtRecord, TheRingIsReadyOnceMoreThanTwoSecondsWait) {
    rec_struct.snd_recording = true;
    const auto p = period(0, 0);
    // 344 periods are 88064 frames, 345 are 88320: the first count above 88200.
    for (int n = 1; n <= 345; ++n) {
        snd_rt_record(p.data());
        // The flag is checked after every period, so one raised early fails at the exact count n
        // where it rose.
        ASSERT_EQ(rec_struct.snd_RecBufferRdy.load(), n < 345 ? SND_REC_NOT_READY : SND_REC_READY) << n;
    }
}

// The read index sits at the same spot, so the ring is empty and the period fits exactly into the
// last 256 frames; 0x700 shifted right by 8 is 7 in the last frame's left sample.
TEST_F(SndRtRecord, TheWriteIndexWrapsAtTheRingsEnd) {
    rec_struct.snd_recording = true;
    rec_struct.encoder_write_index = SND_REC_RING_FRAMES - 256;
    rec_struct.encoder_read_index = SND_REC_RING_FRAMES - 256;
    const auto p = period(0x700, 0x700);
    snd_rt_record(p.data());
    EXPECT_EQ(rec_struct.encoder_write_index, 0u);
    EXPECT_EQ(record_encoder_frame[2 * (SND_REC_RING_FRAMES - 1)], 7);
}

// Clearing snd_recording_stop while recording is the stop request: the current period is still
// copied, then the step flags the end message, turns recording off and marks the stop handled, so
// the second call copies nothing.
TEST_F(SndRtRecord, AStopCopiesOneLastPeriodThenEndsTheRecording) {
    rec_struct.snd_recording = true;
    rec_struct.snd_recording_stop = false; // the stop request
    const auto p = period(0x100, 0x100);
    snd_rt_record(p.data());
    EXPECT_EQ(rec_struct.encoder_write_index, 256u);
    EXPECT_TRUE(rec_struct.send_end_msg.load());
    EXPECT_FALSE(rec_struct.snd_recording.load());
    EXPECT_TRUE(rec_struct.snd_recording_stop.load());
    snd_rt_record(p.data());
    EXPECT_EQ(rec_struct.encoder_write_index, 256u) << "nothing after the last period";
}

// The test thread holds encoder_lock while the step runs, and the period must still land with no
// overrun counted, so the step must never wait for that lock.
TEST_F(SndRtRecord, TheRecordersLockCostsNoPeriod) {
    rec_struct.snd_recording = true;
    ASSERT_EQ(pthread_mutex_lock(&rec_struct.encoder_lock), 0);
    const auto p = period(0x100, 0x100);
    snd_rt_record(p.data());
    pthread_mutex_unlock(&rec_struct.encoder_lock);
    EXPECT_EQ(rec_struct.encoder_write_index, 256u);
    EXPECT_EQ(rec_struct.overrun_periods.load(), 0u);
}

// One period brings the wait from 88200 - 256 to exactly 88200, which must still read as not
// ready; the second brings it to 88456.
TEST_F(SndRtRecord, ReadyAboveTwoSecondsNotAtTwoSeconds) {
    rec_struct.snd_recording = true;
    rec_struct.encoder_read_index = 1000;
    rec_struct.encoder_write_index = 1000 + 88200 - 256;
    const auto p = period(0, 0);
    snd_rt_record(p.data());
    EXPECT_EQ(rec_struct.snd_RecBufferRdy.load(), SND_REC_NOT_READY) << "88200 frames wait";
    snd_rt_record(p.data());
    EXPECT_EQ(rec_struct.snd_RecBufferRdy.load(), SND_REC_READY);
}

TEST_F(SndRtRecord, APeriodThatWouldOverwriteUnreadFramesIsDroppedAndCounted) {
    const struct {
        u64 read, write;
        bool dropped;
    } cases[] = {
        {0, SND_REC_RING_FRAMES - 512, false},  // the last period that fits: one stays free
        {0, SND_REC_RING_FRAMES - 256, true},   // it would make the ring read as empty
        {256, 0, true},                         // wrapped: 256 frames of room
        {512, 0, false},                        // 512 frames of room
        {1000, 1000, false},                    // empty
    };
    // Each case starts from reset and puts a marker in the frame at the read index. A dropped
    // period must leave both the write index and the marker untouched and count one overrun; a
    // kept period must move the index on by 256, modulo the ring size.
    for (const auto &c : cases) {
        reset();
        rec_struct.snd_recording = true;
        rec_struct.encoder_read_index = c.read;
        rec_struct.encoder_write_index = c.write;
        record_encoder_frame[2 * c.read] = 0x55;
        const auto p = period(0x4400, 0x4400);
        snd_rt_record(p.data());
        EXPECT_EQ(rec_struct.overrun_periods.load(), c.dropped ? 1u : 0u) << c.read << " " << c.write;
        EXPECT_EQ(rec_struct.encoder_write_index, c.dropped ? c.write : (c.write + 256) % SND_REC_RING_FRAMES);
        // With read equal to write the ring is empty, so the marker's frame is free to be
        // overwritten and is not checked.
        if (c.read != c.write) {
            EXPECT_EQ(record_encoder_frame[2 * c.read], 0x55) << "unread audio stays";
        }
    }
    // A stop asked while the ring is full still ends the recording.
    rec_struct.snd_recording_stop = false;
    rec_struct.encoder_read_index = 0;
    rec_struct.encoder_write_index = SND_REC_RING_FRAMES - 256;
    snd_rt_record(period(0, 0).data());
    EXPECT_TRUE(rec_struct.send_end_msg.load());
}

// A write index past the ring's end is taken as 0 before the copy, so the period fills frames
// 0..255 and the index ends at 256; 0x200 shifted right by 8 is 2.
TEST_F(SndRtRecord, AWriteIndexOutsideTheRingStartsAgainAtZero) {
    rec_struct.snd_recording = true;
    rec_struct.encoder_write_index = SND_REC_RING_FRAMES + 5;
    const auto p = period(0x200, 0x200);
    snd_rt_record(p.data());
    EXPECT_EQ(rec_struct.encoder_write_index, 256u);
    EXPECT_EQ(record_encoder_frame[0], 2);
}

} // namespace
