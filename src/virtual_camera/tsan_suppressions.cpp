// ThreadSanitizer suppressions of the virtual camera's test programs. OpenCV's image codecs load
// GDAL (the module prepares the codecs at its first GCInitLib), which takes two of its own mutexes
// in both orders on one thread while it registers its drivers; no mutex of this system is
// involved.
extern "C" __attribute__((visibility("default"))) char const* __tsan_default_suppressions()
{
    return "deadlock:CPLAcquireMutex\n";
}
