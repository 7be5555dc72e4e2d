// Exported IF and Dev functions.
#include "gentl_producer/call_frame.h"

namespace GenTL {

using namespace GenTL::Producer;

GC_ERROR IFClose(IF_HANDLE hIface)
{
    return module_call<IInterface>(__func__, hIface, [](IInterface& iface) -> Error {
        iface.Close();
        auto system = iface.parent();
        return system ? system->close_interface(iface) : Error();
    });
}

GC_ERROR IFGetInfo(IF_HANDLE hIface, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    return module_call<IInterface>(
        __func__, hIface, [&](IInterface& iface) { return iface.GetInfo(iInfoCmd, piType, pBuffer, piSize); });
}

GC_ERROR IFGetNumDevices(IF_HANDLE hIface, uint32_t* piNumDevices)
{
    return module_call<IInterface>(
        __func__, hIface, [&](IInterface& iface) { return iface.GetNumDevices(piNumDevices); });
}

GC_ERROR IFGetDeviceID(IF_HANDLE hIface, uint32_t iIndex, char* sIDeviceID, size_t* piSize)
{
    return module_call<IInterface>(
        __func__, hIface, [&](IInterface& iface) { return iface.GetDeviceID(iIndex, sIDeviceID, piSize); });
}

GC_ERROR IFUpdateDeviceList(IF_HANDLE hIface, bool8_t* pbChanged, uint64_t iTimeout)
{
    return module_call<IInterface>(__func__, hIface, [&](IInterface& iface) {
        bool changed = false;
        auto result = iface.UpdateDeviceList(pbChanged ? &changed : nullptr, iTimeout);
        if (result.ok() && pbChanged)
            *pbChanged = changed ? 1 : 0;
        return result;
    });
}

GC_ERROR IFGetDeviceInfo(IF_HANDLE hIface, const char* sDeviceID, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
    void* pBuffer, size_t* piSize)
{
    return module_call<IInterface>(__func__, hIface, [&](IInterface& iface) {
        return iface.GetDeviceInfo(sDeviceID, iInfoCmd, piType, pBuffer, piSize);
    });
}

GC_ERROR IFOpenDevice(IF_HANDLE hIface, const char* sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlags, DEV_HANDLE* phDevice)
{
    return module_call_checked<IInterface>(__func__,
        {{iOpenFlags == DEVICE_ACCESS_UNKNOWN, GC_ERR_INVALID_PARAMETER, "iOpenFlags == GenTL::DEVICE_ACCESS_UNKNOWN"},
            {iOpenFlags == DEVICE_ACCESS_NONE, GC_ERR_INVALID_PARAMETER, "iOpenFlags == GenTL::DEVICE_ACCESS_NONE"}},
        hIface, {}, [&](IInterface& iface) { return iface.OpenDevice(sDeviceID, iOpenFlags, phDevice); });
}

GC_ERROR IFGetParentTL(IF_HANDLE hIface, TL_HANDLE* phSystem)
{
    return module_call<IInterface>(__func__, hIface, [&](IInterface& iface) { return iface.GetParentTL(phSystem); });
}

GC_ERROR DevClose(DEV_HANDLE hDevice)
{
    return module_call<IDevice>(__func__, hDevice, [](IDevice& device) -> Error {
        auto iface = device.parent();
        return iface ? iface->close_device(device) : Error();
    });
}

GC_ERROR DevGetPort(DEV_HANDLE hDevice, PORT_HANDLE* phRemoteDevice)
{
    return module_call<IDevice>(__func__, hDevice, [&](IDevice& device) { return device.GetPort(phRemoteDevice); });
}

GC_ERROR DevGetNumDataStreams(DEV_HANDLE hDevice, uint32_t* piNumDataStreams)
{
    return module_call<IDevice>(
        __func__, hDevice, [&](IDevice& device) { return device.GetNumDataStreams(piNumDataStreams); });
}

GC_ERROR DevGetDataStreamID(DEV_HANDLE hDevice, uint32_t iIndex, char* sDataStreamID, size_t* piSize)
{
    return module_call<IDevice>(
        __func__, hDevice, [&](IDevice& device) { return device.GetDataStreamID(iIndex, sDataStreamID, piSize); });
}

GC_ERROR DevOpenDataStream(DEV_HANDLE hDevice, const char* sDataStreamID, DS_HANDLE* phDataStream)
{
    return module_call<IDevice>(
        __func__, hDevice, [&](IDevice& device) { return device.OpenDataStream(sDataStreamID, phDataStream); });
}

GC_ERROR DevGetInfo(DEV_HANDLE hDevice, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    return module_call<IDevice>(
        __func__, hDevice, [&](IDevice& device) { return device.GetInfo(iInfoCmd, piType, pBuffer, piSize); });
}

GC_ERROR DevGetParentIF(DEV_HANDLE hDevice, IF_HANDLE* phIface)
{
    return module_call<IDevice>(__func__, hDevice, [&](IDevice& device) { return device.GetParentIF(phIface); });
}

} // namespace GenTL
