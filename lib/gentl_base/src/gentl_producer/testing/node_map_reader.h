#pragma once

// A module's node map read through its port, as the tests of the node maps look at it.

#include "gentl_producer/module_interfaces.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace GenTL::Producer::Testing {

// A module's node map read through its port: the document, and features read through the
// registers their value links name.
class NodeMapReader {
public:
    explicit NodeMapReader(IPort& port) : port_(port)
    {
        char url[512] = {};
        size_t size = sizeof url;
        if (port_.GetURL(url, &size).failed())
            return;
        // "local:{file};{address:X};{length:X}?SchemaVersion=..."
        std::string const text(url);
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

    // The same, with a test failure naming the feature when the read fails.
    std::string text(std::string const& feature)
    {
        std::string value;
        auto const result = read_text(feature, value);
        EXPECT_TRUE(result.ok()) << feature << ": " << result.text();
        return value;
    }
    uint64_t register_number(std::string const& register_name)
    {
        uint64_t value = 0;
        auto const result = read_register_number(register_name, value);
        EXPECT_TRUE(result.ok()) << register_name << ": " << result.text();
        return value;
    }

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
        value = 0;
        std::memcpy(&value, bytes.data(), std::min(bytes.size(), sizeof value));
        return result;
    }

    std::string document;
    pugi::xml_document xml;
    bool loaded = false;

private:
    static uint64_t address_of(pugi::xml_node const& reg)
    {
        std::string const text = reg.child_value("Address");
        uint64_t address = 0;
        if (text.size() > 2)
            std::from_chars(text.data() + 2, text.data() + text.size(), address, 16);
        return address;
    }

    IPort& port_;
};

} // namespace GenTL::Producer::Testing
