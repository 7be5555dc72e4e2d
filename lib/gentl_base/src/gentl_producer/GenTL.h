/*
 * The GenTL C interface (version 1.5) as this producer implements it: error codes,
 * enumerations, handle types, the packed records exchanged with consumers, every
 * exported function and a function-pointer type per function for consumers that
 * bind the module at run time.
 *
 * Usable from C (C11 or later) and C++. In C++ everything lives in namespace GenTL
 * and every enumeration is a distinct type with a 32-bit signed underlying type;
 * in C each enumeration type is a 32-bit signed integer typedef whose constants
 * come from an enumeration named <Type>_LIST. The binary interface is the same.
 *
 * Enumeration constants come from gentl_enums.def and functions from
 * gentl_functions.def beside this header.
 */
#ifndef QV9_GENTL_PRODUCER_GENTL_H
#define QV9_GENTL_PRODUCER_GENTL_H

#include <stddef.h>
#include <stdint.h>

/* The standard's calling convention: stdcall on 32-bit x86, the platform's default elsewhere. */
#if defined(_WIN32)
#define GC_CALLTYPE __stdcall
#define GC_IMPORT_EXPORT
#elif defined(__i386__)
#define GC_CALLTYPE __attribute__((stdcall))
#define GC_IMPORT_EXPORT __attribute__((visibility("default")))
#else
#define GC_CALLTYPE
#define GC_IMPORT_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#define GENTL_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define GENTL_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* Timeout value that waits without limit. */
#define GENTL_INFINITE 0xFFFFFFFFFFFFFFFFULL
#define GENTL_INVALID_HANDLE NULL

