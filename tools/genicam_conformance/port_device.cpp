/*
 * Implements an Aravis device subclass whose memory access ends in two caller-supplied callables.
 * Register access goes through memory access, and both pass one wrapper that turns exceptions,
 * error codes and wrong byte counts into a GError. A non-zero code is written at the end of the
 * error text and port_error_code parses it back out, so the two must agree on the separator and on
 * nothing following the number. Callables, document and parser pointer share one heap object,
 * which new_port_device attaches before the device can be used.
 */
#include "genicam_conformance/port_device.h"

#include <charconv>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

namespace {

// Ends the text of a port access that answered a GenTL error; the code follows.
constexpr std::string_view failed_with = " failed with ";

struct PortAccess {
    genicam_conformance::PortRead read;
    genicam_conformance::PortWrite write;
    std::string xml;
    // Borrowed and never unreferenced here, so its owner must keep it alive while the device may
    // be asked for it.
    ArvGc* genicam = nullptr;
};

// GObject allocates the instance as plain zeroed memory and runs no C++ constructors on it, so the
// members that need them live behind a pointer.
struct ConformancePortDevice {
    // Must stay first, because GObject casts between an instance and its parent by address.
    ArvDevice parent_instance;
    PortAccess* access; // owned; deleted at finalisation
};

struct ConformancePortDeviceClass {
    ArvDeviceClass parent_class;
};

// Generates the get_type function and the parent class pointer used in finalize, and binds the
// init and class_init functions below by their names.
G_DEFINE_TYPE(ConformancePortDevice, conformance_port_device, ARV_TYPE_DEVICE)

PortAccess& access_of(ArvDevice* device)
{
    return *G_TYPE_CHECK_INSTANCE_CAST(device, conformance_port_device_get_type(), ConformancePortDevice)->access;
}

// One port call: a GenTL error, a short transfer or an exception becomes a GError.
template <class Call>
gboolean transfer(char const* what, guint64 address, guint32 size, GError** error, Call&& call)
{
    // In-out count: a callable that leaves it untouched counts as having moved everything.
    std::size_t done = size;
    std::int32_t code = 0;
    // Aravis calls these functions from C, so no exception may travel past this point.
    try {
        code = call(&done);
    } catch (std::exception const& e) {
        g_set_error(error, ARV_DEVICE_ERROR, ARV_DEVICE_ERROR_PROTOCOL_ERROR,
            "port %s of %u bytes at 0x%" G_GINT64_MODIFIER "X threw: %s", what, size, address, e.what());
        return FALSE;
    } catch (...) {
        g_set_error(error, ARV_DEVICE_ERROR, ARV_DEVICE_ERROR_PROTOCOL_ERROR,
            "port %s of %u bytes at 0x%" G_GINT64_MODIFIER "X threw", what, size, address);
        return FALSE;
    }
    if (code != 0) {
        // The code must stay last in the text. Reading 4 bytes at address 496 with code -1009
        // gives "port read of 4 bytes at 0x1F0 failed with -1009". The %s relies on the separator
        // being a NUL-terminated literal.
        g_set_error(error, ARV_DEVICE_ERROR, ARV_DEVICE_ERROR_PROTOCOL_ERROR,
            "port %s of %u bytes at 0x%" G_GINT64_MODIFIER "X%s%d", what, size, address, failed_with.data(), code);
        return FALSE;
    }
    // A count above the request fails too: with 4 bytes asked for, both 2 and 8 are errors.
    if (done != size) {
        g_set_error(error, ARV_DEVICE_ERROR, ARV_DEVICE_ERROR_PROTOCOL_ERROR,
            "port %s of %u bytes at 0x%" G_GINT64_MODIFIER "X reported %zu bytes", what, size, address, done);
        return FALSE;
    }
    return TRUE;
}

gboolean read_memory(ArvDevice* device, guint64 address, guint32 size, void* buffer, GError** error)
{
    auto& access = access_of(device);
    return transfer("read", address, size, error, [&](std::size_t* done) { return access.read(address, buffer, done); });
}

gboolean write_memory(ArvDevice* device, guint64 address, guint32 size, void* buffer, GError** error)
{
    auto& access = access_of(device);
    return transfer("write", address, size, error, [&](std::size_t* done) { return access.write(address, buffer, done); });
}

// Registers are 32-bit little-endian, as every module port is.
gboolean read_register(ArvDevice* device, guint64 address, guint32* value, GError** error)
{
    guint32 raw = 0;
    // On failure the caller's value stays as it was, and the error is already set.
    if (!read_memory(device, address, sizeof raw, &raw, error))
        return FALSE;
    *value = GUINT32_FROM_LE(raw);
    return TRUE;
}

gboolean write_register(ArvDevice* device, guint64 address, guint32 value, GError** error)
{
    // The value 0x12345678 goes out as the bytes 78 56 34 12 on any host.
    guint32 raw = GUINT32_TO_LE(value);
    return write_memory(device, address, sizeof raw, &raw, error);
}

char const* get_genicam_xml(ArvDevice* device, size_t* size)
{
    auto& access = access_of(device);
    *size = access.xml.size();
    // Points into the device's own string, so the caller must not free it or use it after
    // finalisation. The size excludes the terminating NUL.
    return access.xml.c_str();
}

ArvGc* get_genicam(ArvDevice* device)
{
    return access_of(device).genicam;
}

void finalize(GObject* object)
{
    auto* self = G_TYPE_CHECK_INSTANCE_CAST(object, conformance_port_device_get_type(), ConformancePortDevice);
    // Deleting null is allowed, which covers a device that never received its access object. The
    // parent's finalize must still run afterwards to release what ArvDevice holds.
    delete std::exchange(self->access, nullptr);
    G_OBJECT_CLASS(conformance_port_device_parent_class)->finalize(object);
}

void conformance_port_device_init(ConformancePortDevice* self)
{
    self->access = nullptr;
}

void conformance_port_device_class_init(ConformancePortDeviceClass* klass)
{
    G_OBJECT_CLASS(klass)->finalize = finalize;
    auto* device = ARV_DEVICE_CLASS(klass);
    device->read_memory = read_memory;
    device->write_memory = write_memory;
    device->read_register = read_register;
    device->write_register = write_register;
    device->get_genicam_xml = get_genicam_xml;
    device->get_genicam = get_genicam;
}

} // namespace

namespace genicam_conformance {

ArvDevice* new_port_device(PortRead read, PortWrite write, std::string_view xml)
{
    auto* self = static_cast<ConformancePortDevice*>(g_object_new(conformance_port_device_get_type(), nullptr));
    // g_object_new leaves the pointer null and access_of dereferences it unchecked, so this comes
    // before any other use. The text is copied, so the caller's view may end after the call.
    self->access = new PortAccess{std::move(read), std::move(write), std::string(xml)};
    return ARV_DEVICE(self);
}

void set_port_device_genicam(ArvDevice* device, ArvGc* genicam)
{
    access_of(device).genicam = genicam;
}

std::optional<std::int32_t> port_error_code(std::string_view message)
{
    // The last occurrence counts, so the same words earlier in the message do no harm.
    auto const at = message.rfind(failed_with);
    if (at == std::string_view::npos)
        return std::nullopt;
    auto const number = message.substr(at + failed_with.size());
    std::int32_t code = 0;
    auto const [end, error] = std::from_chars(number.data(), number.data() + number.size(), code);
    // The whole rest must be one number that fits 32 bits: "-1009" is accepted, while "-1009
    // bytes" or an empty rest gives nothing.
    if (error != std::errc() || end != number.data() + number.size())
        return std::nullopt;
    return code;
}

} // namespace genicam_conformance
