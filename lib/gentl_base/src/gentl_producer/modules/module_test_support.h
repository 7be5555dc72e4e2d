/*
 * Replaces real transport-layer hardware in tests with objects whose answers come from one
 * FakeConfig. Control passes from FakeSystem to FakeInterface to FakeDevice through the overridden
 * open methods, and each hands on the same configuration pointer, so an edit shows at the next
 * enumeration or opening. The open methods call shared_from_this(), so a system, interface or
 * device must already be owned by a shared_ptr. NodeMapReader works from the client side: it uses
 * only IPort calls, fetches and parses the document once in its constructor, and then goes to the
 * port for each register access.
 */
#pragma once

// Fake concrete modules for the tests of the generic system, interface and device: they
// enumerate what a shared configuration lists (tests change it between updates), and each
// device embeds a remote port and one data stream that share its ownership, as the virtual
// camera's devices do. Also a reader of a module's node map through its port.

#include "gentl_producer/datastream/data_stream_impl.h"
#include "gentl_producer/handle_map.h"
#include "gentl_producer/modules/device_impl.h"
#include "gentl_producer/modules/interface_impl.h"
#include "gentl_producer/system_impl.h"

#include <pugixml.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace GenTL::Producer::Testing {

// What the fakes enumerate and how they open.
struct FakeConfig {
    // Held by the enumeration and open overrides while they read the lists, errors and flags
    // below. A test that edits those while another thread uses the modules must hold it too. The
    // two counters are atomic because streams and devices change them without this lock.
    std::mutex mutex;
    std::vector<InterfaceInfo> interfaces;
    std::map<std::string, std::vector<DeviceInfo>> devices; // by interface id
    Error enum_devices_error;                                 // returned by every EnumDevices while set
    Error open_device_error;                                  // returned by every OpenDeviceImpl while set
    DEVICE_ACCESS_FLAGS device_flags = DEVICE_ACCESS_EXCLUSIVE;
    std::atomic<int> streams_cleared{0};
    std::atomic<int> devices_alive{0};
};

// The display name is built before id is moved from; swapping the two lines would build it from a
// moved-from string. make_interface("if0") gives the id "if0" and the display name "Display if0".
inline InterfaceInfo make_interface(std::string id, std::string tl_type = "Custom")
{
    InterfaceInfo info;
    info.display_name = "Display " + id;
    info.id = std::move(id);
    info.tl_type = std::move(tl_type);
    return info;
}

// The texts derived from id come first because id is moved into the info near the end: "dev0"
// gives the model "Model dev0" and the serial number "SN-dev0". No user-defined name is set, so a
// test that needs one adds it.
inline DeviceInfo make_device(std::string id, std::string tl_type = "Custom")
{
    DeviceInfo info;
    info.model = "Model " + id;
    info.vendor = "Vendor";
    info.display_name = "Display " + id;
    info.serial_number = "SN-" + id;
    info.version = "1.2.3";
    info.id = std::move(id);
    info.tl_type = std::move(tl_type);
    info.tl_version_major = 1;
    info.tl_version_minor = 0;
    info.access_status = DEVICE_ACCESS_STATUS_READWRITE;
    return info;
}

class FakeStream : public DataStreamImpl {
public:
    // Keeps only a reference to the configuration, so the owner of the stream must keep the
    // configuration alive for longer than the stream.
    FakeStream(IDevice& device, std::string const& id, FakeConfig& config)
        : DataStreamImpl(device, id), config_(config)
    {
    }
    // Clears while the overrides of this class are still in place; a virtual call made from the
    // base destructor would no longer reach them. The qualified call bypasses the counting
    // override, so destroying a stream does not raise streams_cleared.
    ~FakeStream() override { DataStreamImpl::clear(); }
    // Counts the call and then does the real work, which lets a test see that a module cleared its
    // stream and did not merely drop it.
    void clear() override
    {
        ++config_.streams_cleared;
        DataStreamImpl::clear();
    }

protected:
    std::size_t CalcPayloadSize() override { return 64; }
    Error start_acquisition_() override { return {}; }
    void stop_acquisition_(bool) override {}
    void cancel_filling_buffers() override {}

private:
    FakeConfig& config_;
};

