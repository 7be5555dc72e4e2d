// Exported IF and Dev functions.
#include "gentl_producer/call_frame.h"

namespace GenTL {

using namespace GenTL::Producer;
using Debug::print_info_outputs;
using Debug::print_params;
using Debug::traced;

// Implements the C entry points for interfaces and devices by forwarding to IInterface and IDevice
// methods. Each function builds a trace, then lets module_call or its checked variant turn the
// handle into an object and run a lambda on it. Results travel through the caller's pointers,
// while the Error from the lambda becomes the return code. Closing goes through the parent: an
// interface is closed by its system and a device by its interface, so both must cope with a parent
// that has already gone.
GC_ERROR IFClose(IF_HANDLE hIface)
{
    auto const trace = traced(__func__, [&] { return print_params("hIface", hIface); });
    return module_call<IInterface>(trace, hIface, [](IInterface& iface) -> Error {
        // Close runs before the parent is looked up, so the interface is shut down even when the
        // system is gone and the call ends in GC_ERR_INVALID_HANDLE.
        iface.Close();
        auto system = iface.parent(); // gone when the transport layer was closed meanwhile
        // The system gets the interface object itself, not its handle or ID, to finish the close.
        return system ? system->close_interface(iface) : Error(GC_ERR_INVALID_HANDLE, "hTL is invalid");
    });
}

GC_ERROR IFGetInfo(IF_HANDLE hIface, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    auto const trace = traced(
        __func__,
        [&] { return print_params("hIface", hIface, "iInfoCmd", iInfoCmd, "piType", piType, "pBuffer", pBuffer, "piSize", piSize); },
        [&] { return print_info_outputs(piType, "Debug::dump_void_ptr(pBuffer, piType)", pBuffer, "*piSize", piSize); });
    // Queries an interface that is already open; TLGetInterfaceInfo takes the same commands for
    // one named by its ID.
    return module_call<IInterface>(
        trace, hIface, [&](IInterface& iface) { return iface.GetInfo(iInfoCmd, piType, pBuffer, piSize); });
}

GC_ERROR IFGetNumDevices(IF_HANDLE hIface, uint32_t* piNumDevices)
{
    auto const trace = traced(
        __func__, [&] { return print_params("hIface", hIface, "piNumDevices", piNumDevices); },
        [&] { return print_params("*piNumDevices", *piNumDevices); });
    // piNumDevices is handed over untested, so GetNumDevices is where a null pointer has to be
    // dealt with.
    return module_call<IInterface>(
        trace, hIface, [&](IInterface& iface) { return iface.GetNumDevices(piNumDevices); });
}

GC_ERROR IFGetDeviceID(IF_HANDLE hIface, uint32_t iIndex, char* sIDeviceID, size_t* piSize)
{
    auto const trace = traced(
        __func__,
        [&] {
            // The ID buffer is an output, so on entry its address is printed; reading it as a
            // string could run past uninitialized memory.
            return print_params("hIface", hIface, "iIndex", iIndex, "static_cast<void*>(sIDeviceID)",
                static_cast<void*>(sIDeviceID), "piSize", piSize);
        },
        [&] { return print_params("sIDeviceID", sIDeviceID, "piSize", piSize); });
    return module_call<IInterface>(
        trace, hIface, [&](IInterface& iface) { return iface.GetDeviceID(iIndex, sIDeviceID, piSize); });
}

GC_ERROR IFUpdateDeviceList(IF_HANDLE hIface, bool8_t* pbChanged, uint64_t iTimeout)
{
    auto const trace = traced(
        __func__, [&] { return print_params("hIface", hIface, "pbChanged", pbChanged, "iTimeout", iTimeout); });
    return module_call<IInterface>(trace, hIface, [&](IInterface& iface) {
        // The method works with a C++ bool while the C interface uses bool8_t, so a local stands
        // between them. Starting at false, it yields 0 if the update succeeds without setting it.
        bool changed = false;
        // pbChanged is optional. A null from the caller is passed on as null, so the method can
        // tell that the answer is not wanted.
        auto result = iface.UpdateDeviceList(pbChanged ? &changed : nullptr, iTimeout);
        // The caller's flag is written on success alone. If the update fails, for instance on a
        // timeout reported as an error, *pbChanged keeps its earlier value.
        if (result.ok() && pbChanged)
            *pbChanged = changed ? 1 : 0;
        return result;
    });
}

GC_ERROR IFGetDeviceInfo(IF_HANDLE hIface, const char* sDeviceID, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
    void* pBuffer, size_t* piSize)
{
    auto const trace = traced(
        __func__,
        [&] {
            return print_params("hIface", hIface, "sDeviceID", sDeviceID, "iInfoCmd", iInfoCmd, "piType", piType,
                "pBuffer", pBuffer, "piSize", piSize);
        },
        [&] { return print_info_outputs(piType, "Debug::dump_void_ptr(pBuffer, piType)", pBuffer, "*piSize", piSize); });
    // The device is chosen by its ID, so the caller needs no DEV_HANDLE; DevGetInfo takes the same
    // commands for an opened device.
    return module_call<IInterface>(trace, hIface, [&](IInterface& iface) {
        return iface.GetDeviceInfo(sDeviceID, iInfoCmd, piType, pBuffer, piSize);
    });
}

GC_ERROR IFOpenDevice(IF_HANDLE hIface, const char* sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlags, DEV_HANDLE* phDevice)
{
    auto const trace = traced(
        __func__,
        [&] {
            return print_params("hIface", hIface, "sDeviceID", sDeviceID, "iOpenFlags", iOpenFlags, "phDevice", phDevice);
        },
        [&] { return print_params("*phDevice", *phDevice); });
    // Each entry states the failing condition, its error code and its text. With
    // DEVICE_ACCESS_NONE the first condition is false and the second true, giving
    // GC_ERR_INVALID_PARAMETER. Other flag values pass to OpenDevice, as do sDeviceID and
    // phDevice, which are not tested here.
    return module_call_checked<IInterface>(trace,
        {{iOpenFlags == DEVICE_ACCESS_UNKNOWN, GC_ERR_INVALID_PARAMETER, "iOpenFlags == GenTL::DEVICE_ACCESS_UNKNOWN"},
            {iOpenFlags == DEVICE_ACCESS_NONE, GC_ERR_INVALID_PARAMETER, "iOpenFlags == GenTL::DEVICE_ACCESS_NONE"}},
        hIface, {}, [&](IInterface& iface) { return iface.OpenDevice(sDeviceID, iOpenFlags, phDevice); });
}

GC_ERROR IFGetParentTL(IF_HANDLE hIface, TL_HANDLE* phSystem)
{
    auto const trace = traced(
        __func__, [&] { return print_params("hIface", hIface, "phSystem", phSystem); },
        [&] { return print_params("*phSystem", *phSystem); });
    // Hands back the handle of the system that IFClose reaches as an object through parent().
    return module_call<IInterface>(trace, hIface, [&](IInterface& iface) { return iface.GetParentTL(phSystem); });
}

GC_ERROR DevClose(DEV_HANDLE hDevice)
{
    auto const trace = traced(__func__, [&] { return print_params("hDevice", hDevice); });
    // Unlike IFClose, this calls no close method on the device first: the whole job is left to the
    // parent interface. If that is gone, the lambda does nothing to the device and reports an
    // invalid handle.
    return module_call<IDevice>(trace, hDevice, [](IDevice& device) -> Error {
        auto iface = device.parent(); // gone when the interface was closed meanwhile
        return iface ? iface->close_device(device) : Error(GC_ERR_INVALID_HANDLE, "Unknown hIface");
    });
}

GC_ERROR DevGetPort(DEV_HANDLE hDevice, PORT_HANDLE* phRemoteDevice)
{
    auto const trace = traced(
        __func__, [&] { return print_params("hDevice", hDevice, "phRemoteDevice", phRemoteDevice); },
        [&] { return print_params("*phRemoteDevice", *phRemoteDevice); });
    // The result is a PORT_HANDLE, the type GCReadPort and GCWritePort take, so register access to
    // the remote device starts here.
    return module_call<IDevice>(trace, hDevice, [&](IDevice& device) { return device.GetPort(phRemoteDevice); });
}

GC_ERROR DevGetNumDataStreams(DEV_HANDLE hDevice, uint32_t* piNumDataStreams)
{
    auto const trace = traced(
        __func__, [&] { return print_params("hDevice", hDevice, "piNumDataStreams", piNumDataStreams); },
        [&] { return print_params("*piNumDataStreams", *piNumDataStreams); });
    // The count bounds the iIndex values for DevGetDataStreamID: with 2 streams, the indexes are 0
    // and 1.
    return module_call<IDevice>(
        trace, hDevice, [&](IDevice& device) { return device.GetNumDataStreams(piNumDataStreams); });
}

GC_ERROR DevGetDataStreamID(DEV_HANDLE hDevice, uint32_t iIndex, char* sDataStreamID, size_t* piSize)
{
    auto const trace = traced(
        __func__,
        [&] {
            return print_params("hDevice", hDevice, "iIndex", iIndex, "sDataStreamID", static_cast<void*>(sDataStreamID),
                "piSize", piSize);
        },
        [&] { return print_params("sDataStreamID", sDataStreamID, "*piSize", *piSize); });
    // Neither the index nor the buffer is tested here. On success the exit trace prints
    // sDataStreamID as a string, so the method must leave terminated text in it.
    return module_call<IDevice>(
        trace, hDevice, [&](IDevice& device) { return device.GetDataStreamID(iIndex, sDataStreamID, piSize); });
}

GC_ERROR DevOpenDataStream(DEV_HANDLE hDevice, const char* sDataStreamID, DS_HANDLE* phDataStream)
{
    auto const trace = traced(
        __func__,
        [&] { return print_params("hDevice", hDevice, "sDataStreamID", sDataStreamID, "phDataStream", phDataStream); },
        [&] { return print_params("*phDataStream", *phDataStream); });
    // The stream is named by an ID string such as DevGetDataStreamID returns, not by its index.
    return module_call<IDevice>(
        trace, hDevice, [&](IDevice& device) { return device.OpenDataStream(sDataStreamID, phDataStream); });
}

GC_ERROR DevGetInfo(DEV_HANDLE hDevice, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    auto const trace = traced(
        __func__,
        [&] { return print_params("hDevice", hDevice, "iInfoCmd", iInfoCmd, "piType", piType, "pBuffer", pBuffer, "piSize", piSize); },
        [&] { return print_info_outputs(piType, "Debug::dump_void_ptr(pBuffer, piType)", pBuffer, "*piSize", piSize); });
    // piType, pBuffer and piSize go through unchanged, so GetInfo decides which of them may be
    // null for a given command.
    return module_call<IDevice>(
        trace, hDevice, [&](IDevice& device) { return device.GetInfo(iInfoCmd, piType, pBuffer, piSize); });
}

GC_ERROR DevGetParentIF(DEV_HANDLE hDevice, IF_HANDLE* phIface)
{
    auto const trace = traced(__func__, [&] { return print_params("hDevice", hDevice, "phIface", phIface); });
    // The trace has no output printer, so the parent handle written to phIface is not given to it.
    return module_call<IDevice>(trace, hDevice, [&](IDevice& device) { return device.GetParentIF(phIface); });
}

} // namespace GenTL
