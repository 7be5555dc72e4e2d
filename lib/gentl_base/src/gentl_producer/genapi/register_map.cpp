/*
 * Builds the register space by turning each node into an address range plus an entry object, and
 * routes each later access to the entry that owns the address. The add forms go through assign,
 * which settles the node's Length and Address, and then append to entries_. Reads and writes share
 * access, which finds the entry and applies its exactness rule before the entry sees an offset
 * relative to its own start. A refused node does not stop the build: the caller has to look at
 * build_error afterwards and can return to a checkpoint with rollback.
 */
#include "gentl_producer/genapi/register_map.h"

namespace GenTL::Producer::Util {
namespace {

// Adding 3 and clearing the two low bits leaves multiples of 4 alone and lifts the rest: 8 stays
// 8, 9 becomes 12.
constexpr unsigned long long round_up_4(unsigned long long value) noexcept
{
    return (value + 3) & ~3ULL;
}

} // namespace

void GenICamRegisterMap::refuse(const genicam_gen::register_base& node, std::string_view reason)
{
    // Only the first refusal is kept, so later ones that may follow from it do not hide it.
    if (build_error_.ok()) {
        build_error_ = GenTL::make_error_text(GC_ERR_ERROR, "Register '{}' cannot be served: {}",
                                              node.Name, reason);
    }
}

std::optional<GenICamRegisterMap::range> GenICamRegisterMap::assign(genicam_gen::register_base& node,
                                                                    unsigned long long width, bool set_default)
{
    // Only an absent Length is defaulted. One that is present but holds no plain value is left
    // alone and refused by the next test, since the range needs a number now.
    if (set_default && node.Length.is_absent()) {
        node.Length = genicam_gen::value_or_link<unsigned long long>(width);
    }
    if (!node.Length.is_value()) {
        refuse(node, "it has no Length value");
        return std::nullopt;
    }
    if (node.Length.value < width) {
        // The entry transfers the value's full width, which would run past the caller's buffer.
        refuse(node, "its Length is below the width of its value");
        return std::nullopt;
    }
    const unsigned long long length = node.Length.value;
    // A preset Address is kept and next_free_address_ does not move, so nothing here stops
    // assigned ranges from overlapping a preset one. On overlap, find_entry picks the entry added
    // first.
    if (!node.Address.empty()) {
        return range{static_cast<unsigned long long>(node.Address.front()), length};
    }
    const unsigned long long address = next_free_address_;
    // With the next free address at 4096 and a Length of 6, the node gets 4096 and the next one
    // starts at 4104. Writing the address back to the node also makes a second call for the same
    // node return the same range.
    next_free_address_ = round_up_4(address + length);
    node.Address.push_back(static_cast<long long>(address));
    return range{address, length};
}

std::pair<unsigned long long, unsigned long long> GenICamRegisterMap::update_address_map(
    genicam_gen::register_base& node)
{
    // Length is read unchecked here, unlike in assign, so the caller must have given the node a
    // Length value. No entry is added either; the range answers only once one of the add forms
    // covers it.
    const unsigned long long length = node.Length.value;
    if (!node.Address.empty()) {
        return {static_cast<unsigned long long>(node.Address.front()), length};
    }
    const unsigned long long address = next_free_address_;
    next_free_address_ = round_up_4(address + length);
    node.Address.push_back(static_cast<long long>(address));
    return {address, length};
}

// sizeof(T) serves as both the default Length and the minimum. The entry is marked exact because
// ValueRef and ReadWrite ignore offset and count and copy sizeof(T) bytes; a shorter access would
// overrun the caller's buffer.
template <class T, class Entry, class... Args>
void GenICamRegisterMap::add_typed(genicam_gen::register_base& node, Args&&... args)
{
    if (const auto r = assign(node, sizeof(T), true)) {
        entries_.push_back({r->address, r->length, std::make_unique<Entry>(std::forward<Args>(args)...), true});
    }
}

// There is no natural width to fall back on, so the node must bring its own Length. That length is
// passed as the last constructor argument, which each Entry type used here has to accept in that
// place.
template <class Entry, class... Args>
void GenICamRegisterMap::add_sized(genicam_gen::register_base& node, Args&&... args)
{
    if (const auto r = assign(node, 0, false)) {
        entries_.push_back(
            {r->address, r->length,
             std::make_unique<Entry>(std::forward<Args>(args)..., static_cast<std::size_t>(r->length)), false});
    }
}

void GenICamRegisterMap::add(genicam_gen::register_base& node, command_fn command)
{
    // Refused up front because RegCommand calls its function without testing it, and calling an
    // empty std::function throws.
    if (!command) {
        refuse(node, "its command is empty");
        return;
    }
    // The default Length is 1, but the entry is not exact: a write anywhere inside the range runs
    // the command.
    if (const auto r = assign(node, 1, true)) {
        entries_.push_back({r->address, r->length, std::make_unique<RegCommand>(std::move(command)), false});
    }
}

// A new value type needs more than a line below: the declarations in the header, the
// register_value concept and the explicit instantiations of ValueRef and ReadWrite must list it
// too.
#define GENTL_REGISTER_MAP_TYPED_FORMS(T)                                                                    \
    void GenICamRegisterMap::add(genicam_gen::register_base& node, getter_fn<T> getter, setter_fn<T> setter) \
    {                                                                                                        \
        add_typed<T, ReadWrite<T>>(node, std::move(getter), std::move(setter));                              \
    }                                                                                                        \
    void GenICamRegisterMap::add(genicam_gen::register_base& node, T& variable, change_fn on_change)         \
    {                                                                                                        \
        add_typed<T, ValueRef<T>>(node, variable, std::move(on_change));                                     \
    }
GENTL_REGISTER_MAP_TYPED_FORMS(bool)
GENTL_REGISTER_MAP_TYPED_FORMS(int)
GENTL_REGISTER_MAP_TYPED_FORMS(unsigned int)
GENTL_REGISTER_MAP_TYPED_FORMS(long long)
GENTL_REGISTER_MAP_TYPED_FORMS(unsigned long long)
GENTL_REGISTER_MAP_TYPED_FORMS(float)
GENTL_REGISTER_MAP_TYPED_FORMS(double)
#undef GENTL_REGISTER_MAP_TYPED_FORMS

void GenICamRegisterMap::add(genicam_gen::register_base& node, std::string& text, std::mutex& guard,
                             change_fn on_change)
{
    // The entry keeps references to the text and the mutex, so both must outlive it.
    add_sized<ValueRefText>(node, text, guard, std::move(on_change));
}

void GenICamRegisterMap::add(genicam_gen::register_base& node, char_getter_fn getter, char_setter_fn setter)
{
    add_sized<ReadWriteString>(node, std::move(getter), std::move(setter));
}

void GenICamRegisterMap::add(genicam_gen::register_base& node, text_getter_fn getter, text_setter_fn setter)
{
    add_sized<ReadWriteString_func>(node, std::move(getter), std::move(setter));
}

void GenICamRegisterMap::add(genicam_gen::register_base& node, span_getter_fn getter, span_setter_fn setter)
{
    add_sized<ReadWriteSpan>(node, std::move(getter), std::move(setter));
}

void GenICamRegisterMap::add(unsigned long long address, unsigned long long length,
                             std::unique_ptr<RegisterMapEntry> entry, bool exact)
{
    entries_.push_back({address, length, std::move(entry), exact});
}

void GenICamRegisterMap::add_indexed_rw_functions(unsigned long long address, std::size_t count,
                                                  indexed_getter_fn getter, indexed_setter_fn setter)
{
    // Not exact, since one entry serves all elements and derives the index from the offset. With 4
    // elements at 4096 the range is 32 bytes, and address 4112 is element 2.
    add(address, 8ULL * count, std::make_unique<ReadWriteWithIndex>(count, std::move(getter), std::move(setter)),
        false);
}

unsigned long long GenICamRegisterMap::allocate_address_range(unsigned long long size)
{
    const unsigned long long address = next_free_address_;
    next_free_address_ = round_up_4(address + size);
    return address;
}

void GenICamRegisterMap::set_genicam_document_string(unsigned long long address, std::string text)
{
    document_ = std::move(text);
    // The extra byte is the terminating NUL; the entry supplies it by zero-filling past the text's
    // end. The entry refers to document_ itself, so the string must stay unchanged while it is
    // served.
    const unsigned long long length = document_.size() + 1;
    // Read-only: a write would change the text behind the length and hash its URL announces.
    add(address, length, std::make_unique<ReadOnlyText>(document_, static_cast<std::size_t>(length)), false);
}

const GenICamRegisterMap::register_entry* GenICamRegisterMap::find_entry(unsigned long long address) const
{
    for (const register_entry& e : entries_) {
        // Subtracting after the first comparison cannot wrap, whereas e.address + e.length could
        // near the top of the address space. A range of length 0 matches nothing.
        if (address >= e.address && address - e.address < e.length) {
            return &e;
        }
    }
    return nullptr;
}

GenTL::Error GenICamRegisterMap::access(unsigned long long address, std::size_t length,
                                        const register_entry*& found) const
{
    found = find_entry(address);
    if (found == nullptr) {
        return GenTL::Error(GC_ERR_INVALID_ADDRESS);
    }
    // For a 4-byte exact register at 4096, reading 2 bytes at 4096 or 4 bytes at 4098 is refused.
    // Other entries judge offset and length themselves.
    if (found->exact && (address != found->address || length != found->length)) {
        return GenTL::Error(GC_ERR_INVALID_PARAMETER);
    }
    return {};
}

GenTL::Error GenICamRegisterMap::read(unsigned long long address, void* buffer, std::size_t& length) const
{
    const register_entry* e = nullptr;
    if (GenTL::Error refused = access(address, length, e); refused.failed()) {
        return refused;
    }
    return e->entry->read_mem(static_cast<std::size_t>(address - e->address), buffer, length);
}

GenTL::Error GenICamRegisterMap::write(unsigned long long address, const void* buffer, std::size_t& length) const
{
    const register_entry* e = nullptr;
    if (GenTL::Error refused = access(address, length, e); refused.failed()) {
        return refused;
    }
    // The method is const because the map does not change; the entry behind the pointer may still
    // alter module state.
    return e->entry->write_mem(static_cast<std::size_t>(address - e->address), buffer, length);
}

GenICamRegisterMap::checkpoint GenICamRegisterMap::make_checkpoint() const noexcept
{
    return {entries_.size(), next_free_address_, !document_.empty()};
}

void GenICamRegisterMap::rollback(const checkpoint& to)
{
    // Entries are only ever appended, so the count alone tells which ones came after the
    // checkpoint. A document set since then loses its entry here and its text below.
    if (entries_.size() > to.entry_count) {
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(to.entry_count), entries_.end());
    }
    // Rewinding lets a repeated build hand out the same addresses again. Addresses already written
    // into nodes are not taken back.
    next_free_address_ = to.next_free_address;
    if (!to.has_document) {
        document_.clear();
    }
    build_error_ = GenTL::Error();
}

} // namespace GenTL::Producer::Util
