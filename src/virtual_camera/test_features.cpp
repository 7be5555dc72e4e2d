// The test event of every virtual device, and the catalogue of test features that devices in test
// mode add: every node kind, representation, notation, visibility, access and failure a node map
// can show, a counter, a slow command with its completion event and a raw 9-byte register.

#include "virtual_camera/remote_feature_nodes.h"
#include "virtual_camera/remote_features.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace VirtualCamera {

// A draw changes the generator's state, so the mutex keeps simultaneous register reads from
// corrupting it. Both ends of the range, 0 and RAND_MAX, can come up.
long long remote_port_values::next_random()
{
    std::lock_guard lock(random_mutex_);
    return std::uniform_int_distribution<long long>(0, RAND_MAX)(random_);
}

namespace {

using namespace features;
using genicam_gen::Boolean;
using genicam_gen::Category;
using genicam_gen::Command;
using genicam_gen::Enumeration;
using genicam_gen::Float;
using genicam_gen::Integer;
using GenICam::Access_t;
using GenTL::Error;
using GenTL::Producer::Util::char_getter_fn;
using GenTL::Producer::Util::char_setter_fn;
using GenTL::Producer::Util::command_fn;
using GenTL::Producer::Util::getter_fn;
using GenTL::Producer::Util::setter_fn;

// In bytes. The two event registers start at 0 and 8, so with this length they lie back to back
// without overlapping.
constexpr unsigned long long event_value_length = 8;

// Denies access with the code alone. The two functions below give the same code with a text, so a
// client can be tried with and without a message.
Error refused()
{
    return Error(GenTL::GC_ERR_ACCESS_DENIED);
}
Error read_always_fails()
{
    return Error(GenTL::GC_ERR_ACCESS_DENIED, "This read always fails");
}
Error write_always_fails()
{
    return Error(GenTL::GC_ERR_ACCESS_DENIED, "This write always fails");
}

// A getter that answers `value`, or fails without a message while reads fail.
template <class T>
getter_fn<T> read_can_fail(const remote_port_values& values, T value)
{
    // The value is copied into the getter but the port values are held by reference, so they must
    // outlive the register. The switch is loaded on each read, and a refused read leaves `out` as
    // it was.
    return [&values, value](T& out) {
        if (load_relaxed(values.TestReadsFail))
            return refused();
        out = value;
        return Error();
    };
}

// A setter that takes the zero value and refuses any other without a message.
template <class T>
setter_fn<T> write_will_fail()
{
    // The zero value is 0, 0.0 or false depending on T. An accepted write is not stored anywhere:
    // together with zero() as the getter the register reads zero before and after, and writing 5
    // gives GC_ERR_INVALID_VALUE.
    return [](T value) { return value == T{} ? Error() : Error(GenTL::GC_ERR_INVALID_VALUE); };
}

// Keeps no state, so it suits registers whose writes are refused, dropped or only trigger
// something.
template <class T>
getter_fn<T> zero()
{
    return [](T& out) {
        out = T{};
        return Error();
    };
}

// "0123456789" for any access length: n - 1 digits and a zero up to 11 bytes, then ten digits
// and two zeros; nothing beyond them is written.
Error read_digits(char* buffer, std::size_t length)
{
    static constexpr char digits[] = "0123456789";
    // Without this return, length - 1 would wrap around to a huge count for the copy below.
    if (length == 0)
        return {};
    // A length of 4 gives "012" and the zero; a length of 11 just fits all ten digits and the
    // zero.
    if (length < 12) {
        std::memcpy(buffer, digits, length - 1);
        buffer[length - 1] = '\0';
        return {};
    }
    // For a length of 16, bytes 0 to 9 are digits, 10 and 11 are zero, and 12 to 15 keep what the
    // caller had in them.
    std::memcpy(buffer, digits, 10);
    buffer[10] = buffer[11] = '\0';
    return {};
}

// Starts from an integer with value 0 and lets `set` change single properties, so each test node
// differs from the plain one only in what its line shows. A property that rules out 0, such as a
// minimum of 50, needs a new value too.
Integer integer_with(std::string name, auto&& set)
{
    Integer node = Integer::make(std::move(name), 0LL);
    set(node);
    return node;
}

Float float_with(std::string name, auto&& set)
{
    Float node = Float::make(std::move(name), 0.0);
    set(node);
    return node;
}

// The value sits in the node itself, with no register behind it, so reading it needs no access to
// the port.
Boolean constant_bool(std::string name)
{
    Boolean node(std::move(name));
    node.Value = false;
    return node;
}

} // namespace

