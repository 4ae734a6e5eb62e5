#include "device/DeviceMatch.h"
#include "device/UsbDevices.h"
#include "support/FakeUsb.h"

#include <gtest/gtest.h>

#include <umockdev.h>

namespace {

TEST(DeviceTokens, MatchAsSubstringsOfTheAttachedIds)
{
    struct Case
    {
        const char* list;
        const char* attached;
        DeviceCheckResult result;
    };
    // Two devices run together without a separator, the form that the enumeration below returns.
    // That is why a token can match across the border between them.
    const char* const two = "VID=123&PID=45VID=6&PID=7";
    // An empty token is contained in any text, so one in front or in the middle matches even with
    // nothing attached. Empty ones at the end are dropped: "VID=9&PID=9##" stays missing. An empty
    // list is a result of its own, not a missing device.
    const Case cases[] = {
        {"VID=123&PID=45", two, DEVICE_FOUND},
        {"VID=1&PID=1#VID=6&PID=7", two, DEVICE_FOUND},
        {"VID=123&PID=4", two, DEVICE_FOUND},           // start of an entry
        {"VID=123", two, DEVICE_FOUND},                 // every product of a vendor
        {"45VID=6", two, DEVICE_FOUND},                 // across two entries
        {"VID=0x7B&PID=0x2D", two, DEVICE_MISSING},     // hexadecimal never matches
        {"VID=0123&PID=45", two, DEVICE_MISSING},       // nor leading zeros
        {"vid=123&pid=45", two, DEVICE_MISSING},        // case-sensitive
        {"VID=123&PID=45\n", two, DEVICE_MISSING},      // a line break stays in the token
        {"VID=123&PID=45#", two, DEVICE_FOUND},         // a trailing "#" adds no token
        {"VID=9&PID=9#", two, DEVICE_MISSING},
        {"VID=9&PID=9##", "", DEVICE_MISSING},
        {"#VID=9&PID=9", "", DEVICE_FOUND},             // empty token in front
        {"VID=9&PID=9##VID=8&PID=8", "", DEVICE_FOUND}, // empty token between
        {"#", "", DEVICE_FOUND},
        {"##", "", DEVICE_FOUND},
        {"VID=123&PID=45", "", DEVICE_MISSING},
        {"", two, DEVICE_LIST_EMPTY},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchDeviceList(c.list, c.attached), c.result) << '"' << c.list << "\" in \"" << c.attached << '"';
}

// One umockdev testbed serves the whole process; each test sets its devices.
class FakeUsbBus : public testing::Test
{
protected:
    static void SetUpTestSuite() { s_bed = umockdev_testbed_new(); }
    // Its directory under /tmp goes with it.
    static void TearDownTestSuite() { g_clear_object(&s_bed); }

    void SetUp() override
    {
        // Outside the wrapper the program would see the machine's real bus. A fatal failure in
        // SetUp keeps the test body from running.
        ASSERT_TRUE(umockdev_in_mock_environment()) << "run under umockdev-wrapper";
        umockdev_testbed_clear(s_bed);
    }

    // A failed ASSERT only leaves this helper, not the calling test, which goes on and is still
    // counted as failed. The error pointer has to start as null for GLib to fill it in.
    void Attach(const std::string& record)
    {
        GError* error = nullptr;
        ASSERT_TRUE(umockdev_testbed_add_from_string(s_bed, record.c_str(), &error))
            << (error ? error->message : "") << "\n" << record;
    }

    static UMockdevTestbed* s_bed;
};

UMockdevTestbed* FakeUsbBus::s_bed = nullptr;

TEST_F(FakeUsbBus, NoDeviceGivesAnEmptyText)
{
    EXPECT_EQ(GetAttachedDeviceIds(), "");
}

TEST_F(FakeUsbBus, OneDeviceGivesItsDecimalIds)
{
    // The record takes the ids as numbers and the text shows them in decimal: 0x1234 is 4660 and
    // 0x5678 is 22136.
    Attach(UsbDeviceRecord(1, 2, 0x1234, 0x5678));
    EXPECT_EQ(GetAttachedDeviceIds(), "VID=4660&PID=22136");
}

TEST_F(FakeUsbBus, SeveralDevicesFollowOneAnotherWithoutSeparator)
{
    Attach(UsbDeviceRecord(1, 2, 123, 45));
    Attach(UsbDeviceRecord(1, 3, 6, 7));
    Attach(UsbDeviceRecord(2, 2, 65535, 0));
    const std::string ids = GetAttachedDeviceIds();
    // libusb's order is its own; every entry is there exactly once.
    EXPECT_EQ(ids.length(), std::string("VID=123&PID=45VID=6&PID=7VID=65535&PID=0").length()) << ids;
    for (const char* entry : {"VID=123&PID=45", "VID=6&PID=7", "VID=65535&PID=0"})
        EXPECT_NE(ids.find(entry), std::string::npos) << ids;
}

TEST_F(FakeUsbBus, DeviceWithAnUnreadableDescriptorIsLeftOut)
{
    Attach(UsbDeviceRecord(1, 2, 123, 45));
    // Stands beside a readable device, so the result shows that the bad one neither ends the
    // enumeration nor leaves a partial entry.
    Attach(UsbDeviceRecord(1, 3, 6, 7, "1201"));
    EXPECT_EQ(GetAttachedDeviceIds(), "VID=123&PID=45");
}

TEST_F(FakeUsbBus, EachEnumerationSeesTheDevicesAttachedNow)
{
    const std::string list = "VID=555&PID=1#VID=123&PID=45";
    Attach(UsbDeviceRecord(1, 2, 999, 1));
    EXPECT_EQ(MatchDeviceList(list, GetAttachedDeviceIds()), DEVICE_MISSING);
    Attach(UsbDeviceRecord(1, 3, 123, 45));
    EXPECT_EQ(MatchDeviceList(list, GetAttachedDeviceIds()), DEVICE_FOUND);
}

} // namespace
