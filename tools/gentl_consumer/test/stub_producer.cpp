// A stand-in producer module that exports every GenTL function and implements none of them.
// Built with QV9_STUB_OMIT_PARTS it exports DSGetNumBufferParts and DSGetBufferPartInfo under
// other names, so a consumer finds those two missing.
#ifdef QV9_STUB_OMIT_PARTS
#define DSGetNumBufferParts stub_renamed_DSGetNumBufferParts
#define DSGetBufferPartInfo stub_renamed_DSGetBufferPartInfo
#endif

#include "gentl_producer/GenTL.h"

namespace GenTL {
extern "C" {

#define GENTL_FUNCTION(Name, Params) \
    GC_IMPORT_EXPORT GC_ERROR GC_CALLTYPE Name Params { return GC_ERR_NOT_IMPLEMENTED; }
#include "gentl_producer/gentl_functions.def"

} // extern "C"
} // namespace GenTL
