#pragma once

// The standard feature reference documents the module carries in read-only memory: one for
// cameras (remote device) and one per GenTL module type. Each constant names the bytes of one
// GenApi register description and their length; the bytes need not end in a NUL.

#include <string_view>

namespace genicam_gen::sfnc {

struct SFNCReferenceSchema {
    const char* data;
    unsigned long long size;

    std::string_view text() const noexcept { return {data, static_cast<std::size_t>(size)}; }
};

// Ready once static initialisation of the module has finished.
extern const SFNCReferenceSchema SFNC_Device_Reference_Version_2_6_0_Schema_1_1;
extern const SFNCReferenceSchema SFNC_GenTLSystem_Reference_Version_1_2_0_Schema_1_1;
extern const SFNCReferenceSchema SFNC_GenTLInterface_Reference_Version_1_2_0_Schema_1_1;
extern const SFNCReferenceSchema SFNC_GenTLDevice_Reference_Version_1_2_0_Schema_1_1;
extern const SFNCReferenceSchema SFNC_GenTLDataStream_Reference_Version_1_2_0_Schema_1_1;
extern const SFNCReferenceSchema SFNC_GenTLBuffer_Reference_Version_1_2_0_Schema_1_1;

} // namespace genicam_gen::sfnc
