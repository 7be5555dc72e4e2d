/* Compiled for 32-bit x86 only (syntax check): the header's records and calling convention there
 * are those of the standard's binary interface. */
#include "gentl_producer/GenTL.h"

#if !defined(__i386__)
#error "compile this file for 32-bit x86"
#endif

_Static_assert(sizeof(SINGLE_CHUNK_DATA) == 16, "S_SINGLE_CHUNK_DATA is 16 bytes");
_Static_assert(sizeof(EVENT_NEW_BUFFER_DATA) == 8, "S_EVENT_NEW_BUFFER is 8 bytes");
_Static_assert(sizeof(PORT_REGISTER_STACK_ENTRY) == 16, "S_PORT_REGISTER_STACK_ENTRY is 16 bytes");
_Static_assert(sizeof(DS_BUFFER_INFO_STACKED) == 20, "S_DS_BUFFER_INFO_STACKED is 20 bytes");
_Static_assert(sizeof(DS_BUFFER_PART_INFO_STACKED) == 24, "S_DS_BUFFER_PART_INFO_STACKED is 24 bytes");
_Static_assert(offsetof(DS_BUFFER_INFO_STACKED, iResult) == 16, "iResult follows the pointer-wide fields");

/* The callee pops its arguments: the function types are stdcall, not the default cdecl. */
typedef GC_ERROR(__attribute__((stdcall)) * stdcall_read_port)(PORT_HANDLE, uint64_t, void*, size_t*);
typedef GC_ERROR (*cdecl_read_port)(PORT_HANDLE, uint64_t, void*, size_t*);
_Static_assert(__builtin_types_compatible_p(PGCReadPort, stdcall_read_port), "GCReadPort is stdcall");
_Static_assert(!__builtin_types_compatible_p(PGCReadPort, cdecl_read_port), "GCReadPort is not cdecl");
_Static_assert(__builtin_types_compatible_p(__typeof__(&GCReadPort), stdcall_read_port), "the declaration is stdcall");
