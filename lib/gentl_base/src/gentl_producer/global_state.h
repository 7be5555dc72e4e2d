#pragma once

// Process-wide state of the producer: initialisation count and mode, and the state block that
// exists while the library is initialised (object tracker, handle map, system factory, opened
// transport layers).

#include "gentl_producer/module_interfaces.h"

#include <atomic>
#include <memory>
#include <vector>

namespace GenTL::Producer {

class HandleMap;

namespace setup {
// Set by GCInitLib, cleared by GCInitLibShared; read by the data stream's start of acquisition,
// which may run on another thread meanwhile.
extern std::atomic<bool> quirk_DataStream_Disable_Error_MinAnnouncedBuffers_in_StartAcq;
} // namespace setup

// True while at least one initialisation is not closed (atomic read, no lock).
bool isInitialized() noexcept;

// Keeps the process-wide state block of the moment alive for its own lifetime, and meanwhile makes
// get_HandleMap() on this thread answer that block's map, so that a call racing GCCloseLib on
// another thread never touches released state. Empty when no state block exists.
class StatePin {
public:
    StatePin() noexcept;
    ~StatePin();
    StatePin(StatePin const&) = delete;
    StatePin& operator=(StatePin const&) = delete;

    explicit operator bool() const noexcept { return map_ != nullptr; }

private:
    std::shared_ptr<HandleMap> map_;
    HandleMap* previous_ = nullptr;
};

// TLOpen after its checks: opens a new system and writes its handle.
Error openTL(void*& handle);
// TLClose: closes the system's interfaces, forgets it and drops its handle.
Error closeTL(std::shared_ptr<ISystem> const& system);
// The opened systems in opening order.
std::vector<std::shared_ptr<ISystem>> getOpenedTLs();

} // namespace GenTL::Producer

// Diagnostics with external linkage, not exported from the module.
extern "C" {
// Number of handle-map entries, after logging the handle dump; 0 without a state block.
std::size_t HandleMapCount();
// Number of live tracked objects, after writing the leak report; 0 without a state block.
std::size_t ObjectTrackerCount();
}
