/*
 * Loads a GenApi document into Aravis, on top of a device whose register access goes through the
 * caller's callbacks, and reads its features as a consumer would. check_node_map builds the device
 * and the node map, then lets a Walk collect the features, first along the categories from Root
 * and then from the rest of the document, before checking them in that order. Parser calls that
 * can fail run through step, which sorts a failure into one of the report's lists under the name
 * of the feature being checked. That name therefore has to be set before the first step of a
 * feature.
 */
#include "genicam_conformance/conformance.h"

#include "genicam_conformance/port_device.h"

#include <arv.h>

#include <charconv>
#include <memory>
#include <ostream>
#include <set>
#include <string_view>
#include <utility>

namespace genicam_conformance {

namespace {

// Gives up the one reference the pointer owns. unique_ptr does not call its deleter for null, so a
// constructor that returned nothing needs no extra test.
struct Unref {
    void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
template <class T>
using Ref = std::unique_ptr<T, Unref>;

// The interface a feature's value is read through; the order of the tests matters, since an
// enumeration is also an integer and a string, and integer registers are also registers.
enum class Kind { none, command, enumeration, boolean, integer, floating, string, raw_register };

Kind kind_of(ArvGcFeatureNode* node)
{
    if (ARV_IS_GC_COMMAND(node))
        return Kind::command;
    if (ARV_IS_GC_ENUMERATION(node))
        return Kind::enumeration;
    if (ARV_IS_GC_BOOLEAN(node))
        return Kind::boolean;
    if (ARV_IS_GC_INTEGER(node))
        return Kind::integer;
    if (ARV_IS_GC_FLOAT(node))
        return Kind::floating;
    if (ARV_IS_GC_STRING(node))
        return Kind::string;
    if (ARV_IS_GC_REGISTER(node))
        return Kind::raw_register;
    return Kind::none; // categories, ports, enumeration entries, groups
}

// The text content of an element, without surrounding white space.
std::string text_of(ArvDomNode* element)
{
    // The content may be spread over several child nodes, so their values are joined before
    // trimming.
    std::string text;
    for (ArvDomNode* child = arv_dom_node_get_first_child(element); child; child = arv_dom_node_get_next_sibling(child)) {
        if (char const* value = arv_dom_node_get_node_value(child))
            text += value;
    }
    auto const first = text.find_first_not_of(" \t\r\n");
    auto const last = text.find_last_not_of(" \t\r\n");
    // For blank text both searches find nothing, and substr would throw on that position, so the
    // case is answered with an empty string.
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// A module's answer for a selector past the end of its list.
constexpr std::int32_t invalid_index = -1017;

// A float's text, the same in every locale.
std::string number_text(double value)
{
    // The shortest text that reads back as the same double has at most 24 characters, so 32 are
    // enough and the error result needs no check.
    char text[32];
    auto const end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

// A raw register longer than this is taken as a broken Length rather than read.
constexpr guint64 max_register_length = 16u << 20;

class Walk {
public:
    Walk(ArvGc* genicam, Options const& options, Report& report)
        : genicam_(genicam)
        , options_(options)
        , report_(report)
    {
    }

    // Collects the features reachable from the category `name`, depth first in listed order.
    void collect_category(std::string const& name, std::string const& listed_by)
    {
        // Marked as seen before the lookup. This ends the recursion when categories list each
        // other, keeps a feature listed twice from being checked twice, and reports a missing name
        // only once.
        if (!seen_.insert(name).second)
            return;
        ArvGcNode* node = arv_gc_get_node(genicam_, name.c_str());
        if (node == nullptr) {
            // Only the starting category is passed without a lister, so an empty listed_by means
            // that the document has no such root.
            fail(name, listed_by.empty() ? "no such node" : "listed by category " + listed_by + " but not in the document");
            return;
        }
        if (!ARV_IS_GC_FEATURE_NODE(node)) {
            fail(name, "listed by category " + listed_by + " but not a feature node");
            return;
        }
        // Categories are queued too. They have no value interface, so check passes over them.
        order_.push_back(ARV_GC_FEATURE_NODE(node));
        if (ARV_IS_GC_CATEGORY(node)) {
            // The pFeature elements themselves: the parser's own list leaves out names it cannot resolve.
            for (ArvDomNode* child = arv_dom_node_get_first_child(ARV_DOM_NODE(node)); child; child = arv_dom_node_get_next_sibling(child)) {
                if (g_strcmp0(arv_dom_node_get_node_name(child), "pFeature") == 0)
                    collect_category(text_of(child), name);
            }
        }
    }

    // Collects every feature node of the document not collected yet, in document order.
    void collect_document(ArvDomNode* parent)
    {
        for (ArvDomNode* child = arv_dom_node_get_first_child(parent); child; child = arv_dom_node_get_next_sibling(child)) {
            if (ARV_IS_GC_FEATURE_NODE(child)) {
                auto* feature = ARV_GC_FEATURE_NODE(child);
                // A node without a name is left out, since results are filed by name. Sharing
                // seen_ with the category pass means that only features unreachable from Root are
                // added here.
                if (char const* name = arv_gc_feature_node_get_name(feature); name && seen_.insert(name).second)
                    order_.push_back(feature);
            }
            // Descends into every child, also into features already collected and into elements
            // that are no features, because feature nodes can sit inside groups.
            collect_document(child);
        }
    }

    void check_all()
    {
        for (ArvGcFeatureNode* node : order_)
            check(node);
        // An expected failure that did not happen is itself a failure. This also catches an
        // expected name that is missing from the document or was passed over as unavailable.
        for (auto const& [feature, code] : options_.expected_failures) {
            if (!failed_as_expected_.contains(feature))
                fail(feature, "expected to fail with " + std::to_string(code) + ", but did not");
        }
    }

private:
    void check(ArvGcFeatureNode* node)
    {
        Kind kind = kind_of(node);
        if (kind == Kind::none)
            return;
        name_ = arv_gc_feature_node_get_name(node);
        gboolean implemented = FALSE;
        gboolean available = FALSE;
        // step tells only whether the call went through, and the answer itself lands in the local
        // variable. An error has been reported by then, while a plain no ends the check silently.
        if (!step("IsImplemented", [&](GError** e) { implemented = arv_gc_feature_node_is_implemented(node, e); }) || !implemented)
            return;
        if (!step("IsAvailable", [&](GError** e) { available = arv_gc_feature_node_is_available(node, e); }) || !available)
            return;
        if (kind == Kind::command) // commands are never executed
            return;
        ArvGcAccessMode access = arv_gc_feature_node_get_actual_access_mode(node);
        // There is nothing to read from a write-only feature, and without a value read first there
        // is none to write back.
        if (access == ARV_GC_ACCESS_MODE_WO)
            return;
        bool write = false;
        if (options_.write_back && access == ARV_GC_ACCESS_MODE_RW) {
            // Starts as locked, so a write needs an explicit answer that the feature is unlocked.
            // The lock is queried only when a write is possible at all.
            gboolean locked = TRUE;
            if (!step("IsLocked", [&](GError** e) { locked = arv_gc_feature_node_is_locked(node, e); }))
                return;
            write = !locked;
        }
        // A feature counts as read only if every step succeeded, including the limits and the
        // write. Whatever a failed step left in value_ is not recorded.
        if (access_value(node, kind, write)) {
            report_.features_read.push_back(name_);
            report_.values[name_] = std::move(value_);
        }
    }

    // Reads the value and what a consumer reads beside it; with `write`, writes the value back.
    bool access_value(ArvGcFeatureNode* node, Kind kind, bool write)
    {
        // The steps are chained with &&, so the first failure ends the feature and leaves one
        // entry in the report instead of a series of follow-up errors. A write sends back the
        // value just read, so the device's setting is meant to stay the same.
        switch (kind) {
        case Kind::enumeration: {
            auto* e = ARV_GC_ENUMERATION(node);
            gint64 value = 0;
            return step("read", [&](GError** err) { value = arv_gc_enumeration_get_int_value(e, err); })
                && step("read entry", [&](GError** err) {
                       char const* entry = arv_gc_enumeration_get_string_value(e, err);
                       // A value that matches no entry can come back as null without an error. It
                       // is turned into an error here so that step reports it.
                       if (entry == nullptr && *err == nullptr)
                           g_set_error(err, ARV_GC_ERROR, ARV_GC_ERROR_ENUM_ENTRY_NOT_FOUND, "no entry has the value %" G_GINT64_FORMAT, value);
                       value_ = {"Enumeration", entry ? entry : ""};
                   })
                && step("read available entries", [&](GError** err) {
                       guint n = 0;
                       // Only the array is freed, since the strings in it belong to the node map.
                       // The list itself is not used: the call is made to see whether it fails.
                       g_free(arv_gc_enumeration_dup_available_string_values(e, &n, err));
                   })
                && (!write || step("write back", [&](GError** err) { arv_gc_enumeration_set_int_value(e, value, err); }));
        }
        case Kind::boolean: {
            auto* b = ARV_GC_BOOLEAN(node);
            gboolean value = FALSE;
            return step("read", [&](GError** err) {
                       value = arv_gc_boolean_get_value(b, err);
                       value_ = {"Boolean", value ? "true" : "false"};
                   })
                && (!write || step("write back", [&](GError** err) { arv_gc_boolean_set_value(b, value, err); }));
        }
        case Kind::integer: {
            auto* i = ARV_GC_INTEGER(node);
            gint64 value = 0;
            return step("read", [&](GError** err) {
                       value = arv_gc_integer_get_value(i, err);
                       value_ = {"Integer", std::to_string(value)};
                   })
                && step("read Min", [&](GError** err) { arv_gc_integer_get_min(i, err); })
                && step("read Max", [&](GError** err) { arv_gc_integer_get_max(i, err); })
                && step("read Inc", [&](GError** err) { arv_gc_integer_get_inc(i, err); })
                && (!write || step("write back", [&](GError** err) { arv_gc_integer_set_value(i, value, err); }));
        }
        case Kind::floating: {
            auto* f = ARV_GC_FLOAT(node);
            double value = 0;
            return step("read", [&](GError** err) {
                       value = arv_gc_float_get_value(f, err);
                       value_ = {"Float", number_text(value)};
                   })
                && step("read Min", [&](GError** err) { arv_gc_float_get_min(f, err); })
                && step("read Max", [&](GError** err) { arv_gc_float_get_max(f, err); })
                && (!write || step("write back", [&](GError** err) { arv_gc_float_set_value(f, value, err); }));
        }
        case Kind::string: {
            auto* s = ARV_GC_STRING(node);
            // Strings are never written back, and neither are raw registers: write has no effect
            // in these two cases.
            return step("read", [&](GError** err) {
                       // On a failed read the parser hands back its unterminated cache: take the text
                       // only from a read that succeeded.
                       char const* text = arv_gc_string_get_value(s, err);
                       value_ = {"String", text && !*err ? text : ""};
                   })
                && step("read maximum length", [&](GError** err) { arv_gc_string_get_max_length(s, err); });
        }
        case Kind::raw_register: {
            auto* r = ARV_GC_REGISTER(node);
            guint64 length = 0;
            if (!step("read Length", [&](GError** err) { length = arv_gc_register_get_length(r, err); }))
                return false;
            // Checked before the allocation below, because the length comes from the document or
            // the device and could ask for any amount. Exactly 16777216 bytes are still read.
            if (length > max_register_length) {
                fail(name_, "Length " + std::to_string(length) + " is implausibly large");
                return false;
            }
            std::string bytes(length, '\0');
            // The report notes that the register was read but not its bytes, so the text stays
            // empty.
            value_ = {"Register", ""};
            return step("read", [&](GError** err) { arv_gc_register_get(r, bytes.data(), length, err); });
        }
        case Kind::none:
        case Kind::command:
            break;
        }
        // Reached only for the two kinds without a value, which check has already sorted out.
        return true;
    }

    // Runs one parser call that reports through GError; a failure goes into the report.
    template <class Call>
    bool step(char const* what, Call&& call)
    {
        // Must start as null: GLib functions expect an empty error to fill in, and null afterwards
        // is the sign of success.
        GError* error = nullptr;
        call(&error);
        if (error == nullptr)
            return true;
        std::string message = std::string(what) + ": " + error->message;
        // The port's own code is recovered from the message text, so that it can be compared with
        // the numbers in the options.
        auto const code = port_error_code(error->message);
        auto const expected = options_.expected_failures.find(name_);
        // The order of the tests decides the list. Features that need event or chunk data come
        // first, as skipped. An expected code is matched before the empty-list answer, so a
        // feature expected to fail with -1017 is filed as expected even when
        // selects_from_empty_list is set.
        if (g_error_matches(error, ARV_GC_ERROR, ARV_GC_ERROR_NO_EVENT_IMPLEMENTATION))
            report_.skipped.push_back({name_, "carried by events: readable only with an event's data attached"});
        else if (g_error_matches(error, ARV_CHUNK_PARSER_ERROR, ARV_CHUNK_PARSER_ERROR_BUFFER_NOT_FOUND))
            report_.skipped.push_back({name_, "carried by chunk data: readable only with a buffer's data attached"});
        else if (expected != options_.expected_failures.end() && code == expected->second) {
            failed_as_expected_.insert(name_);
            report_.expected_failures.push_back({name_, std::move(message)});
        } else if (options_.selects_from_empty_list && code == invalid_index)
            report_.no_entry_selected.push_back({name_, std::move(message)});
        else if (expected != options_.expected_failures.end()) {
            failed_as_expected_.insert(name_); // reported here, not again as a missing failure
            fail(name_, message + " (expected to fail with " + std::to_string(expected->second) + ")");
        } else
            fail(name_, std::move(message));
        // Freed last, because the code and the message are taken from it above. The report holds
        // its own copy of the text.
        g_error_free(error);
        return false;
    }

    void fail(std::string feature, std::string message)
    {
        report_.failures.push_back({std::move(feature), std::move(message)});
    }

    // Borrowed, like the node pointers in order_, which belong to the node map. The map has to
    // outlive the walk.
    ArvGc* genicam_;
    Options const& options_;
    Report& report_;
    std::set<std::string> seen_;
    std::set<std::string> failed_as_expected_;
    std::vector<ArvGcFeatureNode*> order_;
    // The feature being checked. step files its results under this name, so it changes only at the
    // start of a check.
    std::string name_;
    // Filled by access_value and moved into the report by check once all steps have succeeded.
    FeatureValue value_;
};

} // namespace

std::string describe(Report const& report)
{
    // One line per failure, so an empty text means that nothing failed. Skipped features and
    // expected failures do not appear.
    std::string text;
    for (auto const& failure : report.failures)
        text += failure.feature + ": " + failure.message + "\n";
    return text;
}

std::ostream& operator<<(std::ostream& out, Report const& report)
{
    return out << describe(report);
}

std::ostream& operator<<(std::ostream& out, FeatureValue const& value)
{
    return out << value.kind << " \"" << value.text << '"';
}

Report check_node_map(std::string_view xml, PortRead read, PortWrite write, Options const& options)
{
    Report report;
    // Declared before the node map, so it is released after it: the map is created on this device
    // and reads through it.
    Ref<ArvDevice> device(new_port_device(std::move(read), std::move(write), xml));
    Ref<ArvGc> genicam(arv_gc_new(device.get(), xml.data(), xml.size()));
    // If the text could not be parsed there is no node map and root is null. The type check below
    // is false for null, so both cases end in the same failure.
    ArvDomElement* root = genicam ? arv_dom_document_get_document_element(ARV_DOM_DOCUMENT(genicam.get())) : nullptr;
    if (!ARV_IS_GC_REGISTER_DESCRIPTION_NODE(root)) {
        report.failures.push_back({"", "not a GenApi document: no RegisterDescription element"});
        return report;
    }
    // The node map needs the device when it is created, so the device can be given the map only
    // afterwards. This has to happen before the walk starts reading.
    set_port_device_genicam(device.get(), genicam.get());
    // A consumer's writes are checked against the feature's range and access mode.
    arv_gc_set_range_check_policy(genicam.get(), ARV_RANGE_CHECK_POLICY_ENABLE);
    arv_gc_set_access_check_policy(genicam.get(), ARV_ACCESS_CHECK_POLICY_ENABLE);
    // Without the cache each read goes to the port, so the report shows what the device answers
    // now, not a value remembered from an earlier feature.
    arv_gc_set_register_cache_policy(genicam.get(), ARV_REGISTER_CACHE_POLICY_DISABLE);

    Walk walk(genicam.get(), options, report);
    // The category pass runs first so that features are checked in the order a consumer sees them.
    // The document pass then adds what no category lists.
    walk.collect_category("Root", "");
    walk.collect_document(ARV_DOM_NODE(root));
    walk.check_all();
    return report;
}

} // namespace genicam_conformance