// Adds a port bound to the test event, two registers that read from it and the two features that
// show them. TestEventGenerate is the trigger: running it makes the host raise the event, whose
// data the registers then read.
void add_test_event(GenApiInterfaceBuilder& builder, const remote_feature_context& port)
{
    auto& document = builder.document();
    genicam_gen::Port event_port("EventTestPort");
    event_port.EventID = test_event_id;
    document.add_node(std::move(event_port));
    // The addresses are offsets within the event port, not in the device's own registers: the
    // value at 0 and the timestamp at 8.
    for (auto [name, address] : {std::pair{"EventTestRegister", 0LL}, std::pair{"EventTestTimestampRegister", 8LL}}) {
        auto reg = genicam_gen::IntReg::make(name, event_value_length, link("EventTestPort"), Access_t::RO);
        reg.Address = {address};
        // Each event brings new data under the same addresses, so a cached value would show the
        // event before.
        reg.Cachable = GenICam::CachingMode_t::NoCache;
        document.add_node(std::move(reg));
    }
    point_at(builder.add_element_sfnc<Integer>("EventTest"), "EventTestRegister");
    point_at(builder.add_element_sfnc<Integer>("EventTestTimestamp"), "EventTestTimestampRegister");
    // The command runs after this function has returned, so it captures the host itself and not
    // the context parameter. The host must live as long as the command can be run.
    RemoteFeatureHost& host = port.host;
    builder.add_sfnc_command("TestEventGenerate", [&host] {
        host.raise_test_event(host.timestamp(), host.last_frame_id());
        return Error();
    });
}

