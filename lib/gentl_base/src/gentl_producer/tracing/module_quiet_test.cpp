// The built module, loaded as a consumer loads it, writes no call trace: its trace mask stays 0.
#include "gentl_producer/GenTL.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using namespace GenTL;

// The same .def list is expanded twice with different GENTL_FUNCTION bodies: here into one typed
// pointer per entry, in the test into one dlsym lookup per entry, so both follow the list.
struct Api {
#define GENTL_FUNCTION(Name, Params) P##Name Name = nullptr;
#include "gentl_producer/gentl_functions.def"
};

// Standard output goes to a file while it lives.
class StdoutToFile {
public:
    explicit StdoutToFile(std::string path) : path_(std::move(path))
    {
        // Text buffered earlier must reach the old output before the descriptor changes, or it
        // would end up in the file.
        std::fflush(stdout);
        // This duplicate is the way back to the real output; dup2 below replaces the descriptor
        // itself.
        saved_ = dup(STDOUT_FILENO);
        std::FILE* file = std::fopen(path_.c_str(), "w");
        dup2(fileno(file), STDOUT_FILENO);
        // Closes only the descriptor fopen made; STDOUT_FILENO still refers to the open file.
        std::fclose(file);
    }
    std::string finish()
    {
        // Buffered text has to be flushed while the descriptor still points at the file, otherwise
        // it would be missing from the result.
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        std::ifstream in(path_);
        std::stringstream text;
        text << in.rdbuf();
        std::remove(path_.c_str());
        return text.str();
    }

private:
    std::string path_;
    int saved_ = -1;
};

TEST(ModuleTrace, DeliveredModuleWritesNoTraceLines)
{
    void* module = dlopen(QV9_VIRTCAM_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    Api api;
#define GENTL_FUNCTION(Name, Params) api.Name = reinterpret_cast<P##Name>(dlsym(module, #Name));
#include "gentl_producer/gentl_functions.def"

    StdoutToFile capture(::testing::TempDir() + "module_quiet_test.out");
    size_t size = 0;
    INFO_DATATYPE type;
    char text[256];
    api.GCReadPort(nullptr, 0, nullptr, nullptr);
    api.GCInitLib();
    api.GCInitLib();
    api.GCGetInfo(static_cast<TL_INFO_CMD>(77), &type, nullptr, &size);
    // The call before may have written to size, so the buffer's capacity is set again.
    size = sizeof text;
    api.GCGetInfo(TL_INFO_VENDOR, &type, text, &size);
    TL_HANDLE tl = nullptr;
    api.TLOpen(&tl);
    uint32_t count = 0;
    api.TLGetNumInterfaces(tl, &count);
    api.TLGetNumInterfaces(nullptr, &count);
    api.EventGetData(nullptr, nullptr, nullptr, 0);
    api.TLClose(tl);
    api.GCCloseLib();
    api.GCCloseLib();
    // Output is restored before the checks below, so their failure messages reach the real output.
    auto const out = capture.finish();
    dlclose(module);

    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(line.find(">> "), std::string::npos) << line;
        EXPECT_EQ(line.find("<< "), std::string::npos) << line;
    }
}

} // namespace
