#include "gentl_producer/enum_names.h"

namespace GenTL::Debug {

// One switch per enumeration, generated from the same list as the header's constants.
#define GENTL_ENUM_BEGIN(Type)                             \
    std::string_view enum_to_string(Type value) noexcept \
    {                                                      \
        switch (static_cast<int32_t>(value)) {
#define GENTL_ENUM_VALUE(Type, Name, Value) \
        case (Value): return #Name;
#define GENTL_ENUM_END(Type) \
        default: return {};  \
        }                    \
    }
#include "gentl_producer/gentl_enums.def"

} // namespace GenTL::Debug
