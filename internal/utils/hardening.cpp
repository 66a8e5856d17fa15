#include "internal/utils/hardening.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstdlib>

namespace diskwarden {

void HardenProcess() {
  (void)prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  const rlimit no_core{0, 0};
  (void)setrlimit(RLIMIT_CORE, &no_core);
  // libcurl would write the TLS session secrets there, which decrypt the secret ID, the token
  // and the key text on the wire.
  (void)unsetenv("SSLKEYLOGFILE");
}

}  // namespace diskwarden
