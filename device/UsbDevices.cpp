/*
 * Lists the attached USB devices through libusb's default context. Two scope guards own the
 * library's start and the device list, so the early returns release just what was acquired.
 */
#include "device/UsbDevices.h"

#include <libusb.h>

#include <string>

namespace {

class UsbContext
{
public:
    UsbContext() : m_ok(libusb_init(nullptr) >= 0) {}
    ~UsbContext()
    {
        if (m_ok)
            libusb_exit(nullptr);
    }
    UsbContext(const UsbContext&) = delete;
    UsbContext& operator=(const UsbContext&) = delete;
    bool IsOk() const { return m_ok; }

private:
    bool m_ok;
};

class UsbDeviceList
{
public:
    UsbDeviceList() : m_ok(libusb_get_device_list(nullptr, &m_devices) >= 0) {}
    ~UsbDeviceList()
    {
        // The 1 also drops the list's reference on the devices, so no pointer from it may be used
        // after this.
        if (m_ok)
            libusb_free_device_list(m_devices, 1);
    }
    UsbDeviceList(const UsbDeviceList&) = delete;
    UsbDeviceList& operator=(const UsbDeviceList&) = delete;
    bool IsOk() const { return m_ok; }
    libusb_device* const* begin() const { return m_devices; }

private:
    // Must stay declared before m_ok: members are initialised in this order, and the null would
    // otherwise overwrite the list m_ok's initialiser fetched.
    libusb_device** m_devices = nullptr;
    bool m_ok;
};

} // namespace

std::string GetAttachedDeviceIds()
{
    std::string ids;
    UsbContext context;
    if (!context.IsOk())
        return ids;
    // Declared after the context, so it is destroyed first: the list must be freed before
    // libusb_exit.
    UsbDeviceList devices;
    if (!devices.IsOk())
        return ids;
    for (libusb_device* const* device = devices.begin(); *device; ++device) {
        libusb_device_descriptor descriptor;
        if (libusb_get_device_descriptor(*device, &descriptor) < 0)
            continue;
        // Decimal, not the usual hex: 1234:abcd gives "VID=4660&PID=43981".
        ids += "VID=" + std::to_string(descriptor.idVendor) + "&PID=" + std::to_string(descriptor.idProduct);
    }
    return ids;
}
