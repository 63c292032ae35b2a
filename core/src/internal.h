// The library's lowest helpers, for a source that takes both at once.
#ifndef VORKELAN_INTERNAL_H_
#define VORKELAN_INTERNAL_H_

#include "retrying.h"
#include "termination_hold.h"

#endif  // VORKELAN_INTERNAL_H_