class FakeRemotePort : public RemoteDevicePortImpl {
public:
    FakeRemotePort(std::string const& id, PortInfo info) : RemoteDevicePortImpl(id, std::move(info)) {}

protected:
    Util::GenApiDocumentInfoBase get_GenApiDocumentInfo() const override { return {"VendorName", "ProducerName", {}}; }
    // Succeeds without adding a node, so the remote device offers no features of its own.
    Error build_register_map(Util::GenApiInterfaceBuilder&) override { return {}; }
};

class FakeDevice : public DeviceImpl {
public:
    // The requested info is copied into the port and used to form the stream id, for example
    // "dev0/Stream0". The stream receives *config_, which is valid here because config_ is
    // declared, and so initialised, before stream_.
    FakeDevice(std::shared_ptr<IInterface> const& parent, DeviceInfo const& info, DEVICE_ACCESS_FLAGS flags,
        std::shared_ptr<FakeConfig> config)
        : DeviceImpl(parent, info, flags), config_(std::move(config)),
          port_(info.id, PortInfo{info.vendor, info.model, info.tl_type, "1.0", "Device", port_module_kind::Device}),
          stream_(*this, info.id + "/Stream0", *config_)
    {
        ++config_->devices_alive;
    }
    ~FakeDevice() override { --config_->devices_alive; }

    using DeviceImpl::notify_module_event;
    using DeviceImpl::report_device_error;
    using DeviceImpl::report_device_lost;

protected:
    // Returns an aliasing pointer: it points at the member port_ but shares ownership of the whole
    // device. A holder of the port therefore keeps the device alive, and releasing the pointer
    // never deletes the member by itself.
    std::shared_ptr<IHandleTarget> CreateRemoteDevicePort() override
    {
        return std::shared_ptr<IHandleTarget>(shared_from_this(), static_cast<IHandleTarget*>(&port_));
    }
    // Must give the same id that the constructor passed to stream_, because clients open the
    // stream by the id listed here.
    std::vector<std::string> EnumDataStreamIDs() override { return {getId() + "/Stream0"}; }
    // Ignores the id and returns the one embedded stream, again as an alias that owns the device.
    // Opening twice yields the same object with whatever state it has kept.
    expected<std::shared_ptr<IDataStream>> CreateDataStream(std::string const&) override
    {
        return std::shared_ptr<IDataStream>(shared_from_this(), static_cast<IDataStream*>(&stream_));
    }

private:
    // Declared before stream_ so that it is destroyed after it; the stream holds a plain reference
    // into this configuration.
    std::shared_ptr<FakeConfig> config_;
    FakeRemotePort port_;
    FakeStream stream_;
};

class FakeInterface : public InterfaceImpl {
public:
    FakeInterface(std::shared_ptr<ISystem> const& parent, InterfaceInfo info, std::shared_ptr<FakeConfig> config)
        : InterfaceImpl(parent, std::move(info)), config_(std::move(config))
    {
    }

