#pragma once

// The system factory that test programs linking gentl_producer_testing install, and what its
// systems are made of; tests change it before GCInitLib / TLOpen.

#include "gentl_producer/testing/fake_modules.h"

#include <atomic>
#include <memory>

namespace GenTL::Producer::Testing {

struct TestFactorySetup {
    // Each TLOpen makes a FakeSystem with this description over this configuration.
    TransportLayerInfo tl_info = make_tl_info();
    std::shared_ptr<FakeConfig> config = std::make_shared<FakeConfig>();
    // While set, GCInitLib finds no factory.
    bool missing = false;
    // Factories made through the hook so far.
    std::atomic<int> factories_made{0};
};

TestFactorySetup& test_factory();

} // namespace GenTL::Producer::Testing