// Builds the catalogue in two ways: nodes made here go straight into the document, while registers
// come from the builder with getters and setters that act on the port's values. Links are by name,
// so renaming a node means changing each link that names it.
void add_test_register_elements(GenApiInterfaceBuilder& builder, const remote_feature_context& port)
{
    auto& document = builder.document();
    // The lambdas below capture this reference, so the port values must outlive the registers made
    // here.
    remote_port_values& values = port.values;
    // An own node added and pointed at its register.
    auto with_register = [&](auto node, auto& reg) -> auto& { return point_at(document.add_node(std::move(node)), reg); };
    // Returns the node inside the document, so later changes reach the document itself.
    // `test_category` is still extended after many more nodes were added, which needs such
    // references to stay valid as the document grows.
    auto add = [&](auto node) -> auto& { return document.add_node(std::move(node)); };

    // The value has to lie on the grid that starts at the minimum: 10, 12, 14 and so on up to 20.
    add(Integer::make("IntegerValue14Min10Max20Inc2", 14LL, 10LL, 20LL, 2LL));
    // One switch drives the next two nodes in opposite ways: true locks the first and makes the
    // second available, false unlocks the first and makes the second unavailable.
    point_at(add(Boolean("BoolA")), builder.add_value_ref_register("BoolARegister", values.BoolA));
    add(integer_with("IntegerLockedByBoolA", [](Integer& n) { n.pIsLocked = link("BoolA"); }));
    add(integer_with("IntegerAvailableByBoolA", [](Integer& n) { n.pIsAvailable = link("BoolA"); }));
    // The target of pIsImplemented in FloatNotImplemented and IntegerNotImplemented, which are
    // hidden as long as it is false.
    add(constant_bool("False"));
    // Besides being features to try, these two registers are the link targets of the
    // "AllAccessDenied" nodes below.
    builder.add_GenICam_register("IntegerReadAccessDenied", getter_fn<unsigned int>([](unsigned int&) { return refused(); }));
    builder.add_GenICam_register("FloatReadAccessDenied", getter_fn<float>([](float&) { return refused(); }));

    add(Float::make("FloatAllUnspecified", 0.0));
    add(float_with("FloatNotImplemented", [](Float& n) { n.pIsImplemented = link("False"); }));
    using Notation = GenICam::DisplayNotation_t;
    // The init capture gives the lambda its own copy under a new name, as some compilers do not
    // accept a structured binding captured directly.
    for (auto [name, notation] : {std::pair{"FloatDisplayNotationScientific", Notation::Scientific},
                                  std::pair{"FloatDisplayNotationAutomatic", Notation::Automatic},
                                  std::pair{"FloatDisplayNotationFixed", Notation::Fixed}})
        add(float_with(name, [n = notation](Float& f) { f.DisplayNotation = n; }));
    add(float_with("FloatDisplayPrecision3", [](Float& n) { n.DisplayPrecision = 3; }));
    add(float_with("FloatIncrement01", [](Float& n) { n.Inc = 0.1; }));
    add(float_with("FloatMaximum100", [](Float& n) { n.Max = 100.0; }));
    // The value is raised as well, since the helper's 0.0 would lie below the minimum of 50.
    add(float_with("FloatMinimum50", [](Float& n) {
        n.Value = 75.0;
        n.Min = 50.0;
    }));
    using FloatRep = GenICam::FloatRepresentation_t;
    for (auto [name, representation] : {std::pair{"FloatRepresentationLinear", FloatRep::Linear},
                                        std::pair{"FloatRepresentationLogarithmic", FloatRep::Logarithmic},
                                        std::pair{"FloatRepresentationPureNumber", FloatRep::PureNumber}})
        add(float_with(name, [r = representation](Float& f) { f.Representation = r; }));
    add(float_with("FloatUnitSeconds", [](Float& n) { n.Unit = "Seconds"; }));
    add(Float::make("FloatValue10", 10.0, 0.0, 20.0));
    const auto denied_float = link("FloatReadAccessDenied");
    // Value, minimum, maximum and increment all link to the register that refuses reads, so asking
    // for any of them fails, not just for the value.
    add(Float::make("FloatAllAccessDenied", denied_float, denied_float, denied_float, denied_float));
    add(Float::make("FloatNoDefault", 0.0));

    add(Integer::make("IntegerAllUnspecified", 0LL));
    add(integer_with("IntegerNotImplemented", [](Integer& n) { n.pIsImplemented = link("False"); }));
    using GenICam::Visibility_t;
    for (auto [name, visibility] : {std::pair{"IntegerVisibilityBeginner", Visibility_t::Beginner},
                                    std::pair{"IntegerVisibilityExpert", Visibility_t::Expert},
                                    std::pair{"IntegerVisibilityGuru", Visibility_t::Guru},
                                    std::pair{"IntegerVisibilityInvisible", Visibility_t::Invisible}})
        add(integer_with(name, [v = visibility](Integer& n) { n.Visibility = v; }));
    add(integer_with("IntegerIncrement2", [](Integer& n) { n.Inc = 2LL; }));
    add(integer_with("IntegerMaximum100", [](Integer& n) { n.Max = 100LL; }));
    add(integer_with("IntegerMinimum50", [](Integer& n) {
        n.Value = 75LL;
        n.Min = 50LL;
    }));
    using IntRep = GenICam::IntRepresentation_t;
    for (auto [name, representation] : {std::pair{"IntegerRepresentationBoolean", IntRep::Boolean},
                                        std::pair{"IntegerRepresentationHexNumber", IntRep::HexNumber},
                                        std::pair{"IntegerRepresentationIPV4Address", IntRep::IPV4Address},
                                        std::pair{"IntegerRepresentationLinear", IntRep::Linear},
                                        std::pair{"IntegerRepresentationLogarithmic", IntRep::Logarithmic},
                                        std::pair{"IntegerRepresentationMACAddress", IntRep::MACAddress},
                                        std::pair{"IntegerRepresentationPureNumber", IntRep::PureNumber}})
        add(integer_with(name, [r = representation](Integer& n) { n.Representation = r; }));
    add(integer_with("IntegerUnitpx", [](Integer& n) { n.Unit = "px"; }));
    // The empty last argument leaves the increment unspecified, unlike the first integer above,
    // which sets 2.
    add(Integer::make("IntegerValue10", 10LL, 0LL, 20LL, {}));
    const auto denied_integer = link("IntegerReadAccessDenied");
    add(Integer::make("IntegerAllAccessDenied", denied_integer, denied_integer, denied_integer, denied_integer));
    add(Integer::make("IntegerNoDefault", 0LL));
    auto& primes = add(Integer::make("IntegerPrimes", 2LL, 0LL, 100LL, {}));
    // The set narrows the range: 4 lies between 0 and 100 but is not valid. The starting value 2
    // has to be in the set.
    primes.ValidValueSet = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53, 59, 61, 67, 71, 73, 79, 83, 89, 97};
    // Takes its value from the integer node, so a change of one shows in the other, while the
    // limits 0.0 and 100.0 are its own.
    add(Float::make("FloatPrimes", link("IntegerPrimes"), 0.0, 100.0));
    // The extreme case for range arithmetic: maximum minus minimum does not fit into a signed
    // 64-bit number. With steps of 4 from the minimum, the highest value on the grid is the
    // maximum minus 3.
    add(integer_with("Integer64", [](Integer& n) {
        n.Min = std::numeric_limits<long long>::min();
        n.Max = std::numeric_limits<long long>::max();
        n.Inc = 4LL;
        n.Representation = IntRep::Linear;
    }));

    // The switch for the nodes that follow: while it is true, their getters refuse. It is an
    // ordinary writable value, so a client can turn the failures on and off.
    with_register(Boolean("TestReadsFail"), builder.add_value_ref_register("ReadsFailRegister", values.TestReadsFail));
    // A write to the switch drops the cached values of these nodes. Without that, a client could
    // go on seeing the old value and never meet the failure.
    auto invalidated_by_reads_fail = [](auto node) {
        node.pInvalidator = links({"TestReadsFail"});
        return node;
    };
    with_register(invalidated_by_reads_fail(Integer("IntReadCanFail")),
                  builder.add_GenICam_register("IntReadCanFailRegister", read_can_fail<unsigned int>(values, 42)));
    with_register(invalidated_by_reads_fail(Float("FloatReadCanFail")),
                  builder.add_GenICam_register("FloatReadCanFailRegister", read_can_fail<float>(values, 3.14F)));
    with_register(invalidated_by_reads_fail(Boolean("BoolReadCanFail")),
                  builder.add_GenICam_register("BoolReadCanFailRegister", read_can_fail<bool>(values, true)));
    Enumeration abc("EnumReadCanFail");
    for (auto [name, value] : {std::pair{"A", 0LL}, std::pair{"B", 1LL}, std::pair{"C", 2LL}})
        abc.push_element(name, name, value);
    // The getter answers 1, which selects the entry B while reads succeed.
    with_register(invalidated_by_reads_fail(std::move(abc)),
                  builder.add_GenICam_register("EnumReadCanFailRegister", read_can_fail<unsigned int>(values, 1)));
    with_register(invalidated_by_reads_fail(genicam_gen::String("StringReadCanFail")),
                  builder.add_GenICam_register("StringReadCanFailRegister", 16,
                                               char_getter_fn([&values](char* text, std::size_t length) {
                                                   if (load_relaxed(values.TestReadsFail))
                                                       return refused();
                                                   // Copies at most the three letters and their zero. A
                                                   // shorter read is cut, so a length of 2 gives "AB"
                                                   // without a terminator, and bytes after the fourth
                                                   // are left alone.
                                                   std::memcpy(text, "ABC", std::min<std::size_t>(length, 4));
                                                   return Error();
                                               })));

    // These three nodes look writable and read as zero; only a write of something other than zero
    // shows the failure. Writing zero succeeds, so a client can test both outcomes on one node.
    with_register(Integer("IntWriteWillFail"), builder.add_GenICam_register("IntWriteWillFailRegister", zero<unsigned int>(),
                                                                           write_will_fail<unsigned int>()));
    with_register(Float("FloatWriteWillFail"),
                  builder.add_GenICam_register("FloatWriteWillFailRegister", zero<float>(), write_will_fail<float>()));
    with_register(Boolean("BoolWriteWillFail"),
                  builder.add_GenICam_register("BoolWriteWillFailRegister", zero<bool>(), write_will_fail<bool>()));
    for (auto [name, period] : {std::pair{"PollInterval100", 100ULL}, std::pair{"PollInterval1000", 1000ULL}}) {
        auto& reg = builder.add_GenICam_register(std::string(name) + "Register",
                                                 getter_fn<long long>([&values](long long& value) {
                                                     // A new number on each read makes polling visible:
                                                     // the value moves whenever the client really reads
                                                     // the register again.
                                                     value = values.next_random();
                                                     return Error();
                                                 }));
        // The period in milliseconds goes on the register, where the value comes from; the feature
        // only points to it.
        reg.PollingTime = period;
        with_register(Integer(name), reg);
    }

    // The features are listed by name in display order. AsyncCommand and Register9 are appended
    // further down, next to the code that makes them.
    Category category("TestCategory");
    category.pFeature = links({"IntegerPrimes", "FloatPrimes", "Integer64", "TestReadsFail", "IntReadCanFail",
                               "FloatReadCanFail", "BoolReadCanFail", "EnumReadCanFail", "StringReadCanFail",
                               "IntWriteWillFail", "FloatWriteWillFail", "BoolWriteWillFail", "PollInterval100",
                               "PollInterval1000"});
    auto& test_category = add(std::move(category));
    builder.add_to_specific_category(test_category, "Root", true);

    // Read fails with a text, write succeeds and is dropped. The next pair is the mirror image: it
    // reads false and refuses each write with a text.
    point_at(builder.add_element_non_sfnc<Boolean>("BoolReadAccessDenied"),
                  builder.add_GenICam_register("BoolReadAccessDeniedRegisger",
                                               getter_fn<bool>([](bool&) { return read_always_fails(); }),
                                               setter_fn<bool>([](bool) { return Error(); })));
    point_at(builder.add_element_non_sfnc<Boolean>("BoolWriteAccessDenied"),
                  builder.add_GenICam_register("BoolWriteAccessDeniedRegister", zero<bool>(),
                                               setter_fn<bool>([](bool) { return write_always_fails(); })));
    for (const char* name : {"BoolNoDefault", "BoolDefaultTrue", "BoolDefaultAccessDenied"})
        add(constant_bool(name));

    // Makes a command and the register behind it. Executing the command writes 1 to the register,
    // and that write calls `run`, whose error becomes the result of the execution.
    auto own_command = [&](std::string name, command_fn run) -> Command& {
        auto& reg = builder.add_GenICam_register(name + "Register", std::move(run));
        Command node(name);
        node.CommandValue = 1LL;
        return with_register(std::move(node), reg);
    };
    own_command("CommandAlwaysFails", [] { return Error(GenTL::GC_ERR_ACCESS_DENIED, "This command always fails"); });
    own_command("IncrementCounter", [&values] {
        // The counter is a plain integer that commands and reads may touch from different threads,
        // so each access is made atomic. Relaxed order is enough, since no other data depends on
        // the count.
        std::atomic_ref(values.TestCounter).fetch_add(1, std::memory_order_relaxed);
        return Error();
    });
    // An enumeration that acts like a command. Writing Once (1) raises the counter, writing Off
    // (0) does nothing, and the getter answers 0, so the node reads Off again right after Once.
    Enumeration pseudo("IncrementPseudoCommand");
    pseudo.push_element("Off", "Off", 0);
    pseudo.push_element("Once", "Once", 1);
    with_register(std::move(pseudo),
                  builder.add_GenICam_register("PseudoCommandRegister", zero<long long>(),
                                               setter_fn<long long>([&values](long long value) {
                                                   if (value == 1)
                                                       std::atomic_ref(values.TestCounter)
                                                           .fetch_add(1, std::memory_order_relaxed);
                                                   return Error();
                                               })));
    // The count changes as a side effect of other nodes, which the node map cannot know by itself.
    // Naming both as invalidators drops the cached count when either is used; another node that
    // raises the counter has to be added to that list.
    builder
        .add_GenICam_register("Counter", getter_fn<long long>([&values](long long& value) {
                                  value = load_relaxed(values.TestCounter);
                                  return Error();
                              }))
        .pInvalidator = links({"IncrementCounter", "IncrementPseudoCommand"});

    AsyncCommand& async_command = port.async_command;
    Command slow("AsyncCommand");
    slow.CommandValue = 1LL;
    // Ties the command node to the completion event, so a client can wait for the event instead of
    // polling.
    slow.EventID = async_command_done_event_id;
    // The register has two roles: a write starts the command, whatever the value, and returns at
    // once with what start() reports; a read tells whether it is still running. A client that
    // polls sees true until the work is over.
    with_register(std::move(slow), builder.add_GenICam_register("AsyncCommandRegister",
                                                                getter_fn<bool>([&async_command](bool& busy) {
                                                                    busy = async_command.busy();
                                                                    return Error();
                                                                }),
                                                                setter_fn<bool>([&async_command](bool) {
                                                                    return async_command.start();
                                                                })));
    test_category.add_feature(link("AsyncCommand"));

    // A read of the full 16 bytes takes the long branch of read_digits: ten digits, two zeros and
    // four bytes not written.
    builder.add_GenICam_register("StringRead0123456789", 16, char_getter_fn(read_digits));
    builder.add_GenICam_register("StringReadAccessDenied", 16,
                                 char_getter_fn([](char*, std::size_t) { return read_always_fails(); }));
    // Reports success without writing a byte, so a reader gets back whatever its buffer held
    // before the call. Both registers below use it, as they are about size and writing, not about
    // content.
    const char_getter_fn leaves_buffer = [](char*, std::size_t) { return Error(); };
    builder.add_GenICam_register("StringMaximumSize128", 128, leaves_buffer,
                                 char_setter_fn([](const char*, std::size_t) { return Error(); }));
    // Reads succeed here and only a write fails, the reverse of StringReadAccessDenied above.
    builder.add_GenICam_register("StringWriteAccessDenied", 16, leaves_buffer,
                                 char_setter_fn([](const char*, std::size_t) { return write_always_fails(); }));

    Enumeration alphabet = Enumeration::make("EnumAlphabet", 0LL);
    // Gives 26 entries from NodeA = 0 to NodeZ = 25. The subtraction relies on the letters having
    // consecutive codes, as in ASCII.
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const std::string name = std::string("Node") + letter;
        alphabet.push_element(name, name, letter - 'A');
    }
    add(std::move(alphabet));

    // Adds an enumeration with X = 0 and Y = 1 and returns the node in the document, so that the
    // caller can point it at a register.
    auto x_y = [&](const char* name) -> Enumeration& {
        auto& node = builder.add_element_non_sfnc<Enumeration>(name);
        node.push_element("X", "X", 0);
        node.push_element("Y", "Y", 1);
        return node;
    };
    // Unlike EnumReadCanFail, this one has no switch: each read fails, and with a text. Writes are
    // accepted but have no effect on later reads.
    point_at(x_y("EnumReadAccessDenied"),
             builder.add_GenICam_register("EnumReadAccessDeniedRegister",
                                          getter_fn<unsigned int>([](unsigned int&) { return read_always_fails(); }),
                                          setter_fn<unsigned int>([](unsigned int) { return Error(); })));
    point_at(x_y("EnumWriteAccessDenied"),
             builder.add_GenICam_register("EnumWriteAccessDeniedRegister", zero<unsigned int>(),
                                          setter_fn<unsigned int>([](unsigned int) { return write_always_fails(); })));

    // Nine bytes cannot be read or written in one atomic step, so both directions hold the same
    // mutex; without it a read during a write could return a mix of old and new bytes. The copies
    // follow the length of the span, which must not exceed that of the array. A write of four
    // bytes replaces the first four and keeps the other five.
    builder.add_GenICam_register(
        "Register9", values.Register9.size(),
        GenTL::Producer::Util::span_getter_fn([&values](std::span<std::byte> bytes) {
            std::lock_guard lock(values.bytes_mutex);
            std::copy_n(values.Register9.begin(), bytes.size(), bytes.begin());
            return Error();
        }),
        GenTL::Producer::Util::span_setter_fn([&values](std::span<const std::byte> bytes) {
            std::lock_guard lock(values.bytes_mutex);
            std::copy(bytes.begin(), bytes.end(), values.Register9.begin());
            return Error();
        }));
    // Appended through the reference taken when the category was added, so the raw register
    // becomes the last entry of TestCategory.
    test_category.add_feature(link("Register9"));
}

} // namespace VirtualCamera
