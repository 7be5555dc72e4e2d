// Example GenTL consumer: loads the producer module, initialises it, opens its transport layer,
// prints what the transport layer tells about itself, reads a few features of its node map and
// closes everything again.
//
// Usage: qv9_example_consumer [path/to/module.cti]
// Without an argument the module is looked for in the directories of GENICAM_GENTL64_PATH.

#include "gentl_consumer/consumer.h"

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

namespace {

constexpr char const* module_file_name = "libqv9-gentl-virtcam.cti";

// The first directory of GENICAM_GENTL64_PATH (':'-separated) holding the module.
std::optional<std::filesystem::path> find_module()
{
    char const* search_path = std::getenv("GENICAM_GENTL64_PATH");
    if (!search_path)
        return std::nullopt;
    std::istringstream directories(search_path);
    for (std::string directory; std::getline(directories, directory, ':');) {
        if (directory.empty())
            continue;
        auto const candidate = std::filesystem::path(directory) / module_file_name;
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec))
            return candidate;
    }
    return std::nullopt;
}

void print_transport_layer(gentl_consumer::TransportLayer const& tl)
{
    struct TextItem {
        char const* label;
        GenTL::TL_INFO_CMD cmd;
    };
    TextItem const texts[]{
        {"ID", GenTL::TL_INFO_ID},
        {"Vendor", GenTL::TL_INFO_VENDOR},
        {"Model", GenTL::TL_INFO_MODEL},
        {"Version", GenTL::TL_INFO_VERSION},
        {"TL type", GenTL::TL_INFO_TLTYPE},
        {"Name", GenTL::TL_INFO_NAME},
        {"Path", GenTL::TL_INFO_PATHNAME},
        {"Display name", GenTL::TL_INFO_DISPLAYNAME},
    };
    std::cout << "Transport layer\n";
    for (auto const& [label, cmd] : texts)
        std::cout << "  " << label << ": " << tl.info_text(cmd) << '\n';
    auto const encoding = tl.info<int32_t>(GenTL::TL_INFO_CHAR_ENCODING);
    std::cout << "  Character encoding: " << (encoding == GenTL::TL_CHAR_ENCODING_UTF8 ? "UTF-8" : "ASCII") << '\n';
    std::cout << "  GenTL version: " << tl.info<uint32_t>(GenTL::TL_INFO_GENTL_VER_MAJOR) << '.'
              << tl.info<uint32_t>(GenTL::TL_INFO_GENTL_VER_MINOR) << '\n';

    auto const interfaces = tl.interface_ids();
    std::cout << "  Interfaces: " << interfaces.size() << '\n';
    for (auto const& id : interfaces)
        std::cout << "    " << id << '\n';
}

// The transport layer's node map, read as any GenApi consumer would: the document through the
// port's "local:" URL, then each feature's register.
void print_node_map(gentl_consumer::Library const& library, gentl_consumer::TransportLayer const& tl)
{
    auto const node_map = gentl_consumer::open_node_map(library, tl.handle());
    std::cout << "Transport layer node map\n";
    for (char const* name : {"TLVendorName", "TLModelName", "TLVersion", "TLDisplayName"})
        std::cout << "  " << name << ": " << node_map.get_string(name) << '\n';
    std::cout << "  TLType: " << node_map.get_enum("TLType") << '\n';
    std::cout << "  GenTLVersion: " << node_map.get_int("GenTLVersionMajor") << '.'
              << node_map.get_int("GenTLVersionMinor") << '\n';
}

} // namespace

int main(int argc, char** argv)
{
    std::filesystem::path module;
    if (argc > 1) {
        module = argv[1];
    } else if (auto found = find_module()) {
        module = *found;
    } else {
        std::cerr << "No module given and none named " << module_file_name
                  << " found in GENICAM_GENTL64_PATH.\nUsage: " << argv[0] << " [module.cti]\n";
        return 2;
    }

    try {
        gentl_consumer::Library library(module);
        std::cout << "Loaded " << library.path().string() << '\n';
        gentl_consumer::LibraryInit init(library);
        gentl_consumer::TransportLayer tl(library);
        print_transport_layer(tl);
        print_node_map(library, tl);
    } catch (gentl_consumer::Error const& e) {
        std::cerr << "GenTL error " << e.code() << ": " << e.what() << '\n';
        return 1;
    } catch (std::exception const& e) {
        std::cerr << "Error: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
