// Drive descriptions and the listener's table of them.
#include "sys/hotplug/hotplug_table.h"
#include "sys/proc/verbose.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each null string is replaced by a fixed default and a readonly argument of 0 gives false;
// destroy returns null for a real record and also accepts null, so `p = usb_block_info_destroy(p)`
// both frees and clears a pointer.
TEST(UsbBlockInfo, NullStringsGetTheirDefaults) {
    usb_block_info *info = usb_block_info_new(nullptr, nullptr, nullptr, nullptr, 0);
    EXPECT_STREQ(info->kernel, "/dev/null");
    EXPECT_STREQ(info->mountpoint, "/dev/null");
    EXPECT_STREQ(info->friendly, "Unknown Device");
    EXPECT_STREQ(info->uuid, "0000-0000");
    EXPECT_FALSE(info->readonly);
    EXPECT_EQ(usb_block_info_destroy(info), nullptr);
    EXPECT_EQ(usb_block_info_destroy(nullptr), nullptr);
}

// The record owns its strings, and any nonzero readonly argument, 7 here, reads as true.
TEST(UsbBlockInfo, HoldsCopiesOfItsStrings) {
    char node[] = "/dev/sdb1";
    usb_block_info *info = usb_block_info_new(node, "/media/a", "A", "uuid-a", 7);
    // This changes the caller's buffer after the call; had the record kept that pointer, kernel
    // would now read "/dev/Xdb1".
    node[5] = 'X';
    EXPECT_STREQ(info->kernel, "/dev/sdb1");
    EXPECT_TRUE(info->readonly);
    // The copy is deep: its uuid has a different address but the same text.
    usb_block_info *copy = usb_block_info_copy(info);
    EXPECT_NE(copy->uuid, info->uuid);
    EXPECT_STREQ(copy->uuid, "uuid-a");
    EXPECT_STREQ(copy->mountpoint, "/media/a");
    EXPECT_TRUE(copy->readonly);
    // The original is destroyed before copy->friendly is read, so the copy must share no storage
    // with it.
    usb_block_info_destroy(info);
    EXPECT_STREQ(copy->friendly, "A");
    usb_block_info_destroy(copy);
    // Copying null gives null, not a record of defaults.
    EXPECT_EQ(usb_block_info_copy(nullptr), nullptr);
}

// With the global verbose flag set, each new and destroy pair prints one line in all: "read only"
// for 1 and "writable" for 0. The flag is reset before the comparison so later tests stay quiet.
TEST(UsbBlockInfo, VerboseTellsTheReadOnlyFlag) {
    verbose = true;
    testing::internal::CaptureStdout();
    usb_block_info_destroy(usb_block_info_new("a", "b", "c", "d", 1));
    usb_block_info_destroy(usb_block_info_new("a", "b", "c", "d", 0));
    verbose = false;
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "HOTPLUG: USB block device set to read only\nHOTPLUG: USB block device set to writable\n");
}

// put keeps one record per key. contains and copy match the whole key only, so "/dev/sdb" finds
// nothing though "/dev/sdb1" is stored.
TEST(DeviceTable, PutReplacesFindsAndRemoves) {
    udev_device_table table;
    EXPECT_TRUE(table.empty());
    table.put("/dev/sdb1", usb_block_info_new("/dev/sdb1", "/media/b", "B", "uuid-b", 0));
    table.put("/mnt/ipod1", usb_block_info_new("/mnt/ipod1", "/mnt/ipod1", "iPhone #1", "uuid-p", 0));
    // A second record under the same key replaces the first (ASan checks that it is freed).
    table.put("/dev/sdb1", usb_block_info_new("/dev/sdb1", "/media/b2", "B2", "uuid-b2", 1));
    EXPECT_FALSE(table.empty());
    EXPECT_TRUE(table.contains("/dev/sdb1"));
    EXPECT_FALSE(table.contains("/dev/sdb"));

    // The result comes from the replacing put, so mountpoint is "/media/b2" and readonly is true.
    // The caller owns the copy and must destroy it, while the stored record stays in the table.
    usb_block_info *copy = table.copy("/dev/sdb1");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy->mountpoint, "/media/b2");
    EXPECT_TRUE(copy->readonly);
    usb_block_info_destroy(copy);
    EXPECT_EQ(table.copy("/dev/sdc1"), nullptr);

    std::string key;
    ASSERT_TRUE(table.find_uuid("uuid-p", &key));
    EXPECT_EQ(key, "/mnt/ipod1");
    // "uuid-b" belonged to the record that was replaced, so no record carries it now. An empty
    // uuid matches nothing.
    EXPECT_FALSE(table.find_uuid("uuid-b", &key));
    EXPECT_FALSE(table.find_uuid("", &key));

    verbose = true;
    testing::internal::CaptureStdout();
    // remove tells whether a record was there. Only the first call frees one, and with verbose set
    // that prints one line naming the key.
    EXPECT_TRUE(table.remove("/mnt/ipod1"));
    EXPECT_FALSE(table.remove("/mnt/ipod1"));
    verbose = false;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "usb_block_info_destroy_callback: /mnt/ipod1\n");
    // A removed record no longer turns up in the uuid search either.
    EXPECT_FALSE(table.find_uuid("uuid-p", &key));
}

// The expected output puts /dev/sda1 first even though it was put second. Each line shows
// mountpoint, kernel, friendly and uuid, but not the readonly flag.
TEST(DeviceTable, PrintsOneLinePerRecord) {
    udev_device_table table;
    table.put("/dev/sdb1", usb_block_info_new("/dev/sdb1", "/media/b", "B", "uuid-b", 0));
    table.put("/dev/sda1", usb_block_info_new("/dev/sda1", "/media/a", "A", "uuid-a", 1));
    testing::internal::CaptureStdout();
    table.print();
    EXPECT_EQ(
        testing::internal::GetCapturedStdout(),
        "Connected devices and types:\n"
        "Hash /dev/sda1 = {'mountpoint' : '/media/a', 'kernel' : '/dev/sda1', 'friendly' : 'A', 'uuid' : "
        "'uuid-a'}\n"
        "Hash /dev/sdb1 = {'mountpoint' : '/media/b', 'kernel' : '/dev/sdb1', 'friendly' : 'B', 'uuid' : "
        "'uuid-b'}\n");
    // Once cleared, the table prints only its heading line.
    table.clear();
    EXPECT_TRUE(table.empty());
    testing::internal::CaptureStdout();
    table.print();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Connected devices and types:\n");
}

} // namespace
