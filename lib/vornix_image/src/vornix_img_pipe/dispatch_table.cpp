/*
 * Builds the ordered list of kernel sets for a CPU mask by testing each candidate record and
 * appending those that pass; the order of the calls is the order of preference in later searches.
 */
#include "vornix_img_pipe/dispatch_table.h"

#include "vornix_img_filter/dll_export/kernel_sets.h"
#include "vornix_img_lib/cpu_features.h"
#include "vornix_img_pipe/modules.h"

namespace img_pipe::functions {

std::vector<img_filter::dispatch::func_list> create_filter_dispatch_table(unsigned mask)
{
    std::vector<img_filter::dispatch::func_list> table;
    auto admit = [&](img_filter::dispatch::func_list const& record) {
        // With mask 9, a record of mask 8 leaves 8 & ~9 = 0 and is admitted, while one of mask 2
        // leaves 2 and is skipped.
        if ((record.cpu_mask & ~mask) == 0)
            table.push_back(record);
    };
    for (auto provider : modules::fetch_func_list())
        admit(provider());
    admit(img_filter::dll_export::neon::neon_get_func_list());
    admit(img_filter::dll_export::c::c_get_func_list());
    return table;
}

std::vector<unsigned> get_distinct_cpu_feature_providers(unsigned mask)
{
    std::vector<unsigned> masks;
    for (auto const& record : create_filter_dispatch_table(mask))
        masks.push_back(record.cpu_mask);
    return masks;
}

} // namespace img_pipe::functions

namespace img_pipe {

std::vector<unsigned> get_distinct_cpu_feature_providers()
{
    auto const features = img_lib::cpu::get_features();
    modules::load(features, nullptr);
    return functions::get_distinct_cpu_feature_providers(features);
}

} // namespace img_pipe
