/* Helpers compiled as C by the header test. */
#ifndef QV9_GENTL_HEADER_C_CHECK_H
#define QV9_GENTL_HEADER_C_CHECK_H
#include <stddef.h>
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif
size_t gentl_c_sizeof_record(int which);
size_t gentl_c_offsetof_result(void);
int32_t gentl_c_stream_custom_id(void);
#ifdef __cplusplus
}
#endif
#endif
