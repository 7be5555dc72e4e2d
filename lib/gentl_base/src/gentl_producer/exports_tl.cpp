// Exported TL functions.
#include "gentl_producer/call_frame.h"

namespace GenTL {

using namespace GenTL::Producer;
using Debug::print_info_outputs;
using Debug::print_params;
using Debug::traced;

// Implements the C entry points for the transport layer, the root from which interfaces are
// opened. Opening has no handle to resolve yet, so it runs through plain_call and does its own
// checks; the other functions use module_call to get an ISystem from the TL_HANDLE and forward to
// it. The handle written by opening is what the later calls need, up to the closing one.
GC_ERROR TLOpen(TL_HANDLE* phTL)
{
    auto const trace = traced(
        __func__, [&] { return print_params("phTL", phTL); }, [&] { return print_params("*phTL", *phTL); });
    return plain_call(trace, [&]() -> Error {
        // Tested before the pointer, so a null phTL on an uninitialized library gives
        // GC_ERR_NOT_INITIALIZED, not GC_ERR_INVALID_PARAMETER.
        if (!isInitialized())
            return Error(GC_ERR_NOT_INITIALIZED);
        // Must come before openTL, whose argument dereferences phTL.
        if (!phTL)
            return Error(GC_ERR_INVALID_PARAMETER, "phTL == nullptr");
        return openTL(*phTL);
    });
}

GC_ERROR TLClose(TL_HANDLE hTL)
{
    auto const trace = traced(__func__, [&] { return print_params("hTL", hTL); });
    // This lambda takes the shared_ptr where the others take a plain reference, so closeTL works
    // with the owning pointer and can share in the system's lifetime while closing it.
    return module_call<ISystem>(trace, hTL, [](std::shared_ptr<ISystem> const& system) { return closeTL(system); });
}

GC_ERROR TLGetInfo(TL_HANDLE hTL, TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    auto const trace = traced(
        __func__,
        [&] { return print_params("hTL", hTL, "iInfoCmd", iInfoCmd, "piType", piType, "pBuffer", pBuffer, "piSize", piSize); },
        [&] { return print_info_outputs(piType, "Debug::dump_void_ptr(pBuffer, piType)", pBuffer, "*piSize", piSize); });
    return module_call<ISystem>(
        trace, hTL, [&](ISystem& system) { return system.GetInfo(iInfoCmd, piType, pBuffer, piSize); });
}

GC_ERROR TLGetNumInterfaces(TL_HANDLE hTL, uint32_t* piNumIfaces)
{
    auto const trace = traced(
        __func__, [&] { return print_params("hTL", hTL, "piNumIfaces", piNumIfaces); },
        [&] { return print_params("*piNumIfaces", *piNumIfaces); });
    // With a count of 3, the indexes for TLGetInterfaceID run from 0 to 2.
    return module_call<ISystem>(trace, hTL, [&](ISystem& system) { return system.GetNumInterfaces(piNumIfaces); });
}

GC_ERROR TLGetInterfaceID(TL_HANDLE hTL, uint32_t iIndex, char* sID, size_t* piSize)
{
    auto const trace = traced(
        __func__,
        [&] { return print_params("hTL", hTL, "iIndex", iIndex, "static_cast<void*>(sID)", static_cast<void*>(sID), "piSize", piSize); },
        [&] { return print_params("sID", sID, "*piSize", *piSize); });
    // iIndex is not range-tested here; GetInterfaceID gets it as given.
    return module_call<ISystem>(
        trace, hTL, [&](ISystem& system) { return system.GetInterfaceID(iIndex, sID, piSize); });
}

GC_ERROR TLGetInterfaceInfo(TL_HANDLE hTL, const char* sIfaceID, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
    void* pBuffer, size_t* piSize)
{
    auto const trace = traced(
        __func__,
        [&] {
            return print_params("hTL", hTL, "sIfaceID", sIfaceID, "iInfoCmd", iInfoCmd, "piType", piType, "pBuffer",
                pBuffer, "piSize", piSize);
        },
        [&] { return print_info_outputs(piType, "Debug::dump_void_ptr( pBuffer, piType )", pBuffer, "*piSize", piSize); });
    // Describes an interface by its ID, without an IF_HANDLE, so a caller can look at it before
    // opening it.
    return module_call<ISystem>(trace, hTL, [&](ISystem& system) {
        return system.GetInterfaceInfo(sIfaceID, iInfoCmd, piType, pBuffer, piSize);
    });
}

GC_ERROR TLOpenInterface(TL_HANDLE hTL, const char* sIfaceID, IF_HANDLE* phIface)
{
    auto const trace = traced(
        __func__, [&] { return print_params("hTL", hTL, "sIfaceID", sIfaceID, "phIface", phIface); },
        [&] { return print_params("phIface", phIface); });
    // sIfaceID and phIface are passed on untested; OpenInterface has to handle null in either.
    return module_call<ISystem>(
        trace, hTL, [&](ISystem& system) { return system.OpenInterface(sIfaceID, phIface); });
}

GC_ERROR TLUpdateInterfaceList(TL_HANDLE hTL, bool8_t* pbChanged, uint64_t iTimeout)
{
    auto const trace = traced(
        __func__, [&] { return print_params("hTL", hTL, "pbChanged", pbChanged, "iTimeout", iTimeout); });
    return module_call<ISystem>(trace, hTL, [&](ISystem& system) {
        // A local bool bridges to the caller's bool8_t and starts at false, so a successful update
        // that leaves it alone reports 0.
        bool changed = false;
        auto result = system.UpdateInterfaceList(pbChanged ? &changed : nullptr, iTimeout);
        // Failure leaves *pbChanged as it was, and a null pbChanged is skipped; the result is
        // returned either way.
        if (result.ok() && pbChanged)
            *pbChanged = changed ? 1 : 0;
        return result;
    });
}

} // namespace GenTL
