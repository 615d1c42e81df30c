/* Forced into each of dav1d's sources as tools/bootstrap and tools/fuzz-plugins build it
   (-include): it stands in for dav1d's include/common/validate.h, whose include guard it
   takes, so that a failed argument check returns its error without printing to stderr.
   The plug-ins write nothing to a console, and dav1d offers no switch for these lines
   (its log callback covers only its other messages). */
#ifndef DAV1D_COMMON_VALIDATE_H
#define DAV1D_COMMON_VALIDATE_H

#include <stdio.h>
#include <stdlib.h>

#define validate_input_or_ret_with_msg(x, r, ...) \
  if (!(x)) {                                     \
    return r;                                     \
  }

#define validate_input_or_ret(x, r) \
  if (!(x)) {                       \
    return r;                       \
  }

#define validate_input(x) validate_input_or_ret(x, )

#endif
