// A module that starts the default work pool, for the test that unloads it.

#include "vornix_img_pipe/work_pool.h"

extern "C" __attribute__((visibility("default"))) int start_default_pool()
{
    auto* pool = img_pipe::parallel_vornix::acquire_default_worker_thread_pool();
    if (pool == nullptr)
        return 0;
    pool->release(); // the default keeps its own reference
    return 1;
}
