#pragma once

// The register space behind a module's GenApi document.
//
// Each register node the interface builder puts into the document gets an address here and an
// entry that answers reads and writes of its range. The map also holds the document text itself,
// read-only, at the address the port chooses.
//
// The map takes no lock: it is filled by the one thread that builds the node map, and afterwards
// only read, so reads and writes may come from any number of threads at once.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "genicam_gen/node_model.h"
#include "gentl_producer/error.h"
#include "gentl_producer/genapi/register_map_entry.h"

namespace GenTL::Producer::Util {

class GenICamRegisterMap {
public:
    struct register_entry {
        unsigned long long address = 0;
        unsigned long long length = 0;
        std::unique_ptr<RegisterMapEntry> entry;
        // Only an access of exactly [address, address + length) reaches the entry.
        bool exact = false;
    };

    // The state to return to when a node-map build fails (see rollback).
    struct checkpoint {
        std::size_t entry_count = 0;
        unsigned long long next_free_address = 0;
        bool has_document = false;
    };

    explicit GenICamRegisterMap(unsigned long long base_address) : next_free_address_(base_address) {}
    GenICamRegisterMap(const GenICamRegisterMap&) = delete;
    GenICamRegisterMap& operator=(const GenICamRegisterMap&) = delete;

    // Register nodes. Each form assigns the node's address (the next free one, unless the node
    // already carries an Address) and appends an entry. The typed forms give a node without Length
    // the value's width, and refuse a node whose Length is below it; a refused node gets no entry
    // and fails the build (build_error).
    void add(genicam_gen::register_base& node, command_fn command);
    void add(genicam_gen::register_base& node, getter_fn<bool> getter, setter_fn<bool> setter = {});
    void add(genicam_gen::register_base& node, getter_fn<int> getter, setter_fn<int> setter = {});
    void add(genicam_gen::register_base& node, getter_fn<unsigned int> getter, setter_fn<unsigned int> setter = {});
    void add(genicam_gen::register_base& node, getter_fn<long long> getter, setter_fn<long long> setter = {});
    void add(genicam_gen::register_base& node, getter_fn<unsigned long long> getter,
             setter_fn<unsigned long long> setter = {});
    void add(genicam_gen::register_base& node, getter_fn<float> getter, setter_fn<float> setter = {});
    void add(genicam_gen::register_base& node, getter_fn<double> getter, setter_fn<double> setter = {});
    void add(genicam_gen::register_base& node, bool& variable, change_fn on_change);
    void add(genicam_gen::register_base& node, int& variable, change_fn on_change);
    void add(genicam_gen::register_base& node, unsigned int& variable, change_fn on_change);
    void add(genicam_gen::register_base& node, long long& variable, change_fn on_change);
    void add(genicam_gen::register_base& node, unsigned long long& variable, change_fn on_change);
    void add(genicam_gen::register_base& node, float& variable, change_fn on_change);
    void add(genicam_gen::register_base& node, double& variable, change_fn on_change);
    // The text is read and written only under `guard`, which the module holds whenever it touches
    // the text itself.
    void add(genicam_gen::register_base& node, std::string& text, std::mutex& guard, change_fn on_change);
    void add(genicam_gen::register_base& node, char_getter_fn getter, char_setter_fn setter = {});
    void add(genicam_gen::register_base& node, text_getter_fn getter, text_setter_fn setter = {});
    void add(genicam_gen::register_base& node, span_getter_fn getter, span_setter_fn setter);

    // Assigns the node's address as the add forms do, without touching its Length; returns
    // (address, Length).
    std::pair<unsigned long long, unsigned long long> update_address_map(genicam_gen::register_base& node);
    // Appends a range as given; the next free address stays.
    void add(unsigned long long address, unsigned long long length, std::unique_ptr<RegisterMapEntry> entry,
             bool exact);
    // `count` 64-bit elements from `address`; reserve the range with allocate_address_range first.
    void add_indexed_rw_functions(unsigned long long address, std::size_t count, indexed_getter_fn getter,
                                  indexed_setter_fn setter);
    // Returns the next free address and moves it past `size` bytes, rounded up to 4.
    unsigned long long allocate_address_range(unsigned long long size);

    // Stores the document text and serves it read-only at `address`, its NUL included.
    void set_genicam_document_string(unsigned long long address, std::string text);
    const std::string& genicam_document_string() const noexcept { return document_; }

    // The first range, in insertion order, holding the address; null when none does.
    const register_entry* find_entry(unsigned long long address) const;
    // -1015 for an address in no range, -1009 for an exact range reached with another start or
    // length; otherwise the entry's result.
    GenTL::Error read(unsigned long long address, void* buffer, std::size_t& length) const;
    GenTL::Error write(unsigned long long address, const void* buffer, std::size_t& length) const;

    unsigned long long next_free_address() const noexcept { return next_free_address_; }
    std::size_t entry_count() const noexcept { return entries_.size(); }

    // The first register refused since construction or the last rollback; success when none was.
    const GenTL::Error& build_error() const noexcept { return build_error_; }
    checkpoint make_checkpoint() const noexcept;
    // Drops every entry added after the checkpoint (with their callables), restores the next free
    // address and the document text, and forgets a refused register, so the build can run again.
    void rollback(const checkpoint& to);

private:
    struct range {
        unsigned long long address;
        unsigned long long length;
    };
    // The node's range, its Length defaulted to `width` when absent. Empty, with the refusal
    // recorded, when the node cannot be served: no usable Length or one below `width`.
    std::optional<range> assign(genicam_gen::register_base& node, unsigned long long width, bool set_default);
    void refuse(const genicam_gen::register_base& node, std::string_view reason);
    template <class T, class Entry, class... Args>
    void add_typed(genicam_gen::register_base& node, Args&&... args);
    template <class Entry, class... Args>
    void add_sized(genicam_gen::register_base& node, Args&&... args);
    GenTL::Error access(unsigned long long address, std::size_t length, const register_entry*& found) const;

    std::vector<register_entry> entries_;
    unsigned long long next_free_address_;
    std::string document_;
    GenTL::Error build_error_;
};

} // namespace GenTL::Producer::Util