    using InterfaceImpl::get_current_GenICam_selected_DeviceInfo;
    using InterfaceImpl::notify_device_list_changed;

protected:
    // Ignores the timeout and returns a copy made under the lock. The error is tested first, so a
    // set enum_devices_error hides the list. operator[] inserts an empty list for an unknown
    // interface id, which makes such an interface report no devices instead of failing.
    expected<std::vector<DeviceInfo>> EnumDevices(uint64_t) override
    {
        std::lock_guard lock(config_->mutex);
        if (config_->enum_devices_error.failed())
            return make_unexpected(config_->enum_devices_error);
        return config_->devices[getId()];
    }
    // The access flags the caller asks for are ignored; the device gets device_flags from the
    // configuration, so a test can grant something other than what was requested.
    expected<std::shared_ptr<IDevice>> OpenDeviceImpl(DeviceInfo const& info, DEVICE_ACCESS_FLAGS) override
    {
        DEVICE_ACCESS_FLAGS flags{};
        {
            // The lock covers only the reading of the configuration. It is released before the
            // device is constructed, so the base class constructors do not run with the mutex
            // held.
            std::lock_guard lock(config_->mutex);
            if (config_->open_device_error.failed())
                return make_unexpected(config_->open_device_error);
            flags = config_->device_flags;
        }
        return std::shared_ptr<IDevice>(std::make_shared<FakeDevice>(shared_from_this(), info, flags, config_));
    }

private:
    std::shared_ptr<FakeConfig> config_;
};

inline TransportLayerInfo make_tl_info(std::string tl_type)
{
    // The values follow the member order of TransportLayerInfo: the second is read back as
    // TLVendorName and the last as TLDisplayName in the node map tests.
    return TransportLayerInfo{"fake-tl", "FakeVendor", "FakeModel", "2.1", std::move(tl_type), "Fake TL"};
}

class FakeSystem : public SystemImpl {
public:
    FakeSystem(TransportLayerInfo const& info, std::shared_ptr<FakeConfig> config)
        : SystemImpl(info), config_(std::move(config))
    {
    }

    using SystemImpl::notify_interface_list_changed;

protected:
    // Returns a copy under the lock, so later edits to the configuration do not reach a list
    // already handed out; the system needs another update to see them.
    expected<std::vector<InterfaceInfo>> EnumInterfacesImpl(uint64_t) override
    {
        std::lock_guard lock(config_->mutex);
        return config_->interfaces;
    }
    expected<std::shared_ptr<IInterface>> OpenInterfaceImpl(InterfaceInfo const& info) override
    {
        return std::shared_ptr<IInterface>(std::make_shared<FakeInterface>(shared_from_this(), info, config_));
    }

private:
    std::shared_ptr<FakeConfig> config_;
};

// A module's node map read through its port: the document, and features read through the
// registers their value links name.
class NodeMapReader {
public:
    // Leaves loaded false if the URL, the read or the parse fails. The port is kept by reference
    // and must outlive the reader.
    explicit NodeMapReader(IPort& port) : port_(port)
    {
        char url[512] = {};
        size_t size = sizeof url;
        if (port_.GetURL(url, &size).failed())
            return;
        // "local:{file};{address:X};{length:X}?SchemaVersion=..."
        std::string const text(url);
        // Cuts the URL at the two semicolons and the question mark. For
        // "local:a.xml;10000;2A0?SchemaVersion=1.1.0" the address is 0x10000 and the length 0x2A0,
        // or 672 bytes. Both are hexadecimal without a prefix, as from_chars expects for base 16.
        auto const first = text.find(';');
        auto const second = text.find(';', first + 1);
        auto const end = text.find('?');
        uint64_t address = 0;
        std::size_t length = 0;
        std::from_chars(text.data() + first + 1, text.data() + second, address, 16);
        std::from_chars(text.data() + second + 1, text.data() + end, length, 16);
        document.resize(length);
        size = length;
        if (port_.Read(address, document.data(), &size).ok())
            loaded = static_cast<bool>(xml.load_string(document.c_str()));
    }

    // Searches only the direct children of the root. An unknown name gives a null node, which
    // converts to false and has empty child values.
    pugi::xml_node node(std::string const& name) const
    {
        return xml.document_element().find_child_by_attribute("Name", name.c_str());
    }
    bool has(std::string const& name) const { return static_cast<bool>(node(name)); }
    // The Names of the root's nodes of one kind, in document order.
    std::vector<std::string> names_of_kind(char const* kind) const
    {
        std::vector<std::string> names;
        for (auto const& child : xml.document_element().children(kind))
            names.emplace_back(child.attribute("Name").value());
        return names;
    }

