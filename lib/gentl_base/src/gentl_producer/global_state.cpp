#include "gentl_producer/global_state.h"

#include "gentl_producer/call_frame.h"
#include "gentl_producer/handle_map.h"
#include "gentl_producer/system_impl.h"
#include "gentl_producer/util/module_lifetime.h"
#include "gentl_producer/util/object_tracker.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace GenTL::Producer {

namespace setup {
std::atomic<bool> quirk_DataStream_Disable_Error_MinAnnouncedBuffers_in_StartAcq{false};
}

namespace {

// Exists from the first initialisation (or the first GCGetInfo / TLOpen) to the last GCCloseLib.
struct StateBlock {
    StateBlock() { Util::set_object_tracker(tracker); }
    ~StateBlock()
    {
        opened_tls.clear();
        factory.reset();
        Util::release_object_tracker(tracker.get());
    }
    StateBlock(StateBlock const&) = delete;
    StateBlock& operator=(StateBlock const&) = delete;

    // Counts the objects made while this block is installed. Each of them keeps it alive, so a module
    // that outlives the block (a call on another thread still holds it while the library closes)
    // removes itself from memory that is still there, and the next block counts only its own.
    std::shared_ptr<Util::ObjectTracker> tracker = std::make_shared<Util::ObjectTracker>();
    HandleMap handle_map;
    std::unique_ptr<ISystemFactory> factory;
    std::vector<std::shared_ptr<ISystem>> opened_tls;
};

std::mutex g_initMutex;
std::atomic<int32_t> g_init_count{0};
bool g_init_exclusive = false; // guarded by g_initMutex
// The map of the block the calling thread has pinned, if any.
thread_local HandleMap* t_pinned_map = nullptr;

// Closes every opened system of a released block and lets the block go. Meanwhile get_HandleMap()
// on this thread answers the block's own map, so that the modules' closes and destructors drop
// their handles there and never look the published block up (which may be this one, dying).
void dispose(std::shared_ptr<StateBlock> block)
{
    if (!block)
        return;
    struct pin_map {
        explicit pin_map(HandleMap& map) : previous(std::exchange(t_pinned_map, &map)) {}
        ~pin_map() { t_pinned_map = previous; }
        HandleMap* previous;
    } const pin(block->handle_map);
    for (auto const& system : block->opened_tls) {
        system->Close();
        block->handle_map.close_handle(system.get());
    }
    block->opened_tls.clear();
    block.reset();
}

// Replaced only under g_initMutex. Calls in flight pin the block they looked up (StatePin), so a
// released block lives on until the last of them returns.
//
// A small mutex guards the pointer rather than std::atomic<std::shared_ptr>, whose lock-bit
// implementation the thread sanitizer cannot see through.
class state_slot {
public:
    state_slot() noexcept;
    std::shared_ptr<StateBlock> load() const
    {
        std::lock_guard lock(mutex_);
        return block_;
    }
    void store(std::shared_ptr<StateBlock> block)
    {
        std::lock_guard lock(mutex_);
        block_.swap(block);
    } // the previous block, if any, is released after the lock
    std::shared_ptr<StateBlock> exchange(std::shared_ptr<StateBlock> block)
    {
        std::lock_guard lock(mutex_);
        block_.swap(block);
        return block;
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<StateBlock> block_;
};
// Destroyed with the module only when no call is inside it (util/module_lifetime.h).
Util::lasting<state_slot> globals_;

// The consumer ends (returns from main, calls exit, unloads the module) without the last
// GCCloseLib: close as it would. Runs from the first of the module's lasting statics to be
// destroyed, before any of them is, and only when no call is inside the module and none can
// enter any more: nobody else holds the locks taken here. The block is taken out of the slot
// first, so nothing that its teardown calls can find it (and copy the dying reference).
void close_at_exit() noexcept
{
    try {
        std::lock_guard lock(g_initMutex);
        g_init_count.store(0);
        g_init_exclusive = false;
        dispose(globals_->exchange(nullptr));
    } catch (...) {
    }
}

state_slot::state_slot() noexcept
{
    Util::set_module_teardown(&close_at_exit);
}

// Under g_initMutex (the global's reference keeps the block alive). A failure to build the block
// ends the process, as nothing could work without it.
StateBlock& create_state_block() noexcept
{
    auto block = globals_->load();
    if (!block) {
        block = std::make_shared<StateBlock>();
        globals_->store(block);
    }
    return *block;
}

Error factory_missing()
{
    return Error(GC_ERR_ERROR, "Internal Error: g_pSystemFactory == nullptr");
}

// Under g_initMutex: the block's factory, made when it has none; null, with `error` set to why,
// when it cannot be made (the next call tries again).
ISystemFactory* obtain_factory(StateBlock& block, Error& error)
{
    if (!block.factory) {
        auto made = derived_create_system_factory();
        if (!made) {
            error = std::move(made).error();
            return nullptr;
        }
        block.factory = std::move(*made);
    }
    if (!block.factory)
        error = factory_missing();
    return block.factory.get();
}

} // namespace

bool isInitialized() noexcept
{
    return g_init_count.load(std::memory_order_acquire) > 0;
}

HandleMap& get_HandleMap() noexcept
{
    static Util::lasting<HandleMap> empty_map; // stays empty: nothing registers into it
    if (t_pinned_map)
        return *t_pinned_map;
    auto const block = globals_->load();
    return block ? block->handle_map : *empty_map;
}

StatePin::StatePin() noexcept
    : previous_(t_pinned_map)
{
    if (auto block = globals_->load()) {
        auto* map = &block->handle_map;
        map_ = std::shared_ptr<HandleMap>(std::move(block), map);
        t_pinned_map = map_.get();
    }
}

StatePin::~StatePin()
{
    if (map_)
        t_pinned_map = previous_;
}

Error openTL(void*& handle)
{
    std::lock_guard lock(g_initMutex);
    // Checked again under the mutex: a last GCCloseLib may have run since the caller's check, and a
    // system opened now would be left in a block of its own after the library closed.
    if (!isInitialized())
        return Error(GC_ERR_NOT_INITIALIZED);
    auto& block = create_state_block();
    if (g_init_exclusive && !block.opened_tls.empty())
        return Error(GC_ERR_RESOURCE_IN_USE, "Module already opened");
    Error error;
    auto* factory = obtain_factory(block, error);
    if (!factory)
        return error;
    auto system = factory->Initialize();
    if (!system)
        return std::move(system).error();
    block.opened_tls.push_back(*system);
    handle = block.handle_map.add("system", *system);
    (void)(*system)->UpdateInterfaceList(nullptr, 0);
    return {};
}

Error closeTL(std::shared_ptr<ISystem> const& system)
{
    system->Close();
    std::lock_guard lock(g_initMutex);
    // After a racing last GCCloseLib there is nothing left to remove it from, and no new block is
    // made for it.
    if (auto const block = globals_->load()) {
        std::erase(block->opened_tls, system);
        block->handle_map.close_handle(system.get());
    }
    return {};
}

std::vector<std::shared_ptr<ISystem>> getOpenedTLs()
{
    std::lock_guard lock(g_initMutex);
    return create_state_block().opened_tls;
}

} // namespace GenTL::Producer

