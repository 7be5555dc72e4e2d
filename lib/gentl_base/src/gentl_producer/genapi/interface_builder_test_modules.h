/*
 * Supplies two fixtures that drive the interface builder with known inputs. The version document
 * goes from builder to registered document in a single call, whereas the register module only adds
 * nodes to a builder that the caller owns and still has to build and register. Its describe()
 * pairs the nodes with hand-written expectations, so a test can walk one list and compare.
 * Function-backed registers answer with fixed values, while value registers work directly on the
 * struct's members, which a test can read and change from outside.
 */
#pragma once

// Test modules for the interface builder's tests: the one-constant system document and a module
// whose node map uses every register kind the builder offers, both built into a register map.

#include "gentl_producer/genapi/interface_builder.h"

#include "genicam_parser/sfnc_reference.h"

#include <cstring>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace GenTL::Producer::Util::test_modules {

inline constexpr unsigned long long base = 0xA120000;
// Where the version document is registered. The value is above the signed 32-bit maximum, so keep
// it in an unsigned 64-bit type.
inline constexpr unsigned long long document_address = 0xF0000000;

// The returned view owns nothing, so the text behind it has to outlive every use.
inline std::string_view system_reference()
{
    return genicam_gen::sfnc::SFNC_GenTLSystem_Reference_Version_1_2_0_Schema_1_1.text();
}

inline const GenApiDocumentInfoBase info{"Quellmark", "qv9 test", "Test producer"};

// The system document holding only the standard constant GenTLVersionMajor = 1; returns its URL.
inline GenTL::expected<std::string> build_version_major_document(GenICamRegisterMap& map)
{
    // The builder is local: after the return only the URL and what was put into the map remain.
    GenApiInterfaceBuilder builder(map, system_reference(), "TLPort", info);
    builder.add_sfnc_int_constant("GenTLVersionMajor", 1);
    return builder.build_and_register(document_address);
}

// A module with a register of every kind; the variables behind its value registers live here and
// must outlive the register map.
struct EveryRegisterKindModule {
    // Length and access are the expected values written by hand, not read back from the node, so
    // comparing them with the node really checks the builder.
    struct added_register {
        genicam_gen::register_base* node;
        unsigned long long length;
        GenICam::Access_t access;
    };
    // What describe() added, for checks while the builder lives.
    struct description {
        // Holds neither own nor indexed, which have their own pointers below.
        std::vector<added_register> registers;
        genicam_gen::IntReg* own = nullptr;     // a caller's node with AccessMode RO and no Length
        genicam_gen::IntReg* indexed = nullptr; // four elements chosen by the Integer "Index"
        unsigned long long indexed_at = 0;      // the free address before the indexed register
    };

    bool flag = false;
    // Raised by the change callback of the "Flag" register, so a test can tell that a write was
    // reported and not just that flag changed.
    int flag_writes = 0;
    int commands = 0;
    unsigned long long big = 0;
    double ratio = 0.25;
    std::string text = "hello";
    // Goes with text into the "Text" register, since a std::string must not be read while another
    // thread assigns it. The mutex also makes this struct impossible to copy or move, which keeps
    // the captured this pointers and the variable references valid.
    std::mutex text_guard;