    // Those of `names` that the root holds, in document order.
    std::vector<std::string> in_document_order(std::vector<std::string> const& names) const
    {
        std::vector<std::string> found;
        for (auto const& child : xml.document_element().children()) {
            std::string const name = child.attribute("Name").value();
            if (std::find(names.begin(), names.end(), name) != names.end())
                found.push_back(name);
        }
        return found;
    }

    // Reads a register node by its Name: the bytes and the port's result.
    Error read_register(std::string const& name, std::vector<std::byte>& bytes)
    {
        auto const reg = node(name);
        if (!reg)
            return Error(GC_ERR_ERROR, "no register " + name);
        // Length is read as decimal and sizes the buffer. The buffer keeps that full size whatever
        // the port reports back in size.
        bytes.assign(std::strtoul(reg.child_value("Length"), nullptr, 10), std::byte{});
        size_t size = bytes.size();
        return port_.Read(address_of(reg), bytes.data(), &size);
    }
    Error write_u32(std::string const& register_name, uint32_t value)
    {
        size_t size = sizeof value;
        return port_.Write(address_of(node(register_name)), &value, &size);
    }
    // Runs the command behind a command register.
    Error execute(std::string const& register_name)
    {
        uint8_t one = 1;
        size_t size = sizeof one;
        return port_.Write(address_of(node(register_name)), &one, &size);
    }
    // The register a feature's value links to.
    std::string value_register(std::string const& feature) const { return node(feature).child_value("pValue"); }

    // Follows one pValue link, so the linked node must itself be a register with an Address and a
    // Length. The text ends at the first NUL, or at the end of the register if there is none, and
    // is assigned even when the read fails.
    Error read_text(std::string const& feature, std::string& text)
    {
        std::vector<std::byte> bytes;
        auto result = read_register(value_register(feature), bytes);
        text.assign(reinterpret_cast<char const*>(bytes.data()), strnlen(reinterpret_cast<char const*>(bytes.data()), bytes.size()));
        return result;
    }
    // Integer, Enumeration and Boolean values through their register (little-endian, unsigned).
    Error read_number(std::string const& feature, uint64_t& value) { return read_register_number(value_register(feature), value); }
    Error read_register_number(std::string const& name, uint64_t& value)
    {
        std::vector<std::byte> bytes;
        auto result = read_register(name, bytes);
        // Zeroing first extends a short register to 64 bits: the four bytes 01 00 00 00 give 1. A
        // register longer than eight bytes contributes only its first eight.
        value = 0;
        std::memcpy(&value, bytes.data(), std::min(bytes.size(), sizeof value));
        return result;
    }

    std::string document;
    pugi::xml_document xml;
    // Becomes true only after the document was fetched and parsed; check it before trusting a
    // missing feature.
    bool loaded = false;

private:
    static uint64_t address_of(pugi::xml_node const& reg)
    {
        std::string const text = reg.child_value("Address");
        uint64_t address = 0;
        // Skips the two characters of the "0x" prefix, which from_chars does not accept: "0x1F0"
        // becomes 496. Text of two characters or fewer gives 0.
        if (text.size() > 2)
            std::from_chars(text.data() + 2, text.data() + text.size(), address, 16);
        return address;
    }

    IPort& port_;
};

} // namespace GenTL::Producer::Testing

namespace GenTL::Producer::Testing {
// The configuration and description of the transport layers that TLOpen makes in the module tests.
std::shared_ptr<FakeConfig>& exported_config();
// Returns a reference to a static object, so a test can assign to it. The factory reads it, like
// exported_config(), when it initialises a system, so set both before opening the transport layer.
// Replacing the configuration pointer later leaves existing systems on the old one, while editing
// its contents reaches them.
TransportLayerInfo& exported_tl_info();
} // namespace GenTL::Producer::Testing
