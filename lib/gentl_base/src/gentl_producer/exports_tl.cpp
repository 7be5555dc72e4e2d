// Exported TL functions.
#include "gentl_producer/call_frame.h"

namespace GenTL {

using namespace GenTL::Producer;

GC_ERROR TLOpen(TL_HANDLE* phTL)
{
    return plain_call(__func__, [&]() -> Error {
        if (!isInitialized())
            return Error(GC_ERR_NOT_INITIALIZED);
        if (!phTL)
            return Error(GC_ERR_INVALID_PARAMETER, "phTL == nullptr");
        return openTL(*phTL);
    });
}

GC_ERROR TLClose(TL_HANDLE hTL)
{
    return module_call<ISystem>(__func__, hTL, [](std::shared_ptr<ISystem> const& system) { return closeTL(system); });
}

GC_ERROR TLGetInfo(TL_HANDLE hTL, TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    return module_call<ISystem>(
        __func__, hTL, [&](ISystem& system) { return system.GetInfo(iInfoCmd, piType, pBuffer, piSize); });
}

GC_ERROR TLGetNumInterfaces(TL_HANDLE hTL, uint32_t* piNumIfaces)
{
    return module_call<ISystem>(__func__, hTL, [&](ISystem& system) { return system.GetNumInterfaces(piNumIfaces); });
}

GC_ERROR TLGetInterfaceID(TL_HANDLE hTL, uint32_t iIndex, char* sID, size_t* piSize)
{
    return module_call<ISystem>(
        __func__, hTL, [&](ISystem& system) { return system.GetInterfaceID(iIndex, sID, piSize); });
}

GC_ERROR TLGetInterfaceInfo(TL_HANDLE hTL, const char* sIfaceID, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
    void* pBuffer, size_t* piSize)
{
    return module_call<ISystem>(__func__, hTL, [&](ISystem& system) {
        return system.GetInterfaceInfo(sIfaceID, iInfoCmd, piType, pBuffer, piSize);
    });
}

GC_ERROR TLOpenInterface(TL_HANDLE hTL, const char* sIfaceID, IF_HANDLE* phIface)
{
    return module_call<ISystem>(
        __func__, hTL, [&](ISystem& system) { return system.OpenInterface(sIfaceID, phIface); });
}

GC_ERROR TLUpdateInterfaceList(TL_HANDLE hTL, bool8_t* pbChanged, uint64_t iTimeout)
{
    return module_call<ISystem>(__func__, hTL, [&](ISystem& system) {
        bool changed = false;
        auto result = system.UpdateInterfaceList(pbChanged ? &changed : nullptr, iTimeout);
        if (result.ok() && pbChanged)
            *pbChanged = changed ? 1 : 0;
        return result;
    });
}

} // namespace GenTL
