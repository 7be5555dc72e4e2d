/* Compiled as C: the header must stand on its own in C and give the same layout as in C++. */
#include "gentl_producer/GenTL.h"

#include "gentl_producer/gentl_header_c_check.h"

size_t gentl_c_sizeof_record(int which)
{
  switch (which) {
  case 0: return sizeof(SINGLE_CHUNK_DATA);
  case 1: return sizeof(EVENT_NEW_BUFFER_DATA);
  case 2: return sizeof(DS_BUFFER_INFO_STACKED);
  case 3: return sizeof(PORT_REGISTER_STACK_ENTRY);
  case 4: return sizeof(DS_BUFFER_PART_INFO_STACKED);
  default: return 0;
  }
}

size_t gentl_c_offsetof_result(void)
{
  return offsetof(DS_BUFFER_INFO_STACKED, iResult);
}

int32_t gentl_c_stream_custom_id(void)
{
  return STREAM_INFO_CUSTOM_ID;
}

/* The function-pointer types are usable from C. */
PGCGetInfo gentl_c_unbound_get_info(void)
{
  PGCGetInfo fn = 0;
  return fn;
}
