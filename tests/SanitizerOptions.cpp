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
#endif
}
