#pragma once

#include <string>

// "VID=<decimal>&PID=<decimal>" for every attached USB device whose
// descriptor can be read, with no separator, in libusb's order. Empty when
// libusb cannot start or list devices. No device is opened.
std::string GetAttachedDeviceIds();
