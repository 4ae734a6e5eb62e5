/*
 * Writes the text record that lets umockdev present a USB device to a test.
 */
#include "FakeUsb.h"

#include <cstdio>

namespace {

// Descriptors store 16-bit ids low byte first: 0x1234 becomes "3412".
std::string LittleEndianHex(unsigned value)
{
    char text[5];
    std::snprintf(text, sizeof text, "%02x%02x", value & 0xff, (value >> 8) & 0xff);
    return text;
}

} // namespace

std::string UsbDeviceRecord(int bus, int address, unsigned vendor, unsigned product, const std::string& descriptorHex)
{
    // Device descriptor (18 bytes), then one configuration and one interface.
    const std::string descriptor = descriptorHex.empty()
                                       ? "1201000200000040" + LittleEndianHex(vendor) + LittleEndianHex(product) +
                                             "000101020301" + "0902120001010080320904000000ff000000"
                                       : descriptorHex;
    // Bus 1, address 2 gives /dev/bus/usb/001/002 and the sysfs name 1-2.
    char busDir[8], devName[32], sysPath[64];
    std::snprintf(busDir, sizeof busDir, "%03d", bus);
    std::snprintf(devName, sizeof devName, "/dev/bus/usb/%03d/%03d", bus, address);
    std::snprintf(sysPath, sizeof sysPath, "/devices/pci0000:00/usb%d/%d-%d", bus, bus, address);
    // In the "A:" lines the escaped \n is part of the attribute's value, as sysfs values end in a
    // newline; the real newline after it ends the record line.
    return std::string("P: ") + sysPath + "\n" + "E: SUBSYSTEM=usb\n" + "E: DEVTYPE=usb_device\n" +
           "E: DEVNAME=" + devName + "\n" + "A: busnum=" + std::to_string(bus) + "\\n\n" +
           "A: devnum=" + std::to_string(address) + "\\n\n" + "H: descriptors=" + descriptor + "\n";
}
