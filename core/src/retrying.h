// Calls that the Env reports interrupted, made again.
#ifndef VORKELAN_SRC_RETRYING_H_
#define VORKELAN_SRC_RETRYING_H_

#include "vorkelan/status.h"

namespace vorkelan {

// Makes `call` again for as long as it fails with ErrorKind::kInterrupted,
// which the Env reports raw. A close is safe to repeat too: closing twice is
// ok.
template <typename Call>
Status Retrying(Call&& call) {
  Status status = call();
  while (status.kind() == ErrorKind::kInterrupted) status = call();
  return status;
}

}  // namespace vorkelan

#endif  // VORKELAN_SRC_RETRYING_H_
