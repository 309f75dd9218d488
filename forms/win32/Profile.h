// Start-up profile: in a build configured with -DPADLOCK_STARTUP_PROFILE=ON (which defines
// FORMS_STARTUP_PROFILE), the library and the program mark the steps of their start with the
// performance counter, and at the end of the main form's first paint the marks go to stderr, each
// with its time since the process was created and since the mark before. In every other build the
// marks are empty inline functions: the shipped program carries none of it.
#pragma once

namespace forms::detail {

#ifdef FORMS_STARTUP_PROFILE
void ProfileMark(const char* what);  // `what` must outlive the report (a literal, a name)
void ProfileMark(const char* what, const char* detail);
void ProfileReport();  // once, at the first call
#else
inline void ProfileMark(const char*) {}
inline void ProfileMark(const char*, const char*) {}
inline void ProfileReport() {}
#endif

}  // namespace forms::detail
