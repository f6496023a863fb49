// Linked into the test programs of sanitizer builds only. The runtimes call these for their
// defaults; *SAN_OPTIONS in the environment still override them.
extern "C" {

#if defined(__SANITIZE_THREAD__)
const char* __tsan_default_options()
{
    return "halt_on_error=1:second_deadlock_stack=1:suppressions='" ONDRELL_TSAN_SUPPRESSIONS "'";
}
#endif

#if defined(__SANITIZE_ADDRESS__)
const char* __ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}

// Leaks of the libraries' own: GDAL's S-57 reader drops the names it copied
// (S57Reader::FindAndApplyUpdates) of an update file it could not apply. GDAL has no frame
// pointers, so the leak's stack ends at its allocator; a GDAL object the program fails to
// release still shows, as the object itself is allocated with new.
const char* __lsan_default_suppressions()
{
    return "leak:CPLMalloc\n";
}
#endif
}