namespace GenTL {

using namespace GenTL::Producer;

GC_ERROR GCInitLib()
{
    return library_call(__func__, []() -> Error {
        std::lock_guard lock(g_initMutex);
        if (g_init_count.load() >= 1)
            return Error(GC_ERR_RESOURCE_IN_USE, "GCInitLib called twice");
        if (Error error; !obtain_factory(create_state_block(), error))
            return error;
        g_init_count.fetch_add(1);
        g_init_exclusive = true;
        setup::quirk_DataStream_Disable_Error_MinAnnouncedBuffers_in_StartAcq = true;
        return {};
    });
}

GC_ERROR GCInitLibShared()
{
    return library_call(__func__, []() -> Error {
        std::lock_guard lock(g_initMutex);
        if (g_init_exclusive)
            return Error(GC_ERR_RESOURCE_IN_USE, "GCInitLib has been called, initialized in exclusive mode");
        if (Error error; !obtain_factory(create_state_block(), error))
            return error;
        g_init_count.fetch_add(1);
        setup::quirk_DataStream_Disable_Error_MinAnnouncedBuffers_in_StartAcq = false;
        return {};
    });
}

GC_ERROR GCCloseLib()
{
    return library_call(__func__, []() -> Error {
        std::lock_guard lock(g_initMutex);
        if (g_init_count.load() == 0)
            return Error(GC_ERR_NOT_INITIALIZED);
        if (g_init_count.fetch_sub(1) == 1) {
            g_init_exclusive = false;
            dispose(globals_->exchange(nullptr));
        }
        return {};
    });
}

GC_ERROR GCGetInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    auto const trace = Debug::traced(
        __func__,
        [&] { return Debug::print_params("iInfoCmd", iInfoCmd, "piType", piType, "pBuffer", pBuffer, "piSize", piSize); },
        [&] { return Debug::print_info_outputs(piType, "Debug::dump_void_ptr(pBuffer, piType)", pBuffer, "*piSize", piSize); });
    return plain_call(trace, [&]() -> Error {
        if (!isInitialized())
            return Error(GC_ERR_NOT_INITIALIZED);
        std::lock_guard lock(g_initMutex);
        if (!isInitialized()) // a last GCCloseLib ran meanwhile
            return Error(GC_ERR_NOT_INITIALIZED);
        Error error;
        auto* factory = obtain_factory(create_state_block(), error);
        if (!factory)
            return error;
        return SystemImpl::ReturnInfo(factory->Info(), iInfoCmd, piType, pBuffer, piSize);
    });
}

} // namespace GenTL

extern "C" std::size_t HandleMapCount()
{
    try {
        GenTL::Producer::StatePin const pin;
        return pin ? GenTL::Producer::get_HandleMap().dump_handle_map() : 0;
    } catch (...) {
        return 0;
    }
}

extern "C" std::size_t ObjectTrackerCount()
{
    try {
        GenTL::Producer::StatePin const pin;
        return pin ? GenTL::Producer::Util::object_tracker_count() : 0;
    } catch (...) {
        return 0;
    }
}
