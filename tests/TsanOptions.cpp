// Linked into the ThreadSanitizer test programs: the suppressions file travels
// with the programs, so ctest and a run by hand use the same one.
extern "C" const char* __tsan_default_options() {
    return "suppressions=" ZELK_TSAN_SUPPRESSIONS ":halt_on_error=0:second_deadlock_stack=1";
}
