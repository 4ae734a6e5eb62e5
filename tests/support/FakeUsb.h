#pragma once

#include <string>

// The umockdev record of one USB device with the given ids, on a bus
// position of its own; descriptorHex overrides the generated descriptor.
std::string UsbDeviceRecord(int bus, int address, unsigned vendor, unsigned product,
                            const std::string& descriptorHex = std::string());
