// A small module the loader tests open: it reports where the loader found it.
#include "gentl_base/shared_library.h"

#include <cstring>

namespace {
char g_path[4096];
}

extern "C" __attribute__((visibility("default"))) char const* test_module_path()
{
    auto const path = GenTL::Util::SharedLibrary::this_module_path();
    std::strncpy(g_path, path.c_str(), sizeof(g_path) - 1);
    return g_path;
}

extern "C" __attribute__((visibility("default"))) int test_module_answer()
{
    return 42;
}