    description describe(GenApiInterfaceBuilder& builder)
    {
        using GenICam::Access_t;
        // Captures nothing and is copied into each register's function, so it may go out of scope
        // when describe() returns.
        auto uint_get = [](unsigned int& v) {
            v = 7;
            return GenTL::Error();
        };
        // Accepts and drops the value: after writing 5 to "RW", its getter still delivers 7.
        auto uint_set = [](unsigned int) { return GenTL::Error(); };
        description out;
        // A braced list is evaluated left to right, so the registers are added in the order
        // written. The stored pointers need the document to keep earlier nodes in place while
        // later ones are added.
        out.registers = {
            {&builder.add_GenICam_register("RO", getter_fn<unsigned int>(uint_get)), 4, Access_t::RO},
            {&builder.add_GenICam_register("WO", getter_fn<unsigned int>{}, setter_fn<unsigned int>(uint_set)), 4,
             Access_t::WO},
            {&builder.add_GenICam_register("RW", getter_fn<unsigned int>(uint_get), setter_fn<unsigned int>(uint_set)),
             4, Access_t::RW},
            {&builder.add_GenICam_register("Signed", getter_fn<int>([](int& v) {
                                               // Negative on purpose: the same four bytes taken as
                                               // unsigned would read 4294967293, which exposes a
                                               // missing Sign.
                                               v = -3;
                                               return GenTL::Error();
                                           })),
             4, Access_t::RO},
            {&builder.add_GenICam_register("Wide", getter_fn<long long>([](long long& v) {
                                               // Too small for 32 bits, whose minimum is
                                               // -2147483648, so a value cut to four bytes would
                                               // show.
                                               v = -5000000000LL;
                                               return GenTL::Error();
                                           }),
                                           setter_fn<long long>([](long long) { return GenTL::Error(); })),
             8, Access_t::RW},
            {&builder.add_GenICam_register("Bool", getter_fn<bool>([](bool& b) {
                                               b = true;
                                               return GenTL::Error();
                                           })),
             1, Access_t::RO},
            {&builder.add_GenICam_register("Single", getter_fn<float>([](float& f) {
                                               // 1.5, like the 0.5 and 0.25 used for the doubles,
                                               // is exact in binary and can be compared with ==.
                                               f = 1.5F;
                                               return GenTL::Error();
                                           })),
             4, Access_t::RO},
            {&builder.add_GenICam_register("Double", getter_fn<double>([](double& d) {
                                               d = 0.5;
                                               return GenTL::Error();
                                           }),
                                           setter_fn<double>([](double) { return GenTL::Error(); })),
             8, Access_t::RW},
            {&builder.add_GenICam_register("Chars", 32, char_getter_fn([](char* out, std::size_t size) {
                                               // strncpy zero-fills the rest of the buffer: with
                                               // size 32 it writes 5 letters and 27 zero bytes.
                                               // With a size of 5 or less there would be no
                                               // terminator.
                                               std::strncpy(out, "chars", size);
                                               return GenTL::Error();
                                           })),
             32, Access_t::RO},
            {&builder.add_GenICam_register("Words", 32, text_getter_fn([](std::string& out) {
                                               // Unlike the char getter, this one isn't told the
                                               // register's length.
                                               out = "words";
                                               return GenTL::Error();
                                           }),
                                           text_setter_fn([](std::string_view) { return GenTL::Error(); })),
             32, Access_t::RW},
            {&builder.add_GenICam_register("Block", 6, span_getter_fn([](std::span<std::byte>) {
                                               return GenTL::Error();
                                           })),
             6, Access_t::RO},
            {&builder.add_GenICam_register("Run", command_fn([this] {
                                               ++commands;
                                               return GenTL::Error();
                                           })),
             1, Access_t::WO},
            {&builder.add_value_ref_register("Flag", flag, [this] { ++flag_writes; }), 1, Access_t::RW},
            {&builder.add_value_ref_register("Big", big), 8, Access_t::RW},
            {&builder.add_value_ref_register("Ratio", ratio), 8, Access_t::RW},
            {&builder.add_value_ref_register("Text", 16, text, text_guard), 16, Access_t::RW},
        };

        // The caller's node keeps its AccessMode and gets the width as Length.
        genicam_gen::IntReg own("Own");
        // A setter is passed below too, so deriving the access from the functions would give RW;
        // RO shows that the caller's choice wins.
        own.AccessMode = Access_t::RO;
        // The node is passed by copy, so out.own points at the stored node and not at the local
        // one.
        out.own = &builder.add_register(own, getter_fn<unsigned long long>([](unsigned long long& v) {
                                            v = 1;
                                            return GenTL::Error();
                                        }),
                                        setter_fn<unsigned long long>([](unsigned long long) {
                                            return GenTL::Error();
                                        }));

        // "Indexed" refers to this node by name; the value 0 selects its first element.
        builder.add_element_non_sfnc<genicam_gen::Integer>("Index").Value =
            genicam_gen::value_or_link<long long>(0LL);
        // Has to be read right before the next call, which reserves 8 * 4 = 32 bytes and so moves
        // the free address on.
        out.indexed_at = builder.register_map().next_free_address();
        out.indexed = &builder.create_indexed_register(
            "Indexed", genicam_gen::link_elem{"Index"}, 4,
            [](std::size_t i, long long& v) {
                // Elements 0 to 3 read as 0, 10, 20 and 30, so a wrong element is visible at once.
                // The empty setter after this getter makes the node RO.
                v = static_cast<long long>(i) * 10;
                return GenTL::Error();
            },
            {});
        return out;
    }
};

} // namespace GenTL::Producer::Util::test_modules
