/*
 * Turns a registry entry into an interface module whose devices a consumer can list, open and
 * change through feature nodes. Listing and opening read the registered interface under its mutex,
 * while build_register_map publishes the commands and text features that call the methods further
 * down. Texts reach the commands through string members guarded by texts_mutex_: a register write
 * fills them and a later command reads them. Commands that alter the device list change the
 * registry first and signal the change afterwards, so a consumer sees the result at its next list
 * update. That mutex and the registry's are taken one after the other, not nested.
 */
#include "virtual_camera/interface.h"

#include "virtual_camera/device.h"

#include <algorithm>

namespace VirtualCamera {

namespace {

using GenTL::Error;
using GenTL::Producer::Util::GenApiInterfaceBuilder;
using genicam_gen::link_elem;
using genicam_gen::value_or_link;

// Holds plain pointers without copying the text, so the strings must outlive the call that hands
// them to a node's Init; the callers here pass literals.
struct feature_texts {
    char const* tool_tip;
    char const* description;
    char const* display_name;
};

// A Beginner feature of this producer's own namespace.
template <class Init>
Init own_feature(feature_texts const& texts)
{
    Init init;
    init.NameSpace = GenICam::NameSpace_t::Custom;
    init.ToolTip = texts.tool_tip;
    init.Description = texts.description;
    init.DisplayName = texts.display_name;
    init.Visibility = GenICam::Visibility_t::Beginner;
    return init;
}

// A Command writing 1 to a 1-byte write-only register whose writes run `command`.
genicam_gen::Command& add_command(GenApiInterfaceBuilder& builder, std::string name, std::string register_name,
    feature_texts const& texts, GenTL::Producer::Util::command_fn command)
{
    // The register has to exist before the node, because the node's Value links to it by the name
    // read back from reg.
    auto const& reg = builder.add_GenICam_register(std::move(register_name), std::move(command));
    auto init = own_feature<genicam_gen::Command::Init>(texts);
    init.Value = value_or_link<long long>::make_link(reg.Name);
    init.CommandValue = 1;
    return builder.document().add_node(genicam_gen::Command(std::move(name), std::move(init)));
}

// A String over a text register of `length` bytes bound to `value` under `guard`.
genicam_gen::String& add_text(GenApiInterfaceBuilder& builder, std::string name, std::size_t length,
    feature_texts const& texts, std::string& value, std::mutex& guard)
{
    // The register name is derived here, so "VirtualInterfaceNewDeviceName" gets
    // "VirtualInterfaceNewDeviceName_Register". This must come before the last statement, which
    // moves name away.
    auto const& reg = builder.add_value_ref_register(name + "_Register", length, value, guard);
    auto init = own_feature<genicam_gen::String::Init>(texts);
    init.Value = value_or_link<std::string>::make_link(reg.Name);
    return builder.document().add_node(genicam_gen::String(std::move(name), std::move(init)));
}

// The text a consumer wrote to a text register: up to its first zero byte (a consumer may write
// the terminator and the register's padding too).
std::string written_text(std::string const& value)
{
    // "SN-42" padded with zeros to 128 bytes comes back as five characters. Without a zero byte
    // find gives npos and the whole value is returned; a leading zero gives an empty text.
    return value.substr(0, value.find('\0'));
}

} // namespace

// The entry is dereferenced for the base class's info, so it must not be null. Sharing ownership
// keeps the registered interface alive as long as this module.
Interface::Interface(std::shared_ptr<GenTL::Producer::ISystem> const& parent,
    std::shared_ptr<registered_interface> const& entry)
    : InterfaceImpl(parent, entry->info()), entry_(entry)
{
}

Interface::~Interface() = default;

// Cleaning up first is what drops removed devices and replaces reset ones, so their effect shows
// only here. An entry flagged between the cleanup and the lock may still be listed; OpenDeviceImpl
// then refuses it. The timeout goes unused because the list is already in memory.
GenTL::expected<std::vector<GenTL::Producer::DeviceInfo>> Interface::EnumDevices(uint64_t)
{
    entry_->cleanup_device_list();
    std::vector<GenTL::Producer::DeviceInfo> list;
    std::scoped_lock held(entry_->mutex());
    for (auto const& device : entry_->devices(held))
        list.push_back(device->info);
    return list;
}

GenTL::expected<std::shared_ptr<GenTL::Producer::IDevice>> Interface::OpenDeviceImpl(
    GenTL::Producer::DeviceInfo const& info, GenTL::DEVICE_ACCESS_FLAGS flags)
{
    // Declared outside the locked block so that the device can be built after the mutex is
    // released.
    std::shared_ptr<registered_device> record;
    {
        std::scoped_lock held(entry_->mutex());
        auto const& devices = entry_->devices(held);
        auto const found = std::find_if(
            devices.begin(), devices.end(), [&](auto const& device) { return device->info.id == info.id; });
        if (found == devices.end()) // left the list since the consumer's last update
            return GenTL::make_unexpected(Error(GenTL::GC_ERR_INVALID_PARAMETER));
        // Removed or reset and not yet cleaned up: a device opened on this entry would refuse
        // every write and start without ever reporting its loss. The next device-list update
        // drops it or lists its fresh replacement. Checked under the mutex the interface marks
        // entries lost under, so a removal either comes first and is seen here or finds the
        // device open and reports its loss to it.
        if ((*found)->lost.load() || (*found)->reset.load())
            return GenTL::make_unexpected(GenTL::Producer::device_lost_error());
        // Copying the shared pointer keeps the entry alive for the open device even after a
        // cleanup drops it from the list.
        record = *found;
    }
    auto self = std::static_pointer_cast<GenTL::Producer::IInterface>(shared_from_this());
    return std::shared_ptr<GenTL::Producer::IDevice>(std::make_shared<Device>(self, record, flags));
}

Error Interface::build_register_map(GenApiInterfaceBuilder& builder)
{
    // The base class goes first because the nodes looked up below, such as DeviceSelector, are not
    // created in this function.
    if (auto result = InterfaceImpl::build_register_map(builder); result.failed())
        return result;

    // The commands capture a bare this, so they must not run once the module is destroyed.
    auto& remove = add_command(builder, "DeviceInstanceRemove", "DeviceInstanceRemove_Register",
        {"Remove the device instance.", "Removes the device instance.", "Device Instance Remove"},
        [this] { return remove_selected_device(); });
    // Lists the command among the features DeviceSelector selects, since it acts on the device
    // chosen there.
    if (auto* selector = builder.document().fetch_node_Integer("DeviceSelector"))
        selector->pSelected.push_back(link_elem{remove.Name});
    builder.add_to_specific_category(remove, "DeviceEnumeration", true);

    // Copies the path under the lock and releases it on return, so loading or storing a file does
    // not block consumers writing the text features. The path is read when the command runs, not
    // when the map is built.
    auto const path = [this] {
        std::lock_guard lock(texts_mutex_);
        return written_text(config_file_path_);
    };
    // The configuration features in their category's order: commands, and text features bound
    // to a member.
    struct config_feature {
        // A non-null text marks a string feature, which uses length and leaves command empty; a
        // null text marks a command, which needs register_name.
        char const* name;
        char const* register_name;
        feature_texts texts;
        GenTL::Producer::Util::command_fn command;
        std::string* text = nullptr;
        std::size_t length = 0;
    };
    config_feature const features[] = {
        {"VirtualInterfaceRemoveAllDevices", "VirtualInterfaceRemoveAllDevices_Register",
            {"", "Remove all devices.", "Virtual Interface Remove All Devices"}, [this] { return remove_all_devices(); }},
        {"VirtualInterfaceNewDeviceAdd", "VirtualInterfaceDeviceAdd_Register",
            {"", "Add a virtual device to this interface.", "Virtual Interface New Device Add"},
            [this] { return add_device(); }},
        {"VirtualInterfaceNewDeviceName", nullptr,
            {"",
                "Specifies the name of a new virtual device that can be created by the VirtualInterfaceDeviceAdd "
                "command.",
                "Virtual Interface New Device Name"},
            {}, &new_device_name_, 128},
        {"VirtualInterfaceNewDeviceSerial", nullptr,
            {"",
                "Specifies the serial of a new virtual device that can be created by the VirtualInterfaceDeviceAdd "
                "command. If empty, a serial number is generated.",
                "Virtual Interface New Device Serial"},
            {}, &new_device_serial_, 128},
        {"VirtualInterfaceConfigFilePath", nullptr,
            {"",
                "Path to a configuration file which gets loaded when Command 'VirtualInterfaceConfigFile' is "
                "executed.",
                "Virtual Interface Config File Path"},
            {}, &config_file_path_, 4096},
        {"VirtualInterfaceLoadConfigFile", "VirtualInterfaceLoadConfigFile_Register",
            {"", "Load the interface config file specified by 'VirtualInterfaceConfigFilePath'.",
                "Virtual Interface Load Config File"},
            [this, path] { return load_from_file(path()); }},
        {"VirtualInterfaceStoreConfigFile", "VirtualInterfaceStoreConfigFile_Register",
            {"", "Store the interface config  to the file specified by 'VirtualInterfaceConfigFilePath'.",
                "Virtual Interface Store Config File"},
            [this, path] { return store_json(path()); }},
    };

    auto config_init =
        own_feature<genicam_gen::Category::Init>({"", "Virtual interface camera configuration", "Virtual Interface Config"});
    // The category is added before its features, which puts it ahead of them in the document.
    auto& config = builder.document().add_node(genicam_gen::Category("VirtualInterfaceConfig", std::move(config_init)));
    for (auto const& feature : features) {
        // Casting one branch to the common base gives both the same type without copying, so node
        // refers to the node held by the document.
        auto const& node = feature.text
            ? static_cast<genicam_gen::node_base const&>(
                  add_text(builder, feature.name, feature.length, feature.texts, *feature.text, texts_mutex_))
            : add_command(builder, feature.name, feature.register_name, feature.texts, feature.command);
        // The category stays valid: the document keeps its nodes in place.
        config.pFeature.push_back(link_elem{node.Name});
    }
    builder.add_to_specific_category(config, "Root", true);
    return {};
}

// Copies both texts under their lock and lets go of it before the registry is touched, so
// texts_mutex_ is not held while the registry does its work. The texts stay as they are, so
// running the command twice adds two devices of the same name.
Error Interface::add_device()
{
    DeviceDesc desc;
    {
        std::lock_guard lock(texts_mutex_);
        desc.model_name = written_text(new_device_name_);
        desc.serial_number = written_text(new_device_serial_); // empty: generated
    }
    entry_->add_device(desc, false);
    notify_device_list_changed();
    return {};
}

Error Interface::remove_all_devices()
{
    // The callback runs with the registry's mutex held and must not take it again. It returns
    // copies of the ids, which stay valid after the lock is gone.
    mark_devices_lost([](auto const& devices) {
        std::vector<std::string> ids;
        for (auto const& device : devices)
            ids.push_back(device->info.id);
        return ids;
    });
    // Signalled even when there was no device to remove.
    notify_device_list_changed();
    return {};
}

Error Interface::remove_selected_device()
{
    // The selection is resolved to a device id, so the removal does not depend on the position
    // that device has in the registry by now.
    auto const selected = get_current_GenICam_selected_DeviceInfo();
    if (!selected)
        return Error(GenTL::GC_ERR_INVALID_INDEX, "Node device selected to send ForceIP");
    mark_devices_lost([&](auto const&) { return std::vector<std::string>{selected->id}; });
    notify_device_list_changed();
    return {};
}

void Interface::mark_devices_lost(
    std::function<std::vector<std::string>(registered_interface::device_list const&)> const& pick)
{
    std::vector<std::string> ids;
    {
        std::scoped_lock held(entry_->mutex());
        // The ids outlive the lock because the second loop needs them. With two ids picked and one
        // of them open, both entries are flagged and one module is told.
        ids = pick(entry_->devices(held));
        for (auto const& id : ids)
            entry_->mark_device_lost(held, id);
    }
    for (auto const& id : ids)
        if (auto device = std::dynamic_pointer_cast<Device>(find_open_device(id)))
            device->set_device_lost();
}

std::shared_ptr<Device> Interface::flag_device_reset(registered_device& record)
{
    {
        std::scoped_lock held(entry_->mutex());
        record.reset.store(true);
    }
    auto open = std::dynamic_pointer_cast<Device>(find_open_device(record.info.id));
    // Compares the entry objects and not just the ids: a fresh replacement can carry the same id,
    // and a module open on it must not be told of the old entry's reset.
    return open && &open->record() == &record ? open : nullptr;
}

Error Interface::load_from_file(std::string_view path)
{
    // The result is kept until after the signal, so consumers are told to look again even when
    // loading failed.
    auto result = entry_->load_from_file(path);
    notify_device_list_changed();
    return result;
}

Error Interface::store_json(std::string_view path)
{
    // Storing leaves the device list alone, so there is no change to signal.
    return entry_->store_json(path);
}

} // namespace VirtualCamera
