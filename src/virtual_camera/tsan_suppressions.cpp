// ThreadSanitizer suppressions of the virtual camera's test programs. OpenCV's image codecs load
// GDAL (the module prepares the codecs at its first GCInitLib), which takes two of its own mutexes
// in both orders on one thread while it registers its drivers; no mutex of this system is
// involved. After each decode by name the module looks at the descriptor of every open stream,
// under the C library's lock of its list of streams, which the sanitizer cannot see: a stream
// another thread opens meanwhile is in the list before its descriptor is, and that descriptor is
// never the module's copy, whichever the module sees.
extern "C" __attribute__((visibility("default"))) char const* __tsan_default_suppressions()
{
    return "deadlock:CPLAcquireMutex\n"
           "race:close_streams_left_on\n";
}
