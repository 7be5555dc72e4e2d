#include "gentl_producer/call_frame.h"

// The frame is all templates; its trace steps live in tracing/call_trace.h.
