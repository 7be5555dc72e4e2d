/*
 * Answers GenTL info queries from a description record. Each function picks the field for the
 * command and passes it, with the caller's type, buffer and size pointers unchanged, to a return
 * helper that writes the answer. An unknown command or a missing value returns an error before any
 * helper runs, so the caller's outputs stay untouched. No state is kept between calls.
 */
#include "gentl_producer/modules/module_description.h"

#include "gentl_producer/info_answers.h"

namespace GenTL::Producer {

Error return_interface_info(InterfaceInfo const& info, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
    void* pBuffer, size_t* piSize) noexcept
{
    switch (iInfoCmd) {
    case INTERFACE_INFO_ID: return return_string(piType, pBuffer, piSize, info.id);
    case INTERFACE_INFO_DISPLAYNAME: return return_string(piType, pBuffer, piSize, info.display_name);
    case INTERFACE_INFO_TLTYPE: return return_string(piType, pBuffer, piSize, info.tl_type);
    default: return Error(GC_ERR_NOT_IMPLEMENTED);
    }
}

Error return_device_info(DeviceInfo const& info, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
    size_t* piSize) noexcept
{
    switch (iInfoCmd) {
    case DEVICE_INFO_ID: return return_string(piType, pBuffer, piSize, info.id);
    case DEVICE_INFO_VENDOR: return return_string(piType, pBuffer, piSize, info.vendor);
    case DEVICE_INFO_MODEL: return return_string(piType, pBuffer, piSize, info.model);
    case DEVICE_INFO_TLTYPE: return return_string(piType, pBuffer, piSize, info.tl_type);
    case DEVICE_INFO_DISPLAYNAME: return return_string(piType, pBuffer, piSize, info.display_name);
    case DEVICE_INFO_ACCESS_STATUS: return return_int32(piType, pBuffer, piSize, info.access_status);
    case DEVICE_INFO_USER_DEFINED_NAME:
        // Only absence counts as missing; a present but empty name is answered as an empty string.
        // The check also has to precede the dereference below.
        if (!info.user_defined_name)
            return Error(GC_ERR_NOT_IMPLEMENTED);
        return return_string(piType, pBuffer, piSize, *info.user_defined_name);
    case DEVICE_INFO_SERIAL_NUMBER:
        // Serial number and version are plain strings, so empty stands for missing. The code is
        // GC_ERR_NOT_AVAILABLE with a text, unlike the absent name above.
        if (info.serial_number.empty())
            return Error(GC_ERR_NOT_AVAILABLE, "Device without serial number");
        return return_string(piType, pBuffer, piSize, info.serial_number);
    case DEVICE_INFO_VERSION:
        if (info.version.empty())
            return Error(GC_ERR_NOT_AVAILABLE, "Device without version");
        return return_string(piType, pBuffer, piSize, info.version);
    // The same for every device: 1000000000 ticks per second, so one tick is a nanosecond.
    case DEVICE_INFO_TIMESTAMP_FREQUENCY: return return_uint64(piType, pBuffer, piSize, 1000000000);
    default: return Error(GC_ERR_NOT_IMPLEMENTED);
    }
}

} // namespace GenTL::Producer
