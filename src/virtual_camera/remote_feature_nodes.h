#pragma once

// Small pieces the remote feature groups share: links, registers over record fields and the
// binding of a node to its register.

#include "virtual_camera/device_properties.h"

#include "gentl_producer/genapi/interface_builder.h"

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace VirtualCamera::features {

using GenTL::Producer::Util::GenApiInterfaceBuilder;

inline genicam_gen::link_elem link(std::string_view name)
{
    return genicam_gen::link_elem{std::string(name)};
}

inline genicam_gen::link_list links(std::initializer_list<std::string_view> names)
{
    genicam_gen::link_list list;
    for (auto name : names)
        list.push_back(link(name));
    return list;
}

// Replaces the node's constant value by a link to the register.
template <class Node>
Node& point_at(Node& node, std::string_view register_name)
{
    node.Value = decltype(node.Value)::make_link(std::string(register_name));
    return node;
}

template <class Node>
Node& point_at(Node& node, const genicam_gen::node_base& reg)
{
    return point_at(node, std::string_view(reg.Name));
}

// A read-write register over a field that the frame path reads at the same time: read and
// written whole, no further effect. For the register forms that take a getter and a setter
// (value-bound registers go through add_value_ref_register).
template <class T>
auto& add_field_register(GenApiInterfaceBuilder& builder, std::string name, T& field)
{
    using GenTL::Producer::Util::getter_fn;
    using GenTL::Producer::Util::setter_fn;
    return builder.add_GenICam_register(std::move(name), getter_fn<T>([&field](T& value) {
                                            value = load_relaxed(field);
                                            return GenTL::Error();
                                        }),
                                        setter_fn<T>([&field](T value) {
                                            store_relaxed(field, value);
                                            return GenTL::Error();
                                        }));
}

// The standard node `name` over a register bound to `variable` ("<name>_Register").
template <class Node, class T>
Node& add_bound_standard(GenApiInterfaceBuilder& builder, std::string_view name, T& variable,
                         GenTL::Producer::Util::change_fn on_write = {})
{
    Node& node = builder.add_element_sfnc<Node>(name);
    return point_at(node, builder.add_value_ref_register(std::string(name) + "_Register", variable,
                                                         std::move(on_write)));
}

// An own node, given with its fields, added and bound to a register over `variable`.
template <class Node, class T>
Node& add_bound_own(GenApiInterfaceBuilder& builder, Node node, T& variable,
                    GenTL::Producer::Util::change_fn on_write = {})
{
    Node& added = builder.document().add_node(std::move(node));
    return point_at(added, builder.add_value_ref_register(added.Name + "_Register", variable, std::move(on_write)));
}

} // namespace VirtualCamera::features