#ifdef __cplusplus
namespace GenTL {
extern "C" {
#endif

typedef uint8_t bool8_t;

/* Handles: opaque pointers owned by the producer. */
typedef void* TL_HANDLE;
typedef void* IF_HANDLE;
typedef void* DEV_HANDLE;
typedef void* DS_HANDLE;
typedef void* PORT_HANDLE;
typedef void* BUFFER_HANDLE;
typedef void* EVENTSRC_HANDLE;
typedef void* EVENT_HANDLE;

#ifdef __cplusplus
#define GENTL_ENUM_OPEN(Type) enum Type : int32_t {
#define GENTL_ENUM_CLOSE(Type) };
#else
#define GENTL_ENUM_OPEN(Type) enum Type##_LIST {
#define GENTL_ENUM_CLOSE(Type) }; typedef int32_t Type;
#endif

/* The twenty named enumerations (GC_ERROR, the info commands, flags, ...). */
#define GENTL_ENUM_BEGIN(Type) GENTL_ENUM_OPEN(Type)
#define GENTL_ENUM_VALUE(Type, Name, Value) Name = (Value),
#define GENTL_ENUM_ALIAS(Type, Name, Value) Name = (Value),
#define GENTL_ENUM_END(Type) GENTL_ENUM_CLOSE(Type)
#include "gentl_producer/gentl_enums.def"

/* Value sets answered through the info commands. */
GENTL_ENUM_OPEN(TL_CHAR_ENCODING)
  TL_CHAR_ENCODING_ASCII = 0,
  TL_CHAR_ENCODING_UTF8 = 1,
GENTL_ENUM_CLOSE(TL_CHAR_ENCODING)

GENTL_ENUM_OPEN(PAYLOADTYPE_INFO_IDS)
  PAYLOAD_TYPE_UNKNOWN = 0,
  PAYLOAD_TYPE_IMAGE = 1,
  PAYLOAD_TYPE_RAW_DATA = 2,
  PAYLOAD_TYPE_FILE = 3,
  PAYLOAD_TYPE_CHUNK_DATA = 4,
  PAYLOAD_TYPE_JPEG = 5,
  PAYLOAD_TYPE_JPEG2000 = 6,
  PAYLOAD_TYPE_H264 = 7,
  PAYLOAD_TYPE_CHUNK_ONLY = 8,
  PAYLOAD_TYPE_DEVICE_SPECIFIC = 9,
  PAYLOAD_TYPE_MULTI_PART = 10,
  PAYLOAD_TYPE_GENDC = 11,
  PAYLOAD_TYPE_CUSTOM_ID = 1000,
GENTL_ENUM_CLOSE(PAYLOADTYPE_INFO_IDS)

GENTL_ENUM_OPEN(PIXELFORMAT_NAMESPACE_IDS)
  PIXELFORMAT_NAMESPACE_UNKNOWN = 0,
  PIXELFORMAT_NAMESPACE_GEV = 1,
  PIXELFORMAT_NAMESPACE_IIDC = 2,
  PIXELFORMAT_NAMESPACE_PFNC_16BIT = 3,
  PIXELFORMAT_NAMESPACE_PFNC_32BIT = 4,
  PIXELFORMAT_NAMESPACE_CUSTOM_ID = 1000,
GENTL_ENUM_CLOSE(PIXELFORMAT_NAMESPACE_IDS)

GENTL_ENUM_OPEN(PIXELENDIANNESS_IDS)
  PIXELENDIANNESS_UNKNOWN = 0,
  PIXELENDIANNESS_LITTLE = 1,
  PIXELENDIANNESS_BIG = 2,
GENTL_ENUM_CLOSE(PIXELENDIANNESS_IDS)

#undef GENTL_ENUM_OPEN
#undef GENTL_ENUM_CLOSE

/* Records exchanged with the consumer: packed, sizes fixed. */
#pragma pack(push, 1)

/* One chunk of a buffer (DSGetBufferChunkData). */
typedef struct S_SINGLE_CHUNK_DATA {
  uint64_t ChunkID;
  ptrdiff_t ChunkOffset;
  size_t ChunkLength;
} SINGLE_CHUNK_DATA;

/* The data of an EVENT_NEW_BUFFER event (EventGetData). */
typedef struct S_EVENT_NEW_BUFFER {
  BUFFER_HANDLE BufferHandle;
  void* pUserPointer;
} EVENT_NEW_BUFFER_DATA;

/* One register access of GCReadPortStacked / GCWritePortStacked. */
typedef struct S_PORT_REGISTER_STACK_ENTRY {
  uint64_t Address;
  void* pBuffer;
  size_t Size;
} PORT_REGISTER_STACK_ENTRY;

/* One query of DSGetBufferInfoStacked. */
typedef struct S_DS_BUFFER_INFO_STACKED {
  BUFFER_INFO_CMD iInfoCmd;
  INFO_DATATYPE iType;
  void* pBuffer;
  size_t iSize;
  GC_ERROR iResult;
} DS_BUFFER_INFO_STACKED;

/* One query of DSGetBufferPartInfoStacked. */
typedef struct S_DS_BUFFER_PART_INFO_STACKED {
  uint32_t iPartIndex;
  BUFFER_PART_INFO_CMD iInfoCmd;
  INFO_DATATYPE iType;
  void* pBuffer;
  size_t iSize;
  GC_ERROR iResult;
} DS_BUFFER_PART_INFO_STACKED;

#pragma pack(pop)

GENTL_STATIC_ASSERT(sizeof(bool8_t) == 1, "bool8_t is one byte");
GENTL_STATIC_ASSERT(sizeof(GC_ERROR) == 4 && sizeof(INFO_DATATYPE) == 4, "enumerations are 32-bit");
/* Packed records: their sizes follow the pointer width (24, 16, 24, 28 and 32 bytes with 64-bit pointers). */
GENTL_STATIC_ASSERT(sizeof(void*) == sizeof(size_t) && sizeof(void*) == sizeof(ptrdiff_t), "pointer, size_t and ptrdiff_t have one width");
GENTL_STATIC_ASSERT(sizeof(SINGLE_CHUNK_DATA) == 8 + 2 * sizeof(void*), "S_SINGLE_CHUNK_DATA: 8 bytes and two pointer-wide fields");
GENTL_STATIC_ASSERT(sizeof(EVENT_NEW_BUFFER_DATA) == 2 * sizeof(void*), "S_EVENT_NEW_BUFFER: two pointers");
GENTL_STATIC_ASSERT(sizeof(PORT_REGISTER_STACK_ENTRY) == 8 + 2 * sizeof(void*), "S_PORT_REGISTER_STACK_ENTRY: 8 bytes and two pointer-wide fields");
GENTL_STATIC_ASSERT(sizeof(DS_BUFFER_INFO_STACKED) == 12 + 2 * sizeof(void*), "S_DS_BUFFER_INFO_STACKED: 12 bytes and two pointer-wide fields");
GENTL_STATIC_ASSERT(sizeof(DS_BUFFER_PART_INFO_STACKED) == 16 + 2 * sizeof(void*), "S_DS_BUFFER_PART_INFO_STACKED: 16 bytes and two pointer-wide fields");

/* The functions, and for each a pointer type P<Name> (e.g. PGCInitLib). */
#define GENTL_FUNCTION(Name, Params) \
  GC_IMPORT_EXPORT GC_ERROR GC_CALLTYPE Name Params; \
  typedef GC_ERROR(GC_CALLTYPE* P##Name) Params;
#include "gentl_producer/gentl_functions.def"

#ifdef __cplusplus
} /* extern "C" */
} /* namespace GenTL */
#endif

#endif /* QV9_GENTL_PRODUCER_GENTL_H */
