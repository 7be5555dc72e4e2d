/*
 * Binds each public reference constant to its embedded document text and the length of that text.
 */
#include "genicam_parser/sfnc_reference.h"

#include "gentl_base/sfnc/sfnc_text.h"

namespace genicam_gen::sfnc {

namespace text = gentl_base::sfnc_text;

// Only the pointer and the length are stored here; the document bytes are not copied. A const
// object at namespace scope would normally be private to its source file, and it is the extern
// declarations in the included header that make these visible to others. Each pointer must stay
// paired with its own size, because readers rely on the length and not on a terminator.
const SFNCReferenceSchema SFNC_Device_Reference_Version_2_6_0_Schema_1_1{text::device_2_6_0, text::device_2_6_0_size};
const SFNCReferenceSchema SFNC_GenTLSystem_Reference_Version_1_2_0_Schema_1_1{text::gentl_system_1_2_0,
                                                                             text::gentl_system_1_2_0_size};
const SFNCReferenceSchema SFNC_GenTLInterface_Reference_Version_1_2_0_Schema_1_1{text::gentl_interface_1_2_0,
                                                                                text::gentl_interface_1_2_0_size};
const SFNCReferenceSchema SFNC_GenTLDevice_Reference_Version_1_2_0_Schema_1_1{text::gentl_device_1_2_0,
                                                                             text::gentl_device_1_2_0_size};
const SFNCReferenceSchema SFNC_GenTLDataStream_Reference_Version_1_2_0_Schema_1_1{text::gentl_datastream_1_2_0,
                                                                                 text::gentl_datastream_1_2_0_size};
const SFNCReferenceSchema SFNC_GenTLBuffer_Reference_Version_1_2_0_Schema_1_1{text::gentl_buffer_1_2_0,
                                                                             text::gentl_buffer_1_2_0_size};

} // namespace genicam_gen::sfnc
